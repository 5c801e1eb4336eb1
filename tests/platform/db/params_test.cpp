// Parameters: by name and by position, declared types, directions and null values.

#include "testutil.h"

#include <functional>

using namespace dbtest;
using db::TParam;
using db::TParams;

namespace {

// The parameters of the process-record fetch, in their declared order.
TParams processRecordParams(const db::TDataSet *owner = nullptr)
{
    TParams params(owner);
    // The order matters, because the tests below also reach these by index: 0 is the small integer
    // and 3 the output parameter.
    params.CreateParam(TFieldType::ftSmallint, "PSM_COD_EMPR", db::ptInput);
    params.CreateParam(TFieldType::ftInteger, "PIN_RMT_IPRO", db::ptInput);
    params.CreateParam(TFieldType::ftString, "PST_COD_PROG", db::ptInput);
    params.CreateParam(TFieldType::ftString, "PST_COD_USUA", db::ptOutput);
    return params;
}

TEST(ParamsTest, ByNameAndByPosition)
{
    TParams params = processRecordParams();
    ASSERT_EQ(params.Count(), 4);
    // Names match whatever their letter case. Comparing pointers shows that both lookups return
    // the same object, not copies.
    EXPECT_EQ(params.ParamByName("pin_rmt_ipro"), params.Items(1));
    EXPECT_EQ(&params[2], params.FindParam("PST_COD_PROG"));
    // FindParam answers an unknown name with null, where ParamByName raises.
    EXPECT_EQ(params.FindParam("PX"), nullptr);
    EXPECT_EQ(params[3].ParamType(), db::ptOutput);
    EXPECT_EQ(params[0].DataType(), TFieldType::ftSmallint);
    // Declaring a parameter gives it a type but no value.
    for (int i = 0; i < params.Count(); ++i)
        EXPECT_TRUE(params[i].IsNull()) << i;
}

TEST(ParamsTest, Errors)
{
    const TParams params = processRecordParams();
    EXPECT_EQ(errorOf<rtl::EDatabaseError>([&] { params.ParamByName("PX"); }), "Parámetro 'PX' no encontrado");
    // Four parameters make 0 to 3 the valid indexes, so 4 and -1 are the nearest ones outside.
    EXPECT_EQ(errorOf<rtl::EListError>([&] { params.Items(4); }), "Índice de lista fuera de límites (4)");
    EXPECT_EQ(errorOf<rtl::EListError>([&] { params.Items(-1); }), "Índice de lista fuera de límites (-1)");

    db::TClientDataSet ds;
    ds.setName("QryGnRgpro");
    // The assigned set has no owner, yet the message below names the dataset: assignment replaces
    // the parameters and leaves the owner of the target.
    ds.Params() = processRecordParams();
    EXPECT_EQ(errorOf([&] { ds.Params().ParamByName("PX"); }), "QryGnRgpro: Parámetro 'PX' no encontrado");
}

// One typed setter, with the declared type, the stored variant type and the text it should leave
// behind.
struct Setter {
    const char *name;
    std::function<void(TParam &)> set;
    TFieldType declared;
    uint16_t varType;
    const char *text;
};

TEST(ParamsTest, TypedSettersDeclareTheType)
{
    const Setter cases[] = {
        {"small int", [](TParam &p) { p.setAsSmallInt(-5); }, TFieldType::ftSmallint, rtl::varSmallint, "-5"},
        {"integer", [](TParam &p) { p.setAsInteger(70000); }, TFieldType::ftInteger, rtl::varInteger, "70000"},
        {"large int", [](TParam &p) { p.setAsLargeInt(5000000000LL); }, TFieldType::ftLargeint, rtl::varInt64, "5000000000"},
        {"string", [](TParam &p) { p.setAsString("Nómina"); }, TFieldType::ftString, rtl::varUString, "Nómina"},
        {"float", [](TParam &p) { p.setAsFloat(2.5); }, TFieldType::ftFloat, rtl::varDouble, "2.5"},
        {"boolean", [](TParam &p) { p.setAsBoolean(true); }, TFieldType::ftBoolean, rtl::varBoolean, "True"},
        {"date-time", [](TParam &p) { p.setAsDateTime(45322.5); }, TFieldType::ftDateTime, rtl::varDate,
         "31/01/2024 12:00:00"},
        {"date keeps the day", [](TParam &p) { p.setAsDate(45322.5); }, TFieldType::ftDate, rtl::varDate, "31/01/2024"},
    };
    rtl::ScopedFormatSettings settings(rtl::TFormatSettings::invariant());
    for (const Setter &c : cases) {
        TParam p("P", TFieldType::ftUnknown, db::ptInput);
        c.set(p);
        EXPECT_EQ(p.DataType(), c.declared) << c.name;
        EXPECT_EQ(p.Value().type(), c.varType) << c.name;
        EXPECT_EQ(p.AsString(), QString::fromUtf8(c.text)) << c.name;
        EXPECT_FALSE(p.IsNull()) << c.name;
        p.Clear();
        EXPECT_TRUE(p.IsNull()) << c.name;
        EXPECT_EQ(p.DataType(), c.declared) << "clearing keeps the declared type: " << c.name;
    }
}

TEST(ParamsTest, ValueDeclaresTheTypeOnlyWhileUnknown)
{
    TParam unknown("P");
    // The type follows the variant given: a 16-bit integer declares ftSmallint.
    unknown.setValue(int16_t(3));
    EXPECT_EQ(unknown.DataType(), TFieldType::ftSmallint);
    TParam declared("P", TFieldType::ftInteger);
    declared.setValue("12");
    EXPECT_EQ(declared.DataType(), TFieldType::ftInteger);
    EXPECT_EQ(declared.Value().type(), rtl::varUString); // stored as given; conversion is the caller's
    EXPECT_EQ(declared.AsInteger(), 12);
    // An empty variant counts as null, also for a parameter with a declared type.
    declared.setValue(rtl::Variant());
    EXPECT_TRUE(declared.Value().isNull());
}

TEST(ParamsTest, NullReadsAsNothing)
{
    // Declared but not set, so it is null, and the readers give zero, false or empty text instead
    // of raising.
    const TParam p("P", TFieldType::ftInteger, db::ptInput);
    EXPECT_EQ(p.AsInteger(), 0);
    EXPECT_EQ(p.AsSmallInt(), 0);
    EXPECT_EQ(p.AsString(), "");
    EXPECT_EQ(p.AsFloat(), 0.0);
    EXPECT_EQ(p.AsDateTime(), 0.0);
    EXPECT_FALSE(p.AsBoolean());
}

TEST(ParamsTest, CopiesAreDeep)
{
    TParams original = processRecordParams();
    original[0].setAsSmallInt(1);
    TParams copy = original;
    // If the two sets shared their parameters, the original would now read 2 instead of 1.
    copy[0].setAsSmallInt(2);
    // Added to the copy alone, which then holds five parameters against four.
    copy.Add()->setName("EXTRA");
    EXPECT_EQ(original[0].AsInteger(), 1);
    EXPECT_EQ(copy[0].AsInteger(), 2);
    EXPECT_EQ(original.Count(), 4);
    EXPECT_EQ(copy.Count(), 5);
    // Emptying the copy must leave the original's parameters alive.
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(original.Count(), 4);
}

} // namespace
