// Cursor, locate, editing, events and the derived-class hooks of TDataSet.

#include "testutil.h"

#include <functional>

using namespace dbtest;
using db::TClientDataSet;
using db::TDataSet;
using db::TField;

namespace {

// A dataset fed the way a remote or SQL dataset is: through the hooks.
class FedDataSet : public TDataSet {
public:
    // Tests edit this packet between fetches, so a later Refresh sees different data from the
    // first Open.
    db::PacketData source = countries();
    // Counts calls to fetchData, which lets a test prove that Refresh asks the source again
    // instead of reusing the loaded rows.
    int fetches = 0;
    std::vector<std::string> applied;
    bool refuse = false;

protected:
    db::PacketData fetchData() override
    {
        ++fetches;
        return source;
    }
    void applyPost(db::TDataSetState state, const QVector<rtl::Variant> &oldValues,
                   QVector<rtl::Variant> &newValues) override
    {
        if (refuse)
            throw rtl::EDatabaseError("el servidor no acepta el cambio");
        applied.push_back((state == db::dsInsert ? "insert " : "update ")
                          + (oldValues.isEmpty() ? std::string("-") : rtl::VarToStr(oldValues[1]).toStdString()) + " -> "
                          + rtl::VarToStr(newValues[1]).toStdString());
        if (state == db::dsInsert)
            newValues[2] = rtl::Variant(int32_t(100)); // a key the server generated
    }
    void applyDelete(const QVector<rtl::Variant> &values) override
    {
        applied.push_back("delete " + rtl::VarToStr(values[1]).toStdString());
    }
};

// Each test starts with the dataset already open on the first of six records, since setData opens
// it without a call to Open. In order, the cod_pais values are 0, 57, 34, 52, 1 and null.
class DataSetTest : public DbTest {
protected:
    void SetUp() override
    {
        ds.setName("QryPais");
        ds.setData(countries());
    }
    // Reads through the field object, so during an edit it returns the pending value and not the
    // stored one.
    std::string current() { return ds.FieldByName("nom_pais")->AsString().toStdString(); }
    TClientDataSet ds;
};

// One move and the position and flags expected after it. The steps share one dataset, so each
// starts where the previous one ended and their order matters.
struct CursorStep {
    const char *what;
    std::function<void(TDataSet &)> move;
    int recNo;
    bool bof, eof;
};

TEST_F(DataSetTest, CursorMovesAndFlagsAsThePlatform)
{
    ds.setData([] {
        auto p = countries();
        p.rows.resize(3);
        return p;
    }());
    const CursorStep steps[] = {
        {"open", [](TDataSet &) {}, 1, true, false},
        {"next", [](TDataSet &d) { d.Next(); }, 2, false, false},
        {"next to last", [](TDataSet &d) { d.Next(); }, 3, false, false},
        {"next past last", [](TDataSet &d) { d.Next(); }, 3, false, true},
        {"next at eof", [](TDataSet &d) { d.Next(); }, 3, false, true},
        {"prior", [](TDataSet &d) { d.Prior(); }, 2, false, false},
        {"prior to first", [](TDataSet &d) { d.Prior(); }, 1, false, false},
        {"prior past first", [](TDataSet &d) { d.Prior(); }, 1, true, false},
        {"last", [](TDataSet &d) { d.Last(); }, 3, false, true},
        {"move by -5", [](TDataSet &d) { EXPECT_EQ(d.MoveBy(-5), -2); }, 1, true, false},
        {"recno 2", [](TDataSet &d) { d.setRecNo(2); }, 2, false, false},
        {"first", [](TDataSet &d) { d.First(); }, 1, true, false},
    };
    for (const CursorStep &step : steps) {
        step.move(ds);
        EXPECT_EQ(ds.RecNo(), step.recNo) << step.what;
        EXPECT_EQ(ds.Bof(), step.bof) << step.what;
        EXPECT_EQ(ds.Eof(), step.eof) << step.what;
    }
}

TEST_F(DataSetTest, EmptyDataSetIsAtBofAndEof)
{
    ds.setData([] {
        auto p = countries();
        p.rows.clear();
        return p;
    }());
    for (const auto &move : {std::function<void()>([] {}), std::function<void()>([&] { ds.Next(); }),
                             std::function<void()>([&] { ds.Last(); })}) {
        move();
        EXPECT_TRUE(ds.IsEmpty());
        EXPECT_TRUE(ds.Bof());
        EXPECT_TRUE(ds.Eof());
        EXPECT_EQ(ds.RecNo(), 0);
        EXPECT_EQ(ds.RecordCount(), 0);
        EXPECT_TRUE(ds.FieldByName("cod_pais")->IsNull());
        EXPECT_EQ(ds.FieldByName("cod_pais")->AsInteger(), 0);
    }
}

TEST_F(DataSetTest, LoopUntilEofVisitsEveryRecordOnce)
{
    EXPECT_EQ(column(ds, "nom_pais"), "Sin país,Colombia,España,México,Estados Unidos,Nulo");
    EXPECT_EQ(ds.RecordCount(), 6);
}

TEST_F(DataSetTest, ClosedDataSetRefusesCursorWork)
{
    ds.Close();
    // Messages start with the component name set in SetUp, followed by a colon.
    const std::string closed = "QryPais: No se puede realizar esta operación en un conjunto de datos cerrado";
    EXPECT_EQ(errorOf([&] { ds.RecordCount(); }), closed);
    EXPECT_EQ(errorOf([&] { ds.First(); }), closed);
    EXPECT_EQ(errorOf([&] { ds.Edit(); }), closed);
    EXPECT_EQ(errorOf([&] { ds.Locate("cod_pais", int16_t(57)); }), closed);
    // Unlike the calls above, these queries answer on a closed dataset without throwing, so a loop
    // that tests Eof ends at once.
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.State(), db::dsInactive);
}

