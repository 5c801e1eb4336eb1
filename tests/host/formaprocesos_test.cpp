#include "fakeappserver.h"

#include "host/application.h"
#include "host/datasource.h"
#include "host/formaprocesos.h"
#include "host/qsdbqbe.h"
#include "host/sclientdataset.h"
#include "host/sdcomconnection.h"
#include "host/session.h"
#include "platform/db/datasettablemodel.h"
#include "platform/remote/errors.h"
#include "platform/rtl/exception.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A process form that records the company changes it hears, as a module's form overrides the base
// handler and calls it.
class ProbeForm : public TFrmFormaProcesos {
public:
    void cmbEmpresaChange(QObject *Sender) override
    {
        // The base handler runs first, so the Tag noted below is the one in force after the
        // change. Noted before it, the first entry at creation would be the 0 that SetUp leaves.
        TFrmFormaProcesos::cmbEmpresaChange(Sender);
        tagsSeen.push_back(Application->Tag);
    }
    std::vector<int> tagsSeen;
};

class BaseForm : public FakeSessionTest {
protected:
    // Names come in order of arrival and include the fetches the server records, not just method
    // calls.
    QStringList methods() const
    {
        QStringList names;
        for (const auto &call : server.service.calls())
            names << call.method;
        return names;
    }
    QVector<rtl::Variant> loginValues(int which) const
    {
        int seen = 0;
        // The count is zero-based and moves only on logins, because && skips the increment for
        // other methods: loginValues(1) passes over the first login and returns the second. With
        // too few logins the result is empty, so the size must be known before it is indexed.
        for (const auto &call : server.service.calls())
            if (call.method == u"ProgramLogin" && seen++ == which)
                return call.args[0].arrayItems();
        return {};
    }

    FakeServerScope server;
    MessageBoxCapture boxes;
};

TEST_F(BaseForm, CreationLogsInOnceAndFillsTheSessionGlobals)
{
    ProbeForm *form = nullptr;
    Application->CreateForm(form);
    ASSERT_NE(form, nullptr);

    EXPECT_EQ(methods(), QStringList{u"ProgramLogin"_s});
    const QVector<rtl::Variant> values = loginValues(0);
    ASSERT_EQ(values.size(), 9);
    QStringList texts;
    for (const rtl::Variant &v : values)
        texts << rtl::VarToStr(v);
    EXPECT_EQ(texts, (QStringList{u"QANTOR"_s, u"demo"_s, u"clave"_s, QString(), u"1"_s, u"QNmActva"_s, u"127.0.0.1"_s,
                                  u"DCOM"_s, u"N"_s}));
    EXPECT_EQ(values[4].type(), rtl::varInteger); // the company travels as a 32-bit integer

    EXPECT_EQ(gInSessionID, 100);
    EXPECT_EQ(gStCodiUsua, u"DEMO"_s); // the user code as the server stores it
    EXPECT_EQ(gStPassUsua, u"clave"_s);
    EXPECT_EQ(gStTipoUsuario, u"A"_s);
    EXPECT_EQ(gStCodiEmpr, u"1"_s);
    EXPECT_EQ(gStDirIP, u"127.0.0.1"_s);

    ASSERT_EQ(form->cmbEmpresa->count(), 2);
    EXPECT_EQ(form->cmbEmpresa->itemText(1), u"2 - Empresa Dos"_s);
    EXPECT_EQ(form->cmbEmpresa->currentIndex(), 0);
    EXPECT_EQ(form->tagsSeen, std::vector<int>{1});
    EXPECT_EQ(Application->Tag, 1);
    EXPECT_EQ(form->QryGnEmpre->FieldByName(u"NOM_EMPR"_s)->AsString(), u"Empresa Uno"_s);
    EXPECT_TRUE(boxes.calls().isEmpty());
}

TEST_F(BaseForm, PickingAnotherCompanyMovesTheTagAndOpensASessionForIt)
{
    ProbeForm *form = nullptr;
    Application->CreateForm(form);
    // The change is handled inside this call, so the new login and globals can be checked without
    // running the event loop.
    form->cmbEmpresa->setCurrentIndex(1);

    EXPECT_EQ(form->tagsSeen, (std::vector<int>{1, 2}));
    EXPECT_EQ(Application->Tag, 2);
    EXPECT_EQ(gStCodiEmpr, u"2"_s);
    // The second company gets a session of its own, 101, rather than reusing 100.
    EXPECT_EQ(gInSessionID, 101);
    EXPECT_EQ(loginValues(1)[4].toInt(), 2);
    EXPECT_EQ(form->QryGnEmpre->FieldByName(u"NOM_EMPR"_s)->AsString(), u"Empresa Dos"_s);
    EXPECT_TRUE(boxes.calls().isEmpty());
}

