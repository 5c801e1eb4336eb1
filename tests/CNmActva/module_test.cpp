// Loads the real libCNmActva.so with dlopen, as the host does, and drives it through its exports.
// The test program links libQantorHost.so too, so the globals and the application object it reads
// are the very ones the module writes.

#include "tests/host/fakeappserver.h"

#include "CNmActva/cnmactva.h"
#include "host/application.h"
#include "host/formaprocesos.h"
#include "host/session.h"
#include "platform/rtl/bstr.h"
#include "platform/rtl/exception.h"

#include <QPointer>
#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The library handle and the addresses of its exports. Everything stays null when the library
// cannot be opened, so a test must check handle before it calls through a pointer.
struct Module {
    void *handle = nullptr;
    TQOpLoadDll QOpLoadDll = nullptr;
    TQOpLoadDllW QOpLoadDllW = nullptr;
    TQOpUnLoadDll QOpUnLoadDll = nullptr;
    TCambiarTamano CambiarTamano = nullptr;
    TCambiarTamanoW CambiarTamanoW = nullptr;
    TCambiarAltura CambiarAltura = nullptr;
    TGetServerText getServerGuidNet = nullptr, getServerNameNet = nullptr, getServerPublicT = nullptr;
    TGetServerTextW getServerGuidNetW = nullptr, getServerNameNetW = nullptr, getServerPublicTW = nullptr;
};

// Returns nothing and fills target instead, because ASSERT_NE can only be used in a function
// returning void. A missing export ends this call alone; the caller goes on with the next name.
template <typename F>
void resolve(void *handle, F &target, const char *name)
{
    target = reinterpret_cast<F>(dlsym(handle, name));
    ASSERT_NE(target, nullptr) << name << ": " << dlerror();
}