TEST_F(DataSetTest, FieldsByNameAndPosition)
{
    // Lookup by name ignores letter case and returns the same object as the lookup by position.
    EXPECT_EQ(ds.FieldByName("NOM_PAIS"), ds.Fields()[1]);
    // FindField reports an unknown name with nullptr, while FieldByName throws.
    EXPECT_EQ(ds.FindField("zz"), nullptr);
    EXPECT_EQ(errorOf([&] { ds.FieldByName("zz"); }), "QryPais: Campo 'zz' no encontrado");
    // The data has three fields, so index 3 is the first one out of range. The error is a list
    // error, not a database error, hence the explicit template argument.
    EXPECT_EQ(errorOf<rtl::EListError>([&] { ds.Fields()[3]; }), "Índice de lista fuera de límites (3)");
    EXPECT_EQ(ds.FieldByName("cod_pais")->DisplayLabel(), "Pais");
    EXPECT_EQ(ds.FieldByName("ind_pais")->DisplayLabel(), "ind_pais");
}

// A search and its expected result. Several key names are separated by semicolons and then need an
// array with one value per key.
struct LocateCase {
    const char *name;
    const char *keys;
    rtl::Variant values;
    db::TLocateOptions options;
    const char *found; // nom_pais of the record found, nullptr when nothing matches
};