TEST_F(BaseForm, RefusedLoginReachesTheCreatorAndLeavesNoForm)
{
    // SetUp has already filled the globals, so changing this one before CreateForm is enough to
    // make the server refuse.
    gStParPas = u"errada"_s;
    ProbeForm *form = nullptr;
    try {
        Application->CreateForm(form);
        FAIL() << "a refused login must fail the creation";
    } catch (const rtl::Exception &e) {
        // The client puts its own prefix before the text the server returned in the third login
        // argument.
        EXPECT_EQ(e.message(), u"Error al iniciar sesión: Usuario o clave incorrectos."_s);
    }
    EXPECT_EQ(form, nullptr);
    // The failed form must not stay registered with Application either, besides the pointer
    // remaining null.
    EXPECT_EQ(Application->ComponentCount(), 0);
}

TEST_F(BaseForm, CompanyParameterThatIsNotANumberFailsBeforeAnyLogin)
{
    // The company has to become an integer for the login values, so this text fails in the
    // conversion and the server never sees a login.
    gStParEmp = u"uno"_s;
    ProbeForm *form = nullptr;
    EXPECT_THROW(Application->CreateForm(form), rtl::EConvertError);
    EXPECT_FALSE(methods().contains(u"ProgramLogin"_s));
}

struct ProtocolRow {
    // Used as the test's name suffix, which allows only letters, digits and underscores here;
    // hence "lower_case_dcom".
    const char *name;
    QString protocol;
    bool net;
};

class BaseFormProtocol : public BaseForm, public ::testing::WithParamInterface<ProtocolRow> {};

TEST_P(BaseFormProtocol, OnlyExactlyDcomReachesTheClassicServer)
{
    const ProtocolRow &row = GetParam();
    // The comparison is case-sensitive: "DCOM" selects the classic server, while "dcom" selects
    // the other one just as "HTTP" does.
    gStProtocolo = row.protocol;
    ProbeForm *form = nullptr;
    Application->CreateForm(form);

    const remote::TRemoteConnection &c = form->DCOMCnction->connection();
    EXPECT_EQ(c.ServerGUID(), row.net ? kNetGuid : kClassicGuid);
    EXPECT_EQ(c.ServerName(), row.net ? kNetName : kClassicName);
    // The other edition gets no computer name on the connection; the address travels as the second
    // argument of "Set_Appserver" instead.
    EXPECT_EQ(c.ComputerName(), row.net ? QString() : u"127.0.0.1"_s);
    EXPECT_EQ(c.PublicKeyToken(), row.net ? kNetToken : QString());
    if (row.net) {
        // "Set_Appserver" has to come before the login. The assertion also guarantees that the
        // record has a first call to read below.
        ASSERT_EQ(methods().mid(0, 2), (QStringList{u"Set_Appserver"_s, u"ProgramLogin"_s}));
        const auto first = server.service.calls().first();
        // The server overwrites both arguments with "cambiado", but only after recording them, so
        // this is what the form sent.
        EXPECT_EQ(rtl::VarToStr(first.args[0]), row.protocol);
        EXPECT_EQ(rtl::VarToStr(first.args[1]), u"127.0.0.1"_s);
    } else {
        EXPECT_FALSE(methods().contains(u"Set_Appserver"_s));
    }
    // What the server wrote into its by-reference arguments does not reach the session.
    EXPECT_EQ(gStProtocolo, row.protocol);
    EXPECT_EQ(gStParSrv, u"127.0.0.1"_s);
}