// Opens the library at the first call and gives the same Module to every later one, so the tests
// of this program share one loaded copy and whatever state it keeps.
const Module &module()
{
    static Module m = [] {
        Module loaded;
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_LOCAL keeps the exports out of the global scope, so they are looked up through the
        // handle. RTLD_NODELETE keeps the code mapped even after a dlclose, so the stored
        // addresses stay valid.
        loaded.handle = dlopen(CNMACTVA_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        EXPECT_NE(loaded.handle, nullptr) << dlerror();
        // The lambda returns a value, so ASSERT_NE cannot stop it; this test does, before dlsym is
        // given a null handle.
        if (!loaded.handle)
            return loaded;
        resolve(loaded.handle, loaded.QOpLoadDll, "QOpLoadDll");
        resolve(loaded.handle, loaded.QOpLoadDllW, "QOpLoadDllW");
        resolve(loaded.handle, loaded.QOpUnLoadDll, "QOpUnLoadDll");
        resolve(loaded.handle, loaded.CambiarTamano, "CambiarTamano");
        resolve(loaded.handle, loaded.CambiarTamanoW, "CambiarTamanoW");
        resolve(loaded.handle, loaded.CambiarAltura, "CambiarAltura");
        resolve(loaded.handle, loaded.getServerGuidNet, "getServerGuidNet");
        resolve(loaded.handle, loaded.getServerNameNet, "getServerNameNet");
        resolve(loaded.handle, loaded.getServerPublicT, "getServerPublicT");
        resolve(loaded.handle, loaded.getServerGuidNetW, "getServerGuidNetW");
        resolve(loaded.handle, loaded.getServerNameNetW, "getServerNameNetW");
        resolve(loaded.handle, loaded.getServerPublicTW, "getServerPublicTW");
        return loaded;
    }();
    return m;
}

// The nine load arguments; the defaults log in to the fake server.
struct LoadArgs {
    HWND handle = 0x1234;
    QString protocolo = u"DCOM"_s;
    QString alias = u"QANTOR"_s;
    QString servidor = u"127.0.0.1"_s;
    QString usuario = u"demo"_s;
    QString clave = u"clave"_s;
    QString empresa = u"1"_s;
    // Empty by default, so a plain load has no extra condition to parse.
    QString extra;
    QString versionFecha = u"2.3.1;2024-05-31"_s;
};

// Selects which of the two load exports callLoad uses: the one taking BSTR strings or the one
// taking plain UTF-16 pointers.
enum class Variant { Bstr, Wide };

// The pointer leads into the QString's own buffer, so the string must outlive the call and stay
// unchanged during it.
const char16_t *w(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

HWND callLoad(Variant variant, const LoadArgs &a)
{
    const Module &m = module();
    if (variant == Variant::Wide)
        return m.QOpLoadDllW(a.handle, w(a.protocolo), w(a.alias), w(a.servidor), w(a.usuario), w(a.clave), w(a.empresa),
                             w(a.extra), w(a.versionFecha));
    rtl::BSTR texts[8] = {rtl::toBSTR(a.protocolo), rtl::toBSTR(a.alias),       rtl::toBSTR(a.servidor),
                          rtl::toBSTR(a.usuario),   rtl::toBSTR(a.clave),       rtl::toBSTR(a.empresa),
                          rtl::toBSTR(a.extra),     rtl::toBSTR(a.versionFecha)};
    struct Free {
        rtl::BSTR *texts;
        ~Free()
        {
            for (int i = 0; i < 8; ++i)
                rtl::SysFreeString(texts[i]);
        }
    } free{texts};
    return m.QOpLoadDll(a.handle, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7]);
}

// Gives each test clean session globals and an application without components. server and boxes
// are members, so they exist before SetUp and until after TearDown, and the unload still runs with
// them in place.
class ModuleExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes GoogleTest skip the test body, which would call through null
        // pointers.
        ASSERT_NE(module().handle, nullptr);
        // The globals and Application belong to the whole process, so values left by an earlier
        // test would otherwise be seen here.
        resetSessionGlobals();
        Application->DestroyComponents();
    }
    void TearDown() override
    {
        // The module unloads first, while its objects still exist; DestroyComponents then removes
        // what may be left and the globals are reset last.
        module().QOpUnLoadDll();
        Application->DestroyComponents();
        resetSessionGlobals();
    }
    // qobject_cast gives null for a control of another class, so the tests assert the result
    // before they use the form.
    TFrmFormaProcesos *formOf(HWND handle) { return qobject_cast<TFrmFormaProcesos *>(TApplication::FindControl(handle)); }

    FakeServerScope server;
    MessageBoxCapture boxes;
};

// --- load --------------------------------------------------------------------------------------------

class LoadVariants : public ModuleExports, public ::testing::WithParamInterface<Variant> {};