TEST_F(DataSetTest, LocateTable)
{
    const rtl::Variant null = rtl::Variant::Null();
    // Values are compared after conversion to the field's type, so 57 and "57" find the same
    // record. Text must match whole and in the same letter case unless an option relaxes it. Null
    // matches a null field, and with two keys both must match: 34 with "México" finds nothing
    // although each value exists.
    const LocateCase cases[] = {
        {"16-bit key", "cod_pais", int16_t(57), {}, "Colombia"},
        {"key of another integer type", "cod_pais", int32_t(34), {}, "España"},
        {"key as a float", "cod_pais", 52.0, {}, "México"},
        {"key as text", "cod_pais", "57", {}, "Colombia"},
        {"absent key", "cod_pais", int16_t(99), {}, nullptr},
        {"text, case counts", "nom_pais", "españa", {}, nullptr},
        {"text, case ignored", "nom_pais", "españa", db::loCaseInsensitive, "España"},
        {"partial text", "nom_pais", "Esta", db::loPartialKey, "Estados Unidos"},
        {"partial text, case ignored", "nom_pais", "esta", {db::loPartialKey, db::loCaseInsensitive}, "Estados Unidos"},
        {"a prefix is no match without partial", "nom_pais", "Colom", {}, nullptr},
        {"null finds null", "cod_pais", null, {}, "Nulo"},
        {"two keys", "cod_pais;nom_pais", rtl::Variant::arrayOf({int16_t(34), "España"}), {}, "España"},
        {"two keys, second differs", "cod_pais;nom_pais", rtl::Variant::arrayOf({int16_t(34), "México"}), {}, nullptr},
        {"names trimmed, letter case ignored", " COD_PAIS ; ind_pais ", rtl::Variant::arrayOf({52, 3}), {}, "México"},
        {"one key in an array", "cod_pais", rtl::Variant::arrayOf({1}), {}, "Estados Unidos"},
    };
    for (const LocateCase &c : cases) {
        // Every case starts from the same record, so a failed search can be checked for leaving
        // the cursor where it was.
        ds.setRecNo(2); // Colombia
        const bool found = ds.Locate(c.keys, c.values, c.options);
        EXPECT_EQ(found, c.found != nullptr) << c.name;
        EXPECT_EQ(current(), c.found ? c.found : "Colombia") << c.name;
    }
}

TEST_F(DataSetTest, LocateSearchesOnlyVisibleRecords)
{
    // Hides the first record, whose code is 0, and the last, whose code is null. Four remain.
    ds.setFilter("cod_pais > 0");
    ds.setFiltered(true);
    EXPECT_FALSE(ds.Locate("cod_pais", int16_t(0)));
    EXPECT_TRUE(ds.Locate("cod_pais", int16_t(1)));
    // RecNo counts visible records: Estados Unidos is fifth in the data but fourth under the
    // filter.
    EXPECT_EQ(ds.RecNo(), 4);
}

TEST_F(DataSetTest, LocateErrors)
{
    EXPECT_EQ(errorOf([&] {
                  ds.Locate("cod_pais;zz", rtl::Variant::arrayOf({1, 2}));
              }),
              "QryPais: Campo 'zz' no encontrado");
    EXPECT_EQ(errorOf([&] { ds.Locate("cod_pais;nom_pais", int16_t(57)); }),
              "QryPais: Locate: hay 2 campos clave y 1 valores");
    EXPECT_EQ(errorOf([&] { ds.Locate("cod_pais", "abc"); }), "'abc' no es un valor entero válido para el campo 'Pais'");
}

TEST_F(DbTest, EventsFireInThePlatformsOrder)
{
    FedDataSet ds;
    std::string log;
    // The handlers append their name to one shared log, so the order across different events can
    // be compared as a single string.
    const auto record = [&log](const char *name) {
        return [&log, name](TDataSet &) { log += log.empty() ? name : std::string(",") + name; };
    };
    ds.BeforeOpen = record("BeforeOpen");
    ds.AfterOpen = record("AfterOpen");
    ds.AfterScroll = record("AfterScroll");
    ds.BeforePost = record("BeforePost");
    ds.AfterPost = record("AfterPost");
    ds.AfterClose = record("AfterClose");
    ds.Open();
    EXPECT_EQ(log, "BeforeOpen,AfterOpen,AfterScroll");
    log.clear();
    ds.Last();
    ds.Next(); // already at Eof: no move, no event
    // A search without a match fires no AfterScroll. The two events expected below come from Last
    // and from the search for 57, which also shows that a search looks at records before the
    // cursor.
    ds.Locate("cod_pais", int16_t(99));
    ds.Locate("cod_pais", int16_t(57));
    EXPECT_EQ(log, "AfterScroll,AfterScroll");
    log.clear();
    ds.Edit();
    ds.FieldByName("ind_pais")->setAsInteger(9);
    ds.Post();
    ds.Close();
    // Posting in place and closing do not scroll, so no AfterScroll appears here.
    EXPECT_EQ(log, "BeforePost,AfterPost,AfterClose");
}

