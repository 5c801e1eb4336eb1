// The client-side filter: which records each filter text lets through, and the exact errors.

#include "testutil.h"

#include "platform/rtl/datetime.h"

#include <algorithm>
#include <cstring>

using namespace dbtest;
using db::TClientDataSet;

namespace {

class FilterTest : public DbTest {
protected:
    void SetUp() override
    {
        db::PacketData p = countries();
        p.fields.append(def("fec_alta", TFieldType::ftDate));
        p.fields.append(def("activo", TFieldType::ftBoolean));
        const rtl::Variant dates[] = {rtl::Variant::date(rtl::EncodeDate(1990, 5, 1)),
                                      rtl::Variant::date(rtl::EncodeDate(2005, 1, 1)),
                                      rtl::Variant::Null(),
                                      rtl::Variant::date(rtl::EncodeDate(1999, 12, 31)),
                                      rtl::Variant::date(rtl::EncodeDate(2000, 1, 1)),
                                      rtl::Variant::date(rtl::EncodeDate(2020, 6, 30))};
        for (int i = 0; i < p.rows.size(); ++i) {
            p.rows[i].append(dates[i]);
            p.rows[i].append(rtl::Variant(i % 2 == 1));
        }
        p.rows.append({rtl::Variant(int16_t(225)), rtl::Variant("Côte d'Ivoire"), rtl::Variant(int32_t(6)),
                       rtl::Variant::Null(), rtl::Variant::Null()});
        ds.setName("QryPais");
        ds.setData(p);
    }
    TClientDataSet ds;
};

struct FilterCase {
    const char *filter;
    const char *visible; // ind_pais of the records let through
};

TEST_F(FilterTest, RecordsLetThrough)
{
    const FilterCase cases[] = {
        {"cod_pais > 0", "1,2,3,4,6"},
        {"COD_PAIS >= 34", "1,2,3,6"},
        {"cod_pais <> 57", "0,2,3,4,6"}, // the null code fails every comparison
        {"cod_pais < 34", "0,4"},
        {"cod_pais <= 34", "0,2,4"},
        {"cod_pais = 57 OR cod_pais = 1", "1,4"},
        {"cod_pais > 0 and ind_pais < 3", "1,2"},
        {"cod_pais = 0 or cod_pais = 1 and ind_pais = 9", "0"}, // AND binds tighter
        {"(cod_pais = 0 or cod_pais = 1) and ind_pais = 4", "4"},
        {"((cod_pais > 50))", "1,3,6"},
        {"cod_pais > -1.5", "0,1,2,3,4,6"},
        {"cod_pais = '57'", "1"}, // a quoted number for a number field
        {"cod_pais = 5.7e1", "1"},
        {"nom_pais = 'España'", "2"},
        {"nom_pais = 'españa'", ""}, // text compares with its letter case
        {"nom_pais > 'M'", "0,3,5"},
        {"nom_pais = 'Côte d''Ivoire'", "6"},
        {"[nom_pais] = 'Colombia'", "1"},
        {"fec_alta < '01/01/2000'", "0,3"},
        {"fec_alta >= 36526", "1,4,5"}, // 36526 is 1 January 2000
        {"activo = 'true'", "1,3,5"},
        {"activo = 0", "0,2,4"},
        {"", "0,1,2,3,4,5,6"},
        {"   ", "0,1,2,3,4,5,6"},
    };
    ds.setFiltered(true);
    for (const FilterCase &c : cases) {
        ds.setFilter(QString::fromUtf8(c.filter));
        EXPECT_EQ(column(ds, "ind_pais"), c.visible) << c.filter;
        EXPECT_EQ(ds.RecordCount(), c.visible[0] ? int(std::count(c.visible, c.visible + strlen(c.visible), ',')) + 1 : 0)
            << c.filter;
    }
}

TEST_F(FilterTest, FilterTextIsIgnoredUntilFiltered)
{
    ds.setFilter("cod_pais > 0");
    EXPECT_EQ(ds.RecordCount(), 7);
    ds.setFiltered(true);
    EXPECT_EQ(ds.RecordCount(), 5);
    // The cursor reads record 1 although the first stored record, with code 0, is now hidden.
    EXPECT_EQ(ds.RecNo(), 1);
    ds.setFiltered(false);
    EXPECT_EQ(ds.RecordCount(), 7);
}

TEST_F(FilterTest, FilterAppliesFromTheOpen)
{
    // Taken before the Close, so that the same rows can be loaded again under the filter.
    const db::PacketData data = ds.Data();
    ds.Close();
    ds.setFilter("cod_pais > 0");
    ds.setFiltered(true);
    ds.setData(data);
    EXPECT_EQ(column(ds, "ind_pais"), "1,2,3,4,6");
}

// `error` is just the reason; the test puts the dataset name and the quoted filter in front of it.
struct BadFilter {
    const char *filter;
    const char *error;
};

TEST_F(FilterTest, BadFiltersAreRefusedWithTheirReason)
{
    // Positions count from 1. "cod_pais >" has ten characters, so its missing value is reported at
    // 11, one past the end. An unclosed quote or bracket is reported where it opens, not where the
    // text ends.
    const BadFilter cases[] = {
        {"cod_pais >", "se esperaba un número o un texto entre comillas en la posición 11"},
        {"cod_pais 0", "se esperaba un operador de comparación (=, <>, <, >, <=, >=) en la posición 10"},
        {"cod_pais LIKE 'C%'", "se esperaba un operador de comparación (=, <>, <, >, <=, >=) en la posición 10"},
        {"> 0", "se esperaba un nombre de campo en la posición 1"},
        {"cod_pais > 0 AND", "se esperaba un nombre de campo en la posición 17"},
        {"cod_pais > nom_pais", "se esperaba un número o un texto entre comillas en la posición 12"},
        {"zz > 0", "el campo 'zz' no existe"},
        {"(cod_pais > 0", "falta un paréntesis de cierre en la posición 14"},
        {"cod_pais > 0)", "texto inesperado en la posición 13"},
        {"cod_pais > 0 cod_pais < 5", "texto inesperado en la posición 14"},
        {"nom_pais = 'abc", "falta la comilla de cierre del texto que empieza en la posición 12"},
        {"[nom_pais = 'x'", "falta el corchete de cierre del nombre que empieza en la posición 1"},
        {"cod_pais > 'abc'", "el valor 'abc' no es válido para el campo 'cod_pais'"},
        {"fec_alta > '31/02/2000'", "el valor '31/02/2000' no es válido para el campo 'fec_alta'"},
        {"activo = 'si'", "el valor 'si' no es válido para el campo 'activo'"},
        {"cod_pais ! 0", "carácter '!' no válido en la posición 10"},
        {"cod_pais > 12abc", "número no válido en la posición 12"},
        {"cod_pais > -", "número no válido en la posición 12"},
    };
    ds.setFiltered(true);
    // A good filter goes in first, so each refusal can be seen to leave it in force, with codes
    // 57, 52 and 225 still visible.
    ds.setFilter("cod_pais > 50");
    for (const BadFilter &c : cases) {
        EXPECT_EQ(errorOf([&] { ds.setFilter(QString::fromUtf8(c.filter)); }),
                  std::string("QryPais: Filtro no válido \"") + c.filter + "\": " + c.error);
        // The filter in force stays the one before.
        EXPECT_EQ(ds.Filter(), "cod_pais > 50");
        EXPECT_EQ(ds.RecordCount(), 3);
    }
}

TEST_F(FilterTest, NestingIsBounded)
{
    // The limit is 64 levels: the 65th parenthesis is refused at its own position, while 64 pass
    // and filter normally.
    const QString deep = QString(65, u'(') + "cod_pais > 0" + QString(65, u')');
    ds.setFiltered(true);
    EXPECT_EQ(errorOf([&] { ds.setFilter(deep); }),
              "QryPais: Filtro no válido \"" + deep.toStdString() + "\": demasiados paréntesis anidados en la posición 65");
    const QString fine = QString(64, u'(') + "cod_pais > 0" + QString(64, u')');
    ds.setFilter(fine);
    EXPECT_EQ(ds.RecordCount(), 5);
}

TEST_F(FilterTest, BadFilterFailsTheOpenOrTheSwitch)
{
    const db::PacketData data = ds.Data();
    ds.Close();
    ds.setFilter("zz = 1"); // not checked while it is not applied
    ds.setFiltered(true);
    // The text is first checked against the fields when the data arrives, so the open fails and
    // the dataset stays closed.
    EXPECT_EQ(errorOf([&] { ds.setData(data); }), "QryPais: Filtro no válido \"zz = 1\": el campo 'zz' no existe");
    EXPECT_FALSE(ds.Active());
    // With filtering off, the same load succeeds despite the bad text.
    ds.setFiltered(false);
    ds.setData(data);
    EXPECT_EQ(errorOf([&] { ds.setFiltered(true); }), "QryPais: Filtro no válido \"zz = 1\": el campo 'zz' no existe");
    // The failed switch is undone: filtering stays off and the seven records stay visible.
    EXPECT_FALSE(ds.Filtered());
    EXPECT_EQ(ds.RecordCount(), 7);
}

} // namespace