INSTANTIATE_TEST_SUITE_P(Protocols, BaseFormProtocol,
                         ::testing::Values(ProtocolRow{"dcom", u"DCOM"_s, false},
                                           ProtocolRow{"lower_case_dcom", u"dcom"_s, true},
                                           ProtocolRow{"other", u"HTTP"_s, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BaseForm, ResizingByTheHostAndAnchoredControls)
{
    ProbeForm *form = nullptr;
    Application->CreateForm(form);
    // Sets the size the anchors are measured from; it must precede placing and anchoring the
    // labels.
    form->setClientSize(676, 480);
    auto *pages = new QLabel(form->client());
    pages->setGeometry(8, 56, 649, 209);
    auto *panel = new QLabel(form->client());
    panel->setGeometry(176, 272, 311, 49);
    // Opposite edges together stretch a control, while right and bottom alone move it and keep its
    // size.
    form->setAnchors(pages, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    form->setAnchors(panel, Qt::RightEdge | Qt::BottomEdge);
    form->show();

    form->CambiarTamano(776, 580);
    Application->ProcessMessages();
    EXPECT_EQ(form->size(), QSize(776, 580));
    // The form grows from 676x480 to 776x580, 100 each way: the first label widens from 649 to 749
    // and heightens from 209 to 309, and the second moves from (176, 272) to (276, 372).
    EXPECT_EQ(pages->geometry(), QRect(8, 56, 749, 309));
    EXPECT_EQ(panel->geometry(), QRect(276, 372, 311, 49));

    form->CambiarAltura(530);
    Application->ProcessMessages();
    EXPECT_EQ(form->size(), QSize(776, 530));
    // Only the height changes, by 580 - 530 = 50, so 309 becomes 259 and the width stays 749.
    EXPECT_EQ(pages->geometry(), QRect(8, 56, 749, 259));
}

TEST_F(BaseForm, MessagesAreCaptionedWithTheTitle)
{
    ProbeForm *form = nullptr;
    Application->CreateForm(form);
    form->setTitulo(
        u"GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina- Actualización Comisariato y tiquetera viaticos atrazados"_s);
    EXPECT_EQ(form->windowTitle(), form->Titulo());
    form->Mensaje(u"Proceso Terminado Exitosamente."_s, MB_OK | MB_ICONINFORMATION);
    ASSERT_EQ(boxes.calls().size(), 1);
    EXPECT_EQ(boxes.calls()[0], (MessageBoxCall{form->Titulo(), u"Proceso Terminado Exitosamente."_s,
                                                MessageIcon::Information, MB_OK | MB_ICONINFORMATION}));
}

// --- data-access components on the wire --------------------------------------------------------------

class RemoteComponents : public BaseForm {
protected:
    void SetUp() override
    {
        BaseForm::SetUp();
        // No port is set here: the connection finds it through the registry file that the server
        // scope wrote.
        connection.setComputerName(u"127.0.0.1"_s);
        connection.setServerGUID(kClassicGuid);
        connection.setServerName(kClassicName);
        dataset.setName(u"QryEco"_s);
        dataset.setProviderName(u"DtsPEco"_s);
        dataset.setRemoteServer(&connection);
    }
    // Declared before the dataset that points to it, so it is destroyed after the dataset.
    SDCOMConnection connection;
    SClientDataSet dataset;
};

TEST_F(RemoteComponents, LateBoundCallConnectsAndReturnsByReferenceArguments)
{
    // Setting the properties does not connect; the first call does.
    ASSERT_FALSE(connection.Connected());
    QString texto = u"uno"_s;
    rtl::Variant numero = int32_t(2);
    const QString fija = u"fija"_s;
    const rtl::Variant result = connection.AppServer().Call(u"Eco"_s, texto, numero);
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(result.toInt(), 7);
    // The server swaps "uno" and 2. The number comes back as the text "2" because the variable is
    // a QString, while the Variant simply takes the string.
    EXPECT_EQ(texto, u"2"_s);
    EXPECT_EQ(numero.toString(), u"uno"_s);
    // A constant and a temporary cannot receive a value back, so the call must work and drop what
    // the server wrote into them.
    EXPECT_EQ(connection.AppServer().Call(u"Eco"_s, fija, rtl::Variant(int32_t(1))).toInt(), 7);
    EXPECT_EQ(fija, u"fija"_s);
}

TEST_F(RemoteComponents, ServerErrorCarriesTheServersTextAndKeepsTheConnection)
{
    try {
        connection.AppServer().Call(u"Nada"_s);
        FAIL();
    } catch (const remote::EServerError &e) {
        EXPECT_EQ(e.message(), u"Método desconocido: Nada"_s);
    }
    // A refusal by the server is an ordinary answer, so the connection remains usable.
    EXPECT_TRUE(connection.Connected());
}

TEST_F(RemoteComponents, OpenSendsCommandTextAndTypedParametersThenRunsAfterOpen)
{
    dataset.setCommandText(u"SELECT 1"_s);
    dataset.Params().CreateParam(db::TFieldType::ftDateTime, u"FEC_PAGD"_s, db::ptInput)->setAsDateTime(45000.5);
    dataset.Params().CreateParam(db::TFieldType::ftSmallint, u"PSM_COD_EMPR"_s, db::ptInput)->setAsSmallInt(3);
    dataset.Params().CreateParam(db::TFieldType::ftInteger, u"PIN_RMT_IPRO"_s, db::ptInput)->setAsInteger(70000);
    // Starting at -1 tells a handler that never ran from one that ran on an empty dataset. The
    // expected 3 also shows that the rows are loaded by the time AfterOpen runs.
    int countAfterOpen = -1;
    dataset.AfterOpen = [&](db::TDataSet &ds) { countAfterOpen = ds.RecordCount(); };
    dataset.Open();

    EXPECT_EQ(server.service.lastCommandText(), u"SELECT 1"_s);
    EXPECT_EQ(countAfterOpen, 3);
    struct Expected {
        const char *name;
        db::TFieldType type;
        // The declared field type and the type of the value sent are checked separately. The date
        // has no expected text, so only its two types are compared.
        uint16_t varType;
        const char *value;
    } expected[] = {{"FEC_PAGD", db::TFieldType::ftDateTime, rtl::varDate, nullptr},
                    {"PSM_COD_EMPR", db::TFieldType::ftSmallint, rtl::varSmallint, "3"},
                    {"PIN_RMT_IPRO", db::TFieldType::ftInteger, rtl::varInteger, "70000"}};
    // The provider returns one row per parameter in the order they were created, so the cursor and
    // the table advance together.
    dataset.First();
    for (const Expected &e : expected) {
        ASSERT_FALSE(dataset.Eof());
        EXPECT_EQ(dataset.FieldByName(u"NOMBRE"_s)->AsString(), QString::fromLatin1(e.name));
        EXPECT_EQ(dataset.FieldByName(u"TIPO"_s)->AsInteger(), int(e.type)) << e.name;
        EXPECT_EQ(dataset.FieldByName(u"TIPOVAR"_s)->AsInteger(), int(e.varType)) << e.name;
        if (e.value) {
            EXPECT_EQ(dataset.FieldByName(u"VALOR"_s)->AsString(), QString::fromLatin1(e.value));
        }
        dataset.Next();
    }
}

TEST_F(RemoteComponents, FailedFetchLeavesTheDatasetClosed)
{
    dataset.setProviderName(u"DtsPNoExiste"_s);
    try {
        dataset.Open();
        FAIL();
    } catch (const rtl::Exception &e) {
        EXPECT_EQ(e.message(), u"El servidor no conoce el proveedor \"DtsPNoExiste\"."_s);
    }
    // The failure must not leave the dataset half open, with Active true and no data.
    EXPECT_FALSE(dataset.Active());
}

TEST_F(RemoteComponents, QueryButtonSetsUpParametersBetweenCloseAndOpen)
{
    TQSDBQbe button;
    button.SetDataset(&dataset);
    EXPECT_EQ(button.Dataset(), &dataset);
    dataset.Params().CreateParam(db::TFieldType::ftString, u"PST_COD_USUA"_s, db::ptInput);
    dataset.Open(); // the first value, null, is on the server's row
    int opensSeenClosed = 0;
    button.OnSetupParametros = [&] {
        // Counts the run only if the dataset is closed at that moment. A result of 1 therefore
        // proves that the button closed the open dataset before calling the handler, and called it
        // once.
        opensSeenClosed += dataset.Active() ? 0 : 1;
        dataset.Params().ParamByName(u"PST_COD_USUA"_s)->setAsString(u"DEMO"_s);
    };
    button.click();
    EXPECT_EQ(opensSeenClosed, 1);
    ASSERT_TRUE(dataset.Active());
    // The reopened dataset carries the value set by the handler, so the parameters are sent after
    // it has run.
    EXPECT_EQ(dataset.FieldByName(u"VALOR"_s)->AsString(), u"DEMO"_s);
    EXPECT_TRUE(boxes.calls().isEmpty());

    // An exception from the handler does not leave click(): the button shows its text with the
    // Stop icon and does not reopen the dataset it has closed.
    button.OnSetupParametros = [] { throw rtl::EConvertError(u"Debe establecer un valor válido de fecha inicial"_s); };
    button.click();
    EXPECT_FALSE(dataset.Active());
    ASSERT_EQ(boxes.calls().size(), 1);
    EXPECT_EQ(boxes.calls()[0].text, u"Debe establecer un valor válido de fecha inicial"_s);
    EXPECT_EQ(boxes.calls()[0].icon, MessageIcon::Stop);
}

TEST_F(RemoteComponents, DataSourceGivesGridsTheFieldTitles)
{
    TDataSource source;
    dataset.Open();
    source.setDataSet(&dataset);
    EXPECT_EQ(source.DataSet(), &dataset);
    // The four fields of "DtsPEco" give four columns even though there are no parameters and so no
    // rows. Its definitions give no title, so the header shows the field name.
    ASSERT_EQ(source.model()->columnCount(), 4);
    EXPECT_EQ(source.model()->headerData(0, Qt::Horizontal).toString(), u"NOMBRE"_s);
}

} // namespace