TEST_F(DataSetTest, EditPostAndCancel)
{
    ds.Locate("cod_pais", int16_t(57));
    ds.Edit();
    EXPECT_EQ(ds.State(), db::dsEdit);
    ds.FieldByName("nom_pais")->setAsString("Colombia (República de)");
    // The new value is readable before Post, and Cancel must bring the old one back.
    EXPECT_EQ(current(), "Colombia (República de)");
    ds.Cancel();
    EXPECT_EQ(ds.State(), db::dsBrowse);
    EXPECT_EQ(current(), "Colombia");

    ds.Edit();
    ds.FieldByName("nom_pais")->setAsString("República de Colombia");
    ds.Post();
    EXPECT_EQ(current(), "República de Colombia");
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(ds.RecordCount(), 6);
    // Leaves the record and returns to it, proving that the value was stored and not just held for
    // editing.
    ds.First();
    ds.Next();
    EXPECT_EQ(current(), "República de Colombia");
}

TEST_F(DataSetTest, InsertGoesBeforeTheCurrentRecordAndAppendAtTheEnd)
{
    ds.setData([] {
        auto p = countries();
        p.rows.resize(3);
        return p;
    }());
    ds.setRecNo(2);
    ds.Insert();
    EXPECT_EQ(ds.RecNo(), 0);
    ds.FieldByName("nom_pais")->setAsString("Perú");
    ds.Post();
    EXPECT_EQ(current(), "Perú");
    EXPECT_EQ(ds.RecNo(), 2);
    ds.Append();
    EXPECT_TRUE(ds.Eof());
    ds.FieldByName("nom_pais")->setAsString("Chile");
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 5);
    EXPECT_EQ(column(ds, "nom_pais"), "Sin país,Perú,Colombia,España,Chile");
}

TEST_F(DataSetTest, CancelledInsertReturnsToTheRecordItLeft)
{
    // The cursor is on España; cancelling the insert must return here and not to the first record.
    ds.setRecNo(3);
    ds.Insert();
    ds.FieldByName("nom_pais")->setAsString("Perú");
    ds.Cancel();
    EXPECT_EQ(current(), "España");
    EXPECT_EQ(ds.RecordCount(), 6);
}

TEST_F(DataSetTest, EditOnAnEmptyDataSetInserts)
{
    ds.setData([] {
        auto p = countries();
        p.rows.clear();
        return p;
    }());
    ds.Edit();
    EXPECT_EQ(ds.State(), db::dsInsert);
    EXPECT_FALSE(ds.IsEmpty());
    ds.FieldByName("cod_pais")->setAsInteger(7);
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.FieldByName("cod_pais")->AsInteger(), 7);
}

TEST_F(DataSetTest, MovingPostsAChangedRecordAndCancelsAnUnchangedOne)
{
    ds.Edit();
    ds.FieldByName("ind_pais")->setAsInteger(40);
    // Moving away from a changed record posts it implicitly. First then returns to it to read the
    // stored 40.
    ds.Next();
    EXPECT_EQ(ds.State(), db::dsBrowse);
    ds.First();
    EXPECT_EQ(ds.FieldByName("ind_pais")->AsInteger(), 40);

    int posts = 0;
    ds.AfterPost = [&posts](TDataSet &) { ++posts; };
    ds.Edit();
    // Nothing was assigned since Edit, so the move drops the edit and AfterPost does not fire.
    ds.Next();
    EXPECT_EQ(ds.State(), db::dsBrowse);
    EXPECT_EQ(posts, 0);
}

TEST_F(DataSetTest, WritingOutsideEditingFails)
{
    const std::string notEditing = "QryPais: El conjunto de datos no está en modo de edición o inserción";
    EXPECT_EQ(errorOf([&] { ds.FieldByName("nom_pais")->setAsString("x"); }), notEditing);
    // The state is reported before any conversion of the value.
    EXPECT_EQ(errorOf([&] { ds.FieldByName("cod_pais")->setAsString("abc"); }), notEditing);
    EXPECT_EQ(errorOf([&] { ds.Post(); }), notEditing);
}

