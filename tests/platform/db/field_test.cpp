// What a field stores for what it is given, what it reads back, and its refusals.

#include "testutil.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/formatters.h"

using namespace dbtest;
using db::TClientDataSet;
using db::TField;

namespace {

struct Assignment {
    const char *name;
    TFieldType type;
    int size;
    rtl::Variant given;  // passed to setValue (text goes through setAsString's rules)
    uint16_t storedType; // VarType of Value() afterwards
    const char *text;    // AsString afterwards
};

class FieldTest : public DbTest {
protected:
    // A one-field dataset in insert state, so that the field can be written.
    TField *field(TFieldType type, int size = 0)
    {
        // The definitions are replaced on each call, so the dataset is closed first and the
        // definition of the previous case is cleared; otherwise "F" would be defined twice.
        ds.Close();
        ds.FieldDefs().Clear();
        ds.FieldDefs().Add("F", type, size);
        ds.CreateDataSet();
        ds.Append();
        return ds.FieldByName("F");
    }
    TClientDataSet ds;
};

TEST_F(FieldTest, ValuesTakeTheFieldsType)
{
    // The whole part of a date-time is the day and the fraction the time, so adding 0.5 gives
    // noon. The date case below keeps the first part and the time case the second.
    const double noon31Jan2024 = rtl::EncodeDate(2024, 1, 31) + 0.5;
    // Several values sit on an edge. 9007199254740993 is 2^53 + 1, which a double cannot hold, so
    // a detour through floating point would show. 12.5 and 13.5 are both ties and go to the even
    // neighbour, 12 and 14. Empty text becomes null in an integer field but stays text in a string
    // field.
    const Assignment cases[] = {
        {"text cut to the size", TFieldType::ftString, 5, "Bogotá D.C.", rtl::varUString, "Bogot"},
        {"no size, no cut", TFieldType::ftString, 0, "Bogotá D.C.", rtl::varUString, "Bogotá D.C."},
        {"number into text", TFieldType::ftString, 10, 12.5, rtl::varUString, "12.5"},
        {"fixed text keeps its blanks", TFieldType::ftFixedChar, 8, "ADMIN   ", rtl::varUString, "ADMIN   "},
        {"memo keeps all", TFieldType::ftMemo, 5, "texto largo", rtl::varUString, "texto largo"},
        {"text into 16-bit", TFieldType::ftSmallint, 0, "-123", rtl::varSmallint, "-123"},
        {"32-bit into 16-bit", TFieldType::ftSmallint, 0, int32_t(300), rtl::varSmallint, "300"},
        {"float rounds ties to even", TFieldType::ftInteger, 0, 12.5, rtl::varInteger, "12"},
        {"float rounds ties to even, odd", TFieldType::ftInteger, 0, 13.5, rtl::varInteger, "14"},
        {"Boolean true is -1", TFieldType::ftInteger, 0, true, rtl::varInteger, "-1"},
        {"64-bit", TFieldType::ftLargeint, 0, "9007199254740993", rtl::varInt64, "9007199254740993"},
        {"word", TFieldType::ftWord, 0, int32_t(65535), rtl::varWord, "65535"},
        {"text into float", TFieldType::ftFloat, 0, "3.25", rtl::varDouble, "3.25"},
        {"single shows its own digits", TFieldType::ftSingle, 0, 0.1, rtl::varSingle, "0.1"},
        {"BCD keeps four decimals", TFieldType::ftBCD, 0, "12.34567", rtl::varCurrency, "12.3457"},
        {"Boolean from a beginning of True", TFieldType::ftBoolean, 0, "t", rtl::varBoolean, "True"},
        {"Boolean from a beginning of False", TFieldType::ftBoolean, 0, "FAL", rtl::varBoolean, "False"},
        {"date drops the time", TFieldType::ftDate, 0, rtl::Variant::date(noon31Jan2024), rtl::varDate, "31/01/2024"},
        {"date from text", TFieldType::ftDate, 0, "29/02/2024", rtl::varDate, "29/02/2024"},
        {"time drops the date", TFieldType::ftTime, 0, rtl::Variant::date(noon31Jan2024), rtl::varDate, "12:00:00"},
        {"date-time", TFieldType::ftDateTime, 0, rtl::Variant::date(noon31Jan2024), rtl::varDate, "31/01/2024 12:00:00"},
        {"empty text is null for numbers", TFieldType::ftInteger, 0, "", rtl::varNull, ""},
        {"empty text is text for text", TFieldType::ftString, 0, "", rtl::varUString, ""},
        {"empty variant is null", TFieldType::ftString, 0, rtl::Variant(), rtl::varNull, ""},
    };
    for (const Assignment &c : cases) {
        TField *f = field(c.type, c.size);
        f->setValue(c.given);
        // The type is checked apart from the text, because "300" reads the same from a 16-bit and
        // a 32-bit value.
        EXPECT_EQ(f->Value().type(), c.storedType) << c.name;
        EXPECT_EQ(f->AsString(), QString::fromUtf8(c.text)) << c.name;
    }
}

// A value the field type cannot take, with the whole message expected for it.
struct Refusal {
    TFieldType type;
    rtl::Variant given;
    const char *error;
};

TEST_F(FieldTest, ImpossibleValuesAreRefused)
{
    const Refusal cases[] = {
        {TFieldType::ftSmallint, int32_t(70000),
         "70000 no es un valor válido para el campo 'F'. El rango permitido es de -32768 a 32767"},
        {TFieldType::ftWord, int32_t(-1), "-1 no es un valor válido para el campo 'F'. El rango permitido es de 0 a 65535"},
        {TFieldType::ftInteger, "12abc", "'12abc' no es un valor entero válido para el campo 'F'"},
        {TFieldType::ftInteger, "12 ", "'12 ' no es un valor entero válido para el campo 'F'"},
        {TFieldType::ftFloat, "1,5", "'1,5' no es un valor de coma flotante válido para el campo 'F'"},
        {TFieldType::ftBoolean, "si", "'si' no es un valor lógico válido para el campo 'F'"},
        {TFieldType::ftDate, "30/02/2024", "'30/02/2024' no es una fecha válida para el campo 'F'"},
        {TFieldType::ftTime, "25:00", "'25:00' no es una hora válida para el campo 'F'"},
        {TFieldType::ftDateTime, "ayer", "'ayer' no es una fecha y hora válida para el campo 'F'"},
    };
    for (const Refusal &c : cases) {
        TField *f = field(c.type);
        EXPECT_EQ(errorOf<rtl::EDatabaseError>([&] { f->setValue(c.given); }), c.error);
        EXPECT_TRUE(f->IsNull()) << "a refused value leaves the field as it was";
    }
}

TEST_F(FieldTest, MessagesNameTheDisplayLabel)
{
    // Once a label is set, the message quotes it in place of the field name "F".
    TField *f = field(TFieldType::ftInteger);
    f->setDisplayLabel("Número de registros");
    EXPECT_EQ(errorOf([&] { f->setAsString("x"); }), "'x' no es un valor entero válido para el campo 'Número de registros'");
}

TEST_F(FieldTest, NullReadsAsNothing)
{
    // Nothing is written after the append, so the field is null. The readers return zero, false or
    // empty text instead of raising, even across types, such as a Boolean read as a date.
    for (TFieldType type : {TFieldType::ftInteger, TFieldType::ftString, TFieldType::ftDateTime, TFieldType::ftBoolean}) {
        TField *f = field(type);
        EXPECT_TRUE(f->IsNull());
        EXPECT_EQ(f->AsString(), "");
        EXPECT_EQ(f->AsInteger(), 0);
        EXPECT_EQ(f->AsLargeInt(), 0);
        EXPECT_EQ(f->AsFloat(), 0.0);
        EXPECT_EQ(f->AsDateTime(), 0.0);
        EXPECT_FALSE(f->AsBoolean());
    }
}

TEST_F(FieldTest, TextFieldsReadAsOtherTypes)
{
    // A size of 20 leaves room for the longest text below, the ten characters of the date, so
    // nothing is cut.
    TField *f = field(TFieldType::ftString, 20);
    f->setAsString("0057");
    EXPECT_EQ(f->AsInteger(), 57);
    EXPECT_EQ(f->AsFloat(), 57.0);
    f->setAsString("31/01/2024");
    EXPECT_EQ(f->AsDateTime(), rtl::EncodeDate(2024, 1, 31));
    // Reading text as a Boolean takes "Sí" as true, although a Boolean field refuses "si" when it
    // is written.
    f->setAsString("Sí");
    EXPECT_TRUE(f->AsBoolean());
    f->setAsString("No");
    EXPECT_FALSE(f->AsBoolean());
    f->setAsString("abc");
    // The expected message is taken from StrToInt itself, so the field has to fail exactly as the
    // plain conversion does.
    EXPECT_EQ(errorOf<rtl::EConvertError>([&] { f->AsInteger(); }),
              errorOf<rtl::EConvertError>([] { rtl::StrToInt("abc"); }));
}

TEST_F(FieldTest, TypedSettersAndGetters)
{
    TField *f = field(TFieldType::ftFloat);
    f->setAsInteger(7);
    EXPECT_EQ(f->AsFloat(), 7.0);
    f->setAsFloat(2.5);
    // 2.5 is a tie and reads as the even 2, the same rounding as when a float is stored in an
    // integer field.
    EXPECT_EQ(f->AsInteger(), 2);
    // A quarter of a day is exact in binary, so the value can be compared for equality.
    f->setAsDateTime(45000.25);
    EXPECT_EQ(f->AsDateTime(), 45000.25);
    f->Clear();
    EXPECT_TRUE(f->IsNull());

    // This rebuilds the dataset, so `f` is not used from here on.
    TField *b = field(TFieldType::ftBlob);
    // The length is given because the first byte is zero, where a length found by scanning would
    // stop at once. Ten takes in the nine written bytes and the literal's closing zero.
    const QByteArray bytes("\x00\x01\xff\x80 logo", 10);
    b->setAsBytes(bytes);
    EXPECT_EQ(b->AsBytes(), bytes);
}

} // namespace
