#pragma once
// Shared by the dataset tests: pinned format settings, a small country table, exact error texts.

#include "platform/db/clientdataset.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatsettings.h"

#include <gtest/gtest.h>
#include <string>

namespace dbtest {

using db::TFieldType;

// The message of the E that `f` raises, or a marker when it raises nothing; exceptions of other
// classes escape and fail the test.
template <typename E = rtl::Exception, typename F>
std::string errorOf(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return e.message().toStdString();
    }
    return "<no error>";
}

inline db::FieldDef def(const char *name, TFieldType type, int size = 0, bool required = false, const char *label = "")
{
    db::FieldDef d;
    d.name = QString::fromUtf8(name);
    d.type = type;
    d.size = size;
    d.required = required;
    d.displayLabel = QString::fromUtf8(label);
    return d;
}

// Countries as the political-division lookups hold them; one row has a null code.
inline db::PacketData countries()
{
    db::PacketData p;
    p.fields = {def("cod_pais", TFieldType::ftSmallint, 0, false, "Pais"),
                def("nom_pais", TFieldType::ftString, 40, false, "Nombre Pais"), def("ind_pais", TFieldType::ftInteger)};
    const auto row = [](rtl::Variant code, const char *name, int32_t ind) {
        return QVector<rtl::Variant>{code, rtl::Variant(QString::fromUtf8(name)), rtl::Variant(ind)};
    };
    p.rows = {row(int16_t(0), "Sin país", 0), row(int16_t(57), "Colombia", 1),      row(int16_t(34), "España", 2),
              row(int16_t(52), "México", 3),  row(int16_t(1), "Estados Unidos", 4), row(rtl::Variant::Null(), "Nulo", 5)};
    return p;
}

// Test fixture: every test runs with the invariant settings (dd/mm/yyyy, '.' decimals).
class DbTest : public ::testing::Test {
protected:
    rtl::ScopedFormatSettings settings{rtl::TFormatSettings::invariant()};
};

// The values of one field over the visible records, in cursor order, as text.
inline std::string column(db::TDataSet &ds, const char *field)
{
    std::string out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        if (!out.empty())
            out += ",";
        out += ds.FieldByName(field)->AsString().toStdString();
    }
    return out;
}

} // namespace dbtest