TEST_F(DataSetTest, RequiredFieldKeepsTheRecordInItsEditingState)
{
    auto p = countries();
    // Field 1 is nom_pais, which the append below leaves unset for the first post.
    p.fields[1].required = true;
    ds.setData(p);
    ds.Append();
    ds.FieldByName("cod_pais")->setAsInteger(7);
    EXPECT_EQ(errorOf([&] { ds.Post(); }), "QryPais: El campo 'Nombre Pais' debe tener un valor");
    // The failed post keeps the insert and its values, so filling in the missing field and posting
    // again is enough.
    EXPECT_EQ(ds.State(), db::dsInsert);
    ds.FieldByName("nom_pais")->setAsString("Perú");
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 7);
}

TEST_F(DataSetTest, BeforePostCanRefuse)
{
    // An exception thrown in BeforePost reaches the caller of Post and leaves the record in edit
    // state, with Cancel still able to restore the old value.
    ds.BeforePost = [](TDataSet &) { throw rtl::EDatabaseError("rechazado"); };
    ds.Edit();
    ds.FieldByName("nom_pais")->setAsString("x");
    EXPECT_EQ(errorOf([&] { ds.Post(); }), "rechazado");
    EXPECT_EQ(ds.State(), db::dsEdit);
    ds.Cancel();
    EXPECT_EQ(current(), "Sin país");
}

TEST_F(DataSetTest, DeleteMovesToTheNextRecordOrTheNewLast)
{
    ds.setRecNo(2);
    ds.Delete();
    // The record after the deleted one moves up into position 2 and becomes current.
    EXPECT_EQ(current(), "España");
    EXPECT_EQ(ds.RecordCount(), 5);
    ds.Last();
    ds.Delete();
    // Nulo was last, so no record follows it and the cursor falls back to the new last one. Eof
    // stays false because no move ran past the end.
    EXPECT_EQ(current(), "Estados Unidos");
    EXPECT_FALSE(ds.Eof());
    ds.Insert();
    ds.Delete(); // deleting an unposted record only cancels it
    EXPECT_EQ(ds.RecordCount(), 4);
    // Ends because Delete falls back to the previous record when the last one goes, until none is
    // left.
    while (!ds.IsEmpty())
        ds.Delete();
    EXPECT_TRUE(ds.Bof() && ds.Eof());
    EXPECT_EQ(errorOf([&] { ds.Delete(); }), "QryPais: No se puede realizar esta operación en un conjunto de datos vacío");
}

TEST_F(DataSetTest, PostedRecordsFollowTheFilter)
{
    ds.setFilter("cod_pais > 0");
    ds.setFiltered(true);
    ASSERT_EQ(ds.RecordCount(), 4);
    ds.Edit(); // Colombia
    // The edited record no longer passes the filter, so posting hides it and the next visible
    // record becomes current.
    ds.FieldByName("cod_pais")->setAsInteger(0);
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(current(), "España");
    ds.Append();
    ds.FieldByName("cod_pais")->setAsInteger(-1);
    ds.Post(); // stored, but hidden
    EXPECT_EQ(ds.RecordCount(), 3);
    // The hidden append left the cursor on España, so Perú goes in before it.
    ds.Insert();
    ds.FieldByName("cod_pais")->setAsInteger(51);
    ds.FieldByName("nom_pais")->setAsString("Perú");
    ds.Post();
    EXPECT_EQ(column(ds, "nom_pais"), "Perú,España,México,Estados Unidos");
    ds.setFiltered(false);
    // Without the filter, Perú sits between Colombia and España in the stored order too. The empty
    // last name belongs to the appended record with code -1, whose nom_pais was never set.
    EXPECT_EQ(column(ds, "nom_pais"), "Sin país,Colombia,Perú,España,México,Estados Unidos,Nulo,");
}