// Runs once for each load export, so both must leave the same globals, form and title behind.
TEST_P(LoadVariants, StoresTheNineParametersAndReturnsTheFormsWindow)
{
    const HWND window = callLoad(GetParam(), LoadArgs{});

    // The caller's handle is stored twice, in the global and in Application; 0x1234 is only
    // compared here.
    EXPECT_EQ(gHandleTareas, 0x1234u);
    EXPECT_EQ(Application->Handle, 0x1234u);
    EXPECT_EQ(gStProtocolo, u"DCOM"_s);
    EXPECT_EQ(gStAliasCnx, u"QANTOR"_s);
    EXPECT_EQ(gStParSrv, u"127.0.0.1"_s);
    EXPECT_EQ(gStParUsu, u"demo"_s);
    EXPECT_EQ(gStParPas, u"clave"_s);
    EXPECT_EQ(gStParEmp, u"1"_s);
    EXPECT_EQ(gStParHpv, QString());
    // The ninth argument "2.3.1;2024-05-31" fills two globals, split at the semicolon.
    EXPECT_EQ(gStVersionCliente, u"2.3.1"_s);
    EXPECT_EQ(gStFechaCliente, u"2024-05-31"_s);
    EXPECT_EQ(gStServerGUID, kClassicGuid);
    EXPECT_EQ(gStServerName, kClassicName);
    EXPECT_EQ(gStServerGUIDNet, kNetGuid);
    EXPECT_EQ(gStServerNameNet, kNetName);
    EXPECT_EQ(gStPublicKeyToken, kNetToken);
    // The form logged in while it was created.
    EXPECT_EQ(gStNombProg, u"QNmActva"_s);
    EXPECT_EQ(gInSessionID, 100);
    EXPECT_EQ(Application->Tag, 1);

    TFrmFormaProcesos *form = formOf(window);
    ASSERT_NE(form, nullptr) << "the handle returned must name the process form's window";
    EXPECT_EQ(form->Titulo(),
              u"GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina- Actualización Comisariato y tiquetera viaticos atrazados"_s);
    // A load that succeeds must not have shown a message box.
    EXPECT_TRUE(boxes.calls().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Exports, LoadVariants, ::testing::Values(Variant::Bstr, Variant::Wide),
                         [](const auto &info) { return info.param == Variant::Bstr ? "QOpLoadDll" : "QOpLoadDllW"; });

// The order matters to the failure test below: the form comes last, after both data modules.
TEST_F(ModuleExports, CreatesTheThreeObjectsInOrderAndTheUnloadFreesThem)
{
    callLoad(Variant::Wide, LoadArgs{});
    ASSERT_EQ(Application->ComponentCount(), 3);
    EXPECT_EQ(Application->ComponentClassName(0), u"TDtmNmActva"_s);
    EXPECT_EQ(Application->ComponentClassName(1), u"TDtmGnLibre"_s);
    EXPECT_EQ(Application->ComponentClassName(2), u"TFrmNmActva"_s);
    // A QPointer turns null by itself when its object is destroyed, so it can prove the deletion
    // without touching freed memory.
    QPointer<QObject> objects[3] = {Application->ComponentObject(0), Application->ComponentObject(1),
                                    Application->ComponentObject(2)};
    // Without this check a pointer that was null from the start would pass the test after the
    // unload.
    for (const auto &object : objects)
        ASSERT_FALSE(object.isNull());

    module().QOpUnLoadDll();
    EXPECT_EQ(Application->ComponentCount(), 0);
    for (const auto &object : objects)
        EXPECT_TRUE(object.isNull());
    module().QOpUnLoadDll(); // a second unload finds nothing left to free
}

// The login happens while the form, the third object, is being created. A refused one therefore
// leaves the two data modules and the globals set before it, and the unload must cope with that
// partial state.
TEST_F(ModuleExports, FailedLoadKeepsTheGlobalsAndTheObjectsAlreadyCreated)
{
    LoadArgs args;
    args.clave = u"errada"_s;
    try {
        callLoad(Variant::Wide, args);
        // Reached only if no exception came; FAIL records the failure and returns, so the checks
        // below do not run.
        FAIL() << "the load catches nothing";
    } catch (const rtl::Exception &e) {
        EXPECT_EQ(e.message(), u"Error al iniciar sesión: Usuario o clave incorrectos."_s);
    }
    // The refused password stays stored, which shows that the globals are not rolled back.
    EXPECT_EQ(gStParPas, u"errada"_s);
    EXPECT_EQ(gStVersionCliente, u"2.3.1"_s);
    ASSERT_EQ(Application->ComponentCount(), 2);
    EXPECT_EQ(Application->ComponentClassName(1), u"TDtmGnLibre"_s);
    module().QOpUnLoadDll();
    EXPECT_EQ(Application->ComponentCount(), 0);
}

struct VersionRow {
    const char *name;
    QString argument;
    QString version;
    QString fecha;
};

// Each row goes through a full load, because the split can only be seen in the two globals it
// fills.
class ClientVersion : public ModuleExports, public ::testing::WithParamInterface<VersionRow> {};

TEST_P(ClientVersion, NinthArgumentSplitsAtTheFirstSemicolon)
{
    LoadArgs args;
    args.versionFecha = GetParam().argument;
    callLoad(Variant::Wide, args);
    EXPECT_EQ(gStVersionCliente, GetParam().version);
    EXPECT_EQ(gStFechaCliente, GetParam().fecha);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ClientVersion,
                         ::testing::Values(VersionRow{"version_and_date", u"2.3.1;2024-05-31"_s, u"2.3.1"_s,
                                                      u"2024-05-31"_s},
                                           VersionRow{"no_semicolon", u"2.3.1"_s, u"2.3.1"_s, QString()},
                                           VersionRow{"nothing_after_it", u"2.3.1;"_s, u"2.3.1"_s, QString()},
                                           VersionRow{"empty", QString(), QString(), QString()},
                                           VersionRow{"second_semicolon_stays_in_the_date", u"2.3.1;31/05/2024;x"_s,
                                                      u"2.3.1"_s, u"31/05/2024;x"_s}),
                         [](const auto &info) { return std::string(info.param.name); });

struct ExtraRow {
    const char *name;
    QString extra;
    QString parHpv;     // gStParHpv after the load
    QStringList params; // gSlParams after the load
};

class ExtraParameter : public ModuleExports, public ::testing::WithParamInterface<ExtraRow> {};

// A text of blanks and control characters is stored raw and leaves the token list alone. For other
// texts the global receives the condition found, not the argument, and the list is replaced.
TEST_P(ExtraParameter, BlankIsKeptAsItCameAndAnythingElseIsParsed)
{
    // Set after SetUp's reset, so a surviving "previo" shows that the load did not touch the list.
    gSlParams = QStringList{u"previo"_s}; // the list of an earlier load
    LoadArgs args;
    args.extra = GetParam().extra;
    callLoad(Variant::Bstr, args);
    EXPECT_EQ(gStParHpv, GetParam().parHpv);
    EXPECT_EQ(gSlParams, GetParam().params);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ExtraParameter,
                         ::testing::Values(ExtraRow{"empty", QString(), QString(), {u"previo"_s}},
                                           ExtraRow{"blanks_and_controls", u"  \t "_s, u"  \t "_s, {u"previo"_s}},
                                           ExtraRow{"quoted_and_condition",
                                                    u"QNmActva \"AND NM_ENCAR.COD_EMPL > 100\""_s,
                                                    u"AND NM_ENCAR.COD_EMPL > 100"_s,
                                                    {u"QNmActva"_s, u"AND NM_ENCAR.COD_EMPL > 100"_s}},
                                           ExtraRow{"no_condition", u"QNmActva"_s, QString(), {u"QNmActva"_s}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ModuleExports, ProtocolOtherThanDcomIsStoredUnchanged)
{
    LoadArgs args;
    // Lower case on purpose: the load must neither change the letter case nor refuse the name.
    args.protocolo = u"dcom"_s;
    callLoad(Variant::Wide, args);
    EXPECT_EQ(gStProtocolo, u"dcom"_s);
}

// --- identity ------------------------------------------------------------------------------------------

struct IdentityRow {
    // The pointers to members pick one pair of exports out of Module, so a single test body serves
    // the three values.
    const char *name;
    TGetServerText Module::*bstr;
    TGetServerTextW Module::*wide;
    QString value;
};

// Does not use ModuleExports, since these exports must answer without a load, a form or a session.
class Identity : public ::testing::TestWithParam<IdentityRow> {};

TEST_P(Identity, BothFormsGiveTheNetServersValue)
{
    const Module &m = module();
    ASSERT_NE(m.handle, nullptr);
    const IdentityRow &row = GetParam();

    rtl::BSTR owned = (m.*row.bstr)();
    EXPECT_EQ(rtl::fromBSTR(owned), row.value);
    // SysStringLen and QString::size both count UTF-16 units without the terminator, so the
    // numbers can be compared directly.
    EXPECT_EQ(rtl::SysStringLen(owned), unsigned(row.value.size()));
    rtl::BSTR second = (m.*row.bstr)();
    EXPECT_NE(second, owned); // each call hands the caller a string of its own
    // Freed only after the comparison above: had the first been released earlier, the allocator
    // could have handed out the same address again.
    rtl::SysFreeString(owned);
    rtl::SysFreeString(second);

    // The wide exports write an address into the caller's pointer. Both calls must give the same
    // one, and the caller must not free it.
    const char16_t *first = nullptr;
    const char16_t *again = nullptr;
    (m.*row.wide)(&first);
    (m.*row.wide)(&again);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QString::fromUtf16(first), row.value);
    EXPECT_EQ(first, again);
    Dl_info where{};
    // dladdr answers 0 for an address outside the loaded objects, such as the heap, so the text
    // must lie in the module's own image.
    ASSERT_NE(dladdr(first, &where), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(where.dli_fname).endsWith(u"/libCNmActva.so"_s)) << where.dli_fname;
}

INSTANTIATE_TEST_SUITE_P(
    Exports, Identity,
    ::testing::Values(IdentityRow{"guid", &Module::getServerGuidNet, &Module::getServerGuidNetW, kNetGuid},
                      IdentityRow{"name", &Module::getServerNameNet, &Module::getServerNameNetW, kNetName},
                      IdentityRow{"public_key_token", &Module::getServerPublicT, &Module::getServerPublicTW, kNetToken}),
    [](const auto &info) { return std::string(info.param.name); });

// --- sizing ---------------------------------------------------------------------------------------------

TEST_F(ModuleExports, SizingExportsResizeTheForm)
{
    TFrmFormaProcesos *form = formOf(callLoad(Variant::Wide, LoadArgs{}));
    ASSERT_NE(form, nullptr);
    // The sizes differ at each step, so an export that did nothing would fail its check.
    module().CambiarTamano(700, 500);
    EXPECT_EQ(form->size(), QSize(700, 500));
    module().CambiarTamanoW(u"810", u"620");
    EXPECT_EQ(form->size(), QSize(810, 620));
    // Changes the height alone; the width of 810 comes from the call before.
    module().CambiarAltura(400);
    EXPECT_EQ(form->size(), QSize(810, 400));
}

// ancho and alto are passed as they are, and message quotes the text that could not be converted.
struct BadSizeRow {
    const char *name;
    const char16_t *ancho;
    const char16_t *alto;
    QString message;
};

class BadSize : public ModuleExports, public ::testing::WithParamInterface<BadSizeRow> {};

TEST_P(BadSize, TextThatIsNotAnIntegerRaisesBeforeAnyResizing)
{
    TFrmFormaProcesos *form = formOf(callLoad(Variant::Wide, LoadArgs{}));
    ASSERT_NE(form, nullptr);
    // Sets a known size first, so that the last check can tell whether the failed call changed
    // anything.
    module().CambiarTamano(700, 500);
    try {
        module().CambiarTamanoW(GetParam().ancho, GetParam().alto);
        FAIL() << "expected a conversion error";
    } catch (const rtl::EConvertError &e) {
        EXPECT_EQ(e.message(), GetParam().message);
    }
    // In the row "800", "6O0" the first text converts and the second fails, so an unchanged size
    // proves that both are converted before the form is resized.
    EXPECT_EQ(form->size(), QSize(700, 500));
}

INSTANTIATE_TEST_SUITE_P(Texts, BadSize,
                         ::testing::Values(BadSizeRow{"first", u"ancho", u"600", u"\"ancho\" is an invalid integer"_s},
                                           BadSizeRow{"second", u"800", u"6O0", u"\"6O0\" is an invalid integer"_s},
                                           // the platform's conversion (checked with fpc) skips leading
                                           // blanks but refuses trailing ones and an empty text
                                           BadSizeRow{"trailing_blank", u"800 ", u"600",
                                                      u"\"800 \" is an invalid integer"_s},
                                           BadSizeRow{"empty", u"800", u"", u"\"\" is an invalid integer"_s}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