TEST_F(DbTest, BaseDataSetWithoutASourceCannotOpen)
{
    TDataSet ds;
    ds.setName("QryVacia");
    // The base class has no data of its own, so Open fails unless a derived class or loaded data
    // supplies some, and the dataset stays closed.
    EXPECT_EQ(errorOf([&] { ds.Open(); }), "QryVacia: Falta el proveedor de datos o el paquete de datos");
    EXPECT_FALSE(ds.Active());
}

TEST_F(DbTest, HooksSeeEveryPostAndDelete)
{
    FedDataSet ds;
    ds.Open();
    ds.Edit();
    ds.FieldByName("nom_pais")->setAsString("Nada");
    ds.Post();
    ds.Append();
    ds.FieldByName("nom_pais")->setAsString("Perú");
    ds.Post();
    // Reads the value that applyPost wrote into the new record.
    EXPECT_EQ(ds.FieldByName("ind_pais")->AsInteger(), 100);
    ds.Delete();
    EXPECT_EQ(ds.applied, (std::vector<std::string>{"update Sin país -> Nada", "insert - -> Perú", "delete Perú"}));

    ds.refuse = true;
    ds.Edit();
    ds.FieldByName("nom_pais")->setAsString("x");
    // A refusal from the hook acts like one from BeforePost: the error reaches the caller and the
    // edit stays open.
    EXPECT_EQ(errorOf([&] { ds.Post(); }), "el servidor no acepta el cambio");
    EXPECT_EQ(ds.State(), db::dsEdit);
}

TEST_F(DbTest, RefreshFetchesAgainAndKeepsThePosition)
{
    FedDataSet ds;
    ds.Open();
    // Kept across the refresh to check that the field objects are not rebuilt.
    TField *name = ds.FieldByName("nom_pais");
    ds.setRecNo(5);
    // Row 4 counts from zero, so this is the record with RecNo 5, the current one.
    ds.source.rows[4][1] = rtl::Variant("USA");
    ds.Refresh();
    // One fetch came from Open and one from Refresh.
    EXPECT_EQ(ds.fetches, 2);
    EXPECT_EQ(ds.RecNo(), 5);
    EXPECT_EQ(name->AsString(), "USA"); // same structure: the same field objects
    ds.source.rows.resize(2);
    ds.Refresh();
    // Position 5 no longer exists among two records, so the cursor stops at the last.
    EXPECT_EQ(ds.RecNo(), 2);
}

TEST_F(DbTest, PersistentFieldsBindByNameAndConvert)
{
    FedDataSet ds;
    ds.setName("QryNmActva");
    TField *code = ds.AddField(def("IND_PAIS", TFieldType::ftFloat, 0, true, "Identificación"));
    TField *name = ds.AddField(def("nom_pais", TFieldType::ftString, 4));
    ds.Open();
    EXPECT_EQ(ds.FieldCount(), 2);
    EXPECT_EQ(ds.FieldDefs().Count(), 3); // the structure of the data received
    ds.setRecNo(2);
    EXPECT_EQ(code->Value().type(), rtl::varDouble);
    EXPECT_EQ(code->AsFloat(), 1.0);
    EXPECT_EQ(name->AsString(), "Colo"); // cut to the persistent size
    EXPECT_EQ(code->DisplayLabel(), "Identificación");
    ds.Close();
    EXPECT_TRUE(code->IsNull());

    ds.AddField(def("FEC_IENC", TFieldType::ftDateTime));
    EXPECT_EQ(errorOf([&] { ds.Open(); }), "QryNmActva: Campo 'FEC_IENC' no encontrado");
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(errorOf([&] { ds.AddField(def("nom_pais", TFieldType::ftString)); }),
              "QryNmActva: Nombre de campo duplicado 'nom_pais'");
}

TEST_F(DbTest, FieldsAreAddedOnlyToAClosedDataSet)
{
    FedDataSet ds;
    ds.Open();
    // The field list is fixed while the dataset is open, so the call is refused whatever the
    // field's name.
    EXPECT_EQ(errorOf([&] { ds.AddField(def("x", TFieldType::ftString)); }),
              "No se puede realizar esta operación en un conjunto de datos abierto");
}

} // namespace
