// The XML data packet: the exact text written, round trips of every field type, packets written
// elsewhere, and the errors of malformed ones.

#include "testutil.h"

#include "platform/db/datapacket.h"
#include "platform/db/datapacket_p.h"
#include "platform/rtl/datetime.h"

#include <limits>

using namespace dbtest;
using db::FieldDef;
using db::PacketData;
using db::readDataPacket;
using db::writeDataPacket;

namespace {

constexpr double MSecsPerDay = 86400000.0;

rtl::Variant text(const char *utf8)
{
    return rtl::Variant(QString::fromUtf8(utf8));
}
rtl::Variant date(int y, int m, int d, int64_t msec = 0)
{
    return rtl::Variant::date(rtl::EncodeDate(y, m, d) + msec / MSecsPerDay);
}

// Compares two packets field by field and cell by cell. The size checks are ASSERTs because the
// loops index `got` with the bounds of `want`; a mismatch leaves this helper only, not the test
// that called it. Cells are compared with isIdentical and the message prints the variant types,
// since two values can read the same as text and differ in type.
void expectSamePacket(const PacketData &got, const PacketData &want)
{
    ASSERT_EQ(got.fields.size(), want.fields.size());
    for (int i = 0; i < want.fields.size(); ++i) {
        const FieldDef &g = got.fields[i], &w = want.fields[i];
        EXPECT_EQ(g.name, w.name) << i;
        EXPECT_EQ(g.type, w.type) << w.name.toStdString();
        EXPECT_EQ(g.size, w.size) << w.name.toStdString();
        EXPECT_EQ(g.required, w.required) << w.name.toStdString();
        EXPECT_EQ(g.displayLabel, w.displayLabel) << w.name.toStdString();
        EXPECT_EQ(g.precision, w.precision) << w.name.toStdString();
    }
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (int r = 0; r < want.rows.size(); ++r)
        for (int c = 0; c < want.fields.size(); ++c)
            EXPECT_TRUE(got.rows[r][c].isIdentical(want.rows[r][c]))
                << "row " << r << ", field " << want.fields[c].name.toStdString() << ": got "
                << rtl::VarToStr(got.rows[r][c]).toStdString() << " (type " << got.rows[r][c].type() << "), want "
                << rtl::VarToStr(want.rows[r][c]).toStdString() << " (type " << want.rows[r][c].type() << ")";
}

TEST(DataPacketTest, WritesThePlatformsFormat)
{
    PacketData p;
    p.fields = {def("COD_EMPL", TFieldType::ftFloat, 0, true, "Identificación"),
                def("NOM_EMPL", TFieldType::ftString, 25),
                def("FEC_IENC", TFieldType::ftDateTime),
                def("FEC_PROC", TFieldType::ftDate),
                def("HORA", TFieldType::ftTime),
                def("TXT_ERRO", TFieldType::ftMemo),
                def("NOMBRE", TFieldType::ftWideString, 10),
                def("SALARIO", TFieldType::ftCurrency),
                def("VALOR", TFieldType::ftBCD, 2),
                def("ACTIVO", TFieldType::ftBoolean),
                def("COD_EMPR", TFieldType::ftSmallint),
                def("NRO", TFieldType::ftAutoInc)};
    p.fields[8].precision = 15;
    p.rows = {{rtl::Variant(79123456.0), text("José Pérez"), date(2024, 1, 15, 30600000), date(2024, 1, 31),
               rtl::Variant::date(0.5), text("Línea ñ"), text("wide"), rtl::Variant(1500000.5),
               rtl::Variant(rtl::Currency{123450}), rtl::Variant(true), rtl::Variant(int16_t(1)), rtl::Variant(int32_t(7))},
              QVector<rtl::Variant>(12, rtl::Variant::Null())};
    EXPECT_EQ(writeDataPacket(p).toStdString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
              "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
              "<FIELD attrname=\"COD_EMPL\" fieldtype=\"r8\" required=\"true\" DISPLAYLABEL=\"Identificación\"/>"
              "<FIELD attrname=\"NOM_EMPL\" fieldtype=\"string\" WIDTH=\"25\"/>"
              "<FIELD attrname=\"FEC_IENC\" fieldtype=\"dateTime\"/>"
              "<FIELD attrname=\"FEC_PROC\" fieldtype=\"date\"/>"
              "<FIELD attrname=\"HORA\" fieldtype=\"time\"/>"
              "<FIELD attrname=\"TXT_ERRO\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
              "<FIELD attrname=\"NOMBRE\" fieldtype=\"string.uni\" WIDTH=\"20\"/>"
              "<FIELD attrname=\"SALARIO\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>"
              "<FIELD attrname=\"VALOR\" fieldtype=\"fixed\" WIDTH=\"15\" DECIMALS=\"2\"/>"
              "<FIELD attrname=\"ACTIVO\" fieldtype=\"boolean\"/>"
              "<FIELD attrname=\"COD_EMPR\" fieldtype=\"i2\"/>"
              "<FIELD attrname=\"NRO\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
              "</FIELDS><PARAMS/></METADATA><ROWDATA>"
              "<ROW COD_EMPL=\"79123456\" NOM_EMPL=\"José Pérez\" FEC_IENC=\"20240115T08:30:00000\" FEC_PROC=\"20240131\""
              " HORA=\"12:00:00000\" TXT_ERRO=\"TMOtbmVhIMOx\" NOMBRE=\"wide\" SALARIO=\"1500000.5\" VALOR=\"12.345\""
              " ACTIVO=\"TRUE\" COD_EMPR=\"1\" NRO=\"7\"/>"
              "<ROW/></ROWDATA></DATAPACKET>\n");
}

// One field of every type, and rows of ordinary values, of nulls and of the extremes.
PacketData everyType()
{
    PacketData p;
    p.fields = {def("S", TFieldType::ftString, 20, true, "Texto"),
                def("W", TFieldType::ftWideString, 10),
                def("FC", TFieldType::ftFixedChar, 8),
                def("FW", TFieldType::ftFixedWideChar, 4),
                def("I1", TFieldType::ftShortint),
                def("U1", TFieldType::ftByte),
                def("I2", TFieldType::ftSmallint),
                def("U2", TFieldType::ftWord),
                def("I4", TFieldType::ftInteger),
                def("AI", TFieldType::ftAutoInc),
                def("U4", TFieldType::ftLongWord),
                def("I8", TFieldType::ftLargeint),
                def("B", TFieldType::ftBoolean),
                def("F", TFieldType::ftFloat),
                def("C", TFieldType::ftCurrency),
                def("R4", TFieldType::ftSingle),
                def("N", TFieldType::ftBCD, 4),
                def("D", TFieldType::ftDate),
                def("T", TFieldType::ftTime),
                def("DT", TFieldType::ftDateTime),
                def("M", TFieldType::ftMemo),
                def("WM", TFieldType::ftWideMemo),
                def("BL", TFieldType::ftBlob),
                def("G", TFieldType::ftGraphic)};
    p.fields[16].precision = 19;
    QByteArray allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes.append(char(b));
    using L = std::numeric_limits<int64_t>;
    p.rows = {
        {text("Año Ñandú, señor"),
         text("Ω ünïcode"),
         text("ADMIN   "),
         text("ü"),
         int8_t(-128),
         uint8_t(255),
         int16_t(-32768),
         uint16_t(65535),
         std::numeric_limits<int32_t>::min(),
         int32_t(1),
         uint32_t(4294967295u),
         int64_t(L::min()),
         true,
         -3.25e-7,
         1234.5678,
         0.1f,
         rtl::Currency{123456},
         date(2024, 2, 29),
         rtl::Variant::date(86399999 / MSecsPerDay),
         rtl::Variant::date(-1.25),
         text("Línea 1\r\nLínea 2 <ñ> & \"ü\""),
         text("中文 ✓ 😀"),
         db::blobToVariant(allBytes),
         db::blobToVariant(QByteArray("\x89PNG\r\n\x1a\n", 8))},
        QVector<rtl::Variant>(24, rtl::Variant::Null()),
        {text(""),
         text(""),
         text(""),
         text(""),
         int8_t(127),
         uint8_t(0),
         int16_t(32767),
         uint16_t(0),
         std::numeric_limits<int32_t>::max(),
         int32_t(-1),
         uint32_t(0),
         int64_t(L::max()),
         false,
         std::numeric_limits<double>::max(),
         -0.5,
         -3.4028235e38f,
         rtl::Currency{L::min()},
         date(1, 1, 1),
         rtl::Variant::date(0.0),
         date(9999, 12, 31, 86399999),
         text(""),
         text(""),
         db::blobToVariant(QByteArray()),
         db::blobToVariant(QByteArray())},
    };
    return p;
}

TEST(DataPacketTest, EveryFieldTypeRoundTrips)
{
    const PacketData p = everyType();
    // Writing and reading back must restore the field definitions as well as the values, down to
    // the exact variant type of each cell.
    expectSamePacket(readDataPacket(writeDataPacket(p)), p);
}

TEST(DataPacketTest, RoundTripIgnoresTheLocale)
{
    // Swaps the separators: with a comma as decimal separator and a point for thousands, a writer
    // or reader that used the current settings would garble the numbers.
    rtl::TFormatSettings comma = rtl::TFormatSettings::invariant();
    comma.DecimalSeparator = u',';
    comma.ThousandSeparator = u'.';
    // The settings hold for the scope of this object, so it has to outlive both the writing and
    // the reading below.
    rtl::ScopedFormatSettings settings(comma);
    const PacketData p = everyType();
    const QByteArray xml = writeDataPacket(p);
    EXPECT_TRUE(xml.contains("F=\"-3.25e-07\"")) << xml.toStdString();
    expectSamePacket(readDataPacket(xml), p);
}

TEST(DataPacketTest, TextIsEscapedAndComesBackExactly)
{
    PacketData p;
    p.fields = {def("T", TFieldType::ftString)};
    // Each text has something XML would alter if written raw: markup characters, outer blanks,
    // line ends and tabs (which a parser turns into blanks inside an attribute), comment and CDATA
    // marks, and an "&amp;" that is plain text and must not be resolved once too often.
    const char *texts[] = {"<b>1042</b>  Código \"duplicado\" & 'otro'", "  blancos  ", "línea\r\nsegunda\tcolumna",
                           "]]> --> <!--", "&amp; no es una entidad"};
    for (const char *t : texts)
        p.rows.append({text(t)});
    const QByteArray xml = writeDataPacket(p);
    expectSamePacket(readDataPacket(xml), p);
    EXPECT_FALSE(xml.contains("<b>")) << xml.toStdString();
}

TEST(DataPacketTest, CharactersXmlCannotCarryBecomeReplacementCharacters)
{
    PacketData p;
    p.fields = {def("T", TFieldType::ftString)};
    // U+0001 is not allowed in XML 1.0, and 0xD800 is half of a surrogate pair with no partner.
    // Each becomes one U+FFFD, so the letters around them keep their places and the row is still
    // written.
    p.rows = {{rtl::Variant(QString("a") + QChar(0x01) + "b" + QChar(0xD800) + "c")}};
    const PacketData back = readDataPacket(writeDataPacket(p));
    EXPECT_EQ(back.rows[0][0].toString(), QString::fromUtf8("a\uFFFDb\uFFFDc"));
}

TEST(DataPacketTest, FieldNamesThatAreNoXmlNames)
{
    PacketData p;
    p.fields = {def("NOM EMPL", TFieldType::ftString), def("2X", TFieldType::ftInteger),
                def("RowState", TFieldType::ftInteger), def("NOM_EMPL", TFieldType::ftString)};
    p.rows = {{text("uno"), int32_t(2), int32_t(3), text("cuatro")}};
    const QByteArray xml = writeDataPacket(p);
    expectSamePacket(readDataPacket(xml), p);
    EXPECT_TRUE(xml.contains("<FIELD attrname=\"NOM_EMPL_2\" fieldname=\"NOM EMPL\"")) << xml.toStdString();
}

TEST(DataPacketTest, ValuesAreConvertedToTheFieldsType)
{
    PacketData p;
    p.fields = {def("I", TFieldType::ftInteger), def("S", TFieldType::ftString, 3), def("D", TFieldType::ftDate)};
    // Each value is of another kind than its field, or too large for it. The text "12" becomes the
    // integer 12, the integer 123456 becomes text cut to 3 characters, "123", and the date
    // 45322.75 loses its time and becomes 45322.
    p.rows = {{text("12"), rtl::Variant(int32_t(123456)), rtl::Variant::date(45322.75)}};
    const PacketData back = readDataPacket(writeDataPacket(p));
    EXPECT_TRUE(back.rows[0][0].isIdentical(rtl::Variant(int32_t(12))));
    EXPECT_TRUE(back.rows[0][1].isIdentical(text("123")));
    EXPECT_TRUE(back.rows[0][2].isIdentical(rtl::Variant::date(45322)));
}

// One refused write: the field, the value put in it, and the whole message expected, which names
// the field.
struct WriteRefusal {
    FieldDef field;
    rtl::Variant value;
    const char *error;
};

TEST(DataPacketTest, WriterRefusesWhatAPacketCannotHold)
{
    const WriteRefusal cases[] = {
        {def("X", TFieldType::ftUnknown), int32_t(1), "El campo 'X' no tiene un tipo que un paquete de datos pueda llevar"},
        {def("X", TFieldType::ftSmallint), int32_t(70000),
         "70000 no es un valor válido para el campo 'X'. El rango permitido es de -32768 a 32767"},
        {def("X", TFieldType::ftInteger), "doce", "'doce' no es un valor entero válido para el campo 'X'"},
        {def("X", TFieldType::ftFloat), std::numeric_limits<double>::quiet_NaN(),
         "El valor del campo 'X' no es un número finito"},
    };
    for (const WriteRefusal &c : cases) {
        PacketData p;
        p.fields = {c.field};
        p.rows = {{c.value}};
        EXPECT_EQ(errorOf<rtl::EDatabaseError>([&] { writeDataPacket(p); }), c.error);
    }
}

TEST(DataPacketTest, ReadsAPacketAsThePlatformWritesIt)
{
    // Windows code page, no encoding declared, indented, with the provider's PARAMS.
    const QByteArray xml = QByteArray(
        "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
        "<DATAPACKET Version=\"2.0\">\r\n"
        "  <METADATA>\r\n"
        "    <FIELDS>\r\n"
        "      <FIELD attrname=\"COD_EMPL\" fieldtype=\"r8\" required=\"true\"/>\r\n"
        "      <FIELD attrname=\"NOM_EMPL\" fieldtype=\"string\" WIDTH=\"25\"/>\r\n"
        "      <FIELD attrname=\"SALARIO\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>\r\n"
        "      <FIELD attrname=\"FEC_IENC\" fieldtype=\"dateTime\"/>\r\n"
        "      <FIELD attrname=\"TEX_EROR\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" WIDTH=\"1\"/>\r\n"
        "      <FIELD attrname=\"COD_EMPR\" fieldtype=\"i2\"/>\r\n"
        "    </FIELDS>\r\n"
        "    <PARAMS DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1\" LCID=\"3082\"/>\r\n"
        "  </METADATA>\r\n"
        "  <ROWDATA>\r\n"
        "    <ROW COD_EMPL=\"79123456\" NOM_EMPL=\"JOS\xc9 P\xc9REZ\" SALARIO=\"1500000.5\" "
        "FEC_IENC=\"20240115T08:30:00000\""
        " TEX_EROR=\"0WFuZPogLSA=\" COD_EMPR=\"1\"/>\r\n"
        "    <ROW COD_EMPL=\"80\" NOM_EMPL=\"ANA\"/>\r\n"
        "  </ROWDATA>\r\n"
        "</DATAPACKET>\r\n");
    PacketData want;
    want.fields = {def("COD_EMPL", TFieldType::ftFloat, 0, true), def("NOM_EMPL", TFieldType::ftString, 25),
                   def("SALARIO", TFieldType::ftCurrency),        def("FEC_IENC", TFieldType::ftDateTime),
                   def("TEX_EROR", TFieldType::ftMemo, 1),        def("COD_EMPR", TFieldType::ftSmallint)};
    const rtl::Variant null = rtl::Variant::Null();
    want.rows = {{79123456.0, text("JOSÉ PÉREZ"), 1500000.5, date(2024, 1, 15, 30600000), text("Ñandú - "), int16_t(1)},
                 {80.0, text("ANA"), null, null, null, null}};
    expectSamePacket(readDataPacket(xml), want);
}

TEST(DataPacketTest, ReadsTheLowerCaseAttributesOfOtherWriters)
{
    // The attributes also come in another order, with width and subtype ahead of attrname, so a
    // reader must collect a FIELD's attributes before it decides on the type. "datetime" is
    // accepted without its capital, and a dateTime holding just "20000101" means midnight of that
    // day.
    const QByteArray xml = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                           "<FIELD width=\"10\" attrname=\"S\" fieldname=\"S\" fieldtype=\"string\"/>"
                           "<FIELD subtype=\"Money\" attrname=\"C\" fieldtype=\"r8\"/>"
                           "<FIELD attrname=\"DT\" fieldtype=\"datetime\"/>"
                           "</FIELDS></METADATA><ROWDATA><ROW S=\"x\" C=\"1.5\" DT=\"20000101\"/></ROWDATA></DATAPACKET>";
    PacketData want;
    want.fields = {def("S", TFieldType::ftString, 10), def("C", TFieldType::ftCurrency), def("DT", TFieldType::ftDateTime)};
    want.rows = {{text("x"), 1.5, date(2000, 1, 1)}};
    expectSamePacket(readDataPacket(xml), want);
}

TEST(DataPacketTest, MemoBytesThatAreNoUtf8ReadAsWindows1252)
{
    const QByteArray bytes("\xd1"
                           "and\xfa \x80 \x93"
                           "x\x94",
                           11);
    const QByteArray xml = "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"M\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
                           "</FIELDS></METADATA><ROWDATA><ROW M=\""
                           + bytes.toBase64() + "\"/></ROWDATA></DATAPACKET>";
    EXPECT_EQ(readDataPacket(xml).rows[0][0].toString(), QString::fromUtf8("Ñandú € “x”"));
}

TEST(DataPacketTest, ChangeLogRowsAreMerged)
{
    // A RowState 8 row holds only the changed values of the row before it: K stays 1 and N goes
    // from "uno" to "UNO". The row with state 2 is dropped, the one with state 4 is kept, and a
    // row without RowState is an ordinary one.
    const QByteArray xml = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                           "<FIELD attrname=\"K\" fieldtype=\"i4\"/><FIELD attrname=\"N\" fieldtype=\"string\"/>"
                           "</FIELDS></METADATA><ROWDATA>"
                           "<ROW RowState=\"1\" K=\"1\" N=\"uno\"/><ROW RowState=\"8\" N=\"UNO\"/>"
                           "<ROW RowState=\"2\" K=\"2\" N=\"dos\"/>"
                           "<ROW RowState=\"4\" K=\"3\" N=\"tres\"/>"
                           "<ROW K=\"4\" OTRO=\"ignorado\"/>"
                           "</ROWDATA></DATAPACKET>";
    PacketData want;
    want.fields = {def("K", TFieldType::ftInteger), def("N", TFieldType::ftString)};
    // Five ROW elements therefore give three rows. The last has no N, which reads as null, and its
    // attribute OTRO matches no field and is ignored.
    want.rows = {{int32_t(1), text("UNO")}, {int32_t(3), text("tres")}, {int32_t(4), rtl::Variant::Null()}};
    expectSamePacket(readDataPacket(xml), want);
}

struct Malformed {
    const char *name;
    const char *xml;
    const char *error; // after "Paquete de datos no válido: "
};

// A packet with one field of the given type and one row holding the given value.
std::string oneValue(const char *fieldAttributes, const char *value)
{
    return std::string("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" ") + fieldAttributes
           + "/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW A=\"" + value + "\"/></ROWDATA></DATAPACKET>";
}

TEST(DataPacketTest, MalformedPacketsAreRefusedWithTheirReason)
{
    const std::string cases[][3] = {
        {"empty", "", "el texto está vacío"},
        {"blank", " \r\n ", "el texto está vacío"},
        {"not XML", "hola", "XML mal formado (línea 1, columna 1)"},
        {"cut short", "<DATAPACKET Version=\"2.0\"><METADATA>", "el XML termina antes de tiempo (línea 1, columna 36)"},
        {"crossed tags", "<DATAPACKET><METADATA></DATAPACKET>", "XML mal formado (línea 1, columna 35)"},
        {"content after the root", "<DATAPACKET><METADATA><FIELDS/></METADATA></DATAPACKET><x/>",
         "XML mal formado (línea 1, columna 59)"},
        {"other root", "<FOO/>", "el elemento raíz es 'FOO' y no DATAPACKET"},
        {"no metadata", "<DATAPACKET Version=\"2.0\"/>", "falta la definición de campos (METADATA/FIELDS)"},
        {"rows first", "<DATAPACKET><ROWDATA/><METADATA><FIELDS/></METADATA></DATAPACKET>",
         "ROWDATA aparece antes que METADATA"},
        {"field without attrname",
         "<DATAPACKET><METADATA><FIELDS><FIELD fieldtype=\"i4\"/></FIELDS></METADATA></DATAPACKET>",
         "el campo 1 no tiene attrname"},
        {"field without type", "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\"/></FIELDS></METADATA></DATAPACKET>",
         "el campo 'A' no tiene fieldtype"},
        {"unknown type", oneValue("fieldtype=\"i3\"", "1"), "tipo de campo 'i3' desconocido en el campo 'A'"},
        {"bad width", oneValue("fieldtype=\"string\" WIDTH=\"-1\"", "x"), "ancho '-1' no válido en el campo 'A'"},
        {"bad decimals", oneValue("fieldtype=\"fixed\" DECIMALS=\"dos\"", "1"),
         "decimales 'dos' no válidos en el campo 'A'"},
        {"repeated field",
         "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"a\" fieldtype=\"i4\"/>"
         "</FIELDS></METADATA></DATAPACKET>",
         "campo 'a' repetido"},
        {"16-bit out of range", oneValue("fieldtype=\"i2\"", "70000"),
         "valor '70000' no válido para el campo 'A' (i2) en la fila 1"},
        {"integer with letters", oneValue("fieldtype=\"i4\"", "12x"),
         "valor '12x' no válido para el campo 'A' (i4) en la fila 1"},
        {"integer with blanks", oneValue("fieldtype=\"i4\"", " 12"),
         "valor ' 12' no válido para el campo 'A' (i4) en la fila 1"},
        {"negative word", oneValue("fieldtype=\"ui2\"", "-1"), "valor '-1' no válido para el campo 'A' (ui2) en la fila 1"},
        {"64-bit overflow", oneValue("fieldtype=\"i8\"", "9223372036854775808"),
         "valor '9223372036854775808' no válido para el campo 'A' (i8) en la fila 1"},
        {"Boolean", oneValue("fieldtype=\"boolean\"", "yes"),
         "valor 'yes' no válido para el campo 'A' (boolean) en la fila 1"},
        {"decimal comma", oneValue("fieldtype=\"r8\"", "1,5"), "valor '1,5' no válido para el campo 'A' (r8) en la fila 1"},
        {"not a number", oneValue("fieldtype=\"r8\"", "nan"), "valor 'nan' no válido para el campo 'A' (r8) en la fila 1"},
        {"float overflow", oneValue("fieldtype=\"r8\"", "1e999"),
         "valor '1e999' no válido para el campo 'A' (r8) en la fila 1"},
        {"single overflow", oneValue("fieldtype=\"r4\"", "1e39"),
         "valor '1e39' no válido para el campo 'A' (r4) en la fila 1"},
        {"two points", oneValue("fieldtype=\"fixed\"", "1.2.3"),
         "valor '1.2.3' no válido para el campo 'A' (fixed) en la fila 1"},
        {"currency overflow", oneValue("fieldtype=\"fixed\"", "922337203685477.5808"),
         "valor '922337203685477.5808' no válido para el campo 'A' (fixed) en la fila 1"},
        {"30 February", oneValue("fieldtype=\"date\"", "20240230"),
         "valor '20240230' no válido para el campo 'A' (date) en la fila 1"},
        {"date with dashes", oneValue("fieldtype=\"date\"", "2024-01-31"),
         "valor '2024-01-31' no válido para el campo 'A' (date) en la fila 1"},
        {"year 0", oneValue("fieldtype=\"date\"", "00000101"),
         "valor '00000101' no válido para el campo 'A' (date) en la fila 1"},
        {"hour 25", oneValue("fieldtype=\"dateTime\"", "20240131T25:00:00000"),
         "valor '20240131T25:00:00000' no válido para el campo 'A' (dateTime) en la fila 1"},
        {"short time", oneValue("fieldtype=\"time\"", "12:00"),
         "valor '12:00' no válido para el campo 'A' (time) en la fila 1"},
        {"two digits of milliseconds", oneValue("fieldtype=\"time\"", "12:00:0012"),
         "valor '12:00:0012' no válido para el campo 'A' (time) en la fila 1"},
        {"not base64", oneValue("fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"", "@@@"),
         "valor '@@@' no válido para el campo 'A' (bin.hex) en la fila 1"},
        {"odd wide memo", oneValue("fieldtype=\"bin.hex\" SUBTYPE=\"WideText\"", "QQ=="),
         "valor 'QQ==' no válido para el campo 'A' (bin.hex) en la fila 1"},
        {"long value cut in the message", oneValue("fieldtype=\"i4\"", "12345678901234567890123456789012345678901234567890"),
         "valor '1234567890123456789012345678901234567890…' no válido para el campo 'A' (i4) en la fila 1"},
        {"bad row state",
         "<DATAPACKET><METADATA><FIELDS/></METADATA><ROWDATA><ROW/><ROW RowState=\"x\"/></ROWDATA></DATAPACKET>",
         "RowState 'x' no válido en la fila 2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorOf<rtl::EDatabaseError>([&] { readDataPacket(QByteArray::fromStdString(c[1])); }),
                  "Paquete de datos no válido: " + c[2])
            << c[0];
}

// What a reader makes of a text: the packet written out, or the error.
template <typename Read>
std::string outcome(Read read, const QByteArray &xml)
{
    // Turns either result into one comparable text: names, types and sizes of the fields, then
    // each value with its variant type, or the error message. With that, a reader that fails can
    // be compared with one that succeeds. Exceptions not derived from rtl::Exception are not
    // caught and fail the test.
    try {
        const PacketData p = read(xml);
        std::string out = "ok";
        for (const FieldDef &f : p.fields)
            out += " " + f.name.toStdString() + ":" + std::to_string(int(f.type)) + ":" + std::to_string(f.size);
        for (const auto &row : p.rows)
            for (const rtl::Variant &v : row)
                out += " [" + rtl::VarToStr(v).toStdString() + "|" + std::to_string(v.type()) + "]";
        return out;
    } catch (const rtl::Exception &e) {
        return "error " + e.message().toStdString();
    }
}

TEST(DataPacketTest, FastAndGeneralReadersAgree)
{
    // The fast reader takes the plain shape and hands everything else to QXmlStreamReader; at
    // the edge of that shape both must read the same packet or raise the same error.
    const std::string head = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"string\"/>"
                             "<FIELD attrname=\"B\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>";
    const std::string tail = "</ROWDATA></DATAPACKET>";
    const std::string rows[] = {
        "<ROW A=\"x\r\ny\tz\nw\rv\" B=\"1\"/>",
        "<ROW A='single &apos;quoted&apos;' B = \"2\" />",
        "<ROW A=\"&#65;&#x1F600;&lt;&gt;&amp;&quot;&#10;\"/>",
        "<ROW A=\"\xF0\x9F\x98\x80 \xC3\xB1\"/>",
        "<ROW A=\"&#0;\"/>",
        "<ROW A=\"&#xD800;\"/>",
        "<ROW A=\"&nbsp;\"/>",
        "<ROW A=\"&amp\"/>",
        "<ROW A=\"1\" A=\"2\"/>",
        "<ROW xmlns=\"urn:x\" A=\"1\"/>",
        "<ROW x:A=\"1\"/>",
        "<ROW A=\"\xC0\xAF\"/>",
        "<ROW A=\"\xED\xA0\x80\"/>",
        "<ROW A=\"\xEF\xBF\xBE\"/>",
        "<ROW A=\"\x01\"/>",
        "<ROW A=\"a<b\"/>",
        "<ROW A=\"a>b\"/>",
        "<ROW A=\"1\"B=\"2\"/>",
        "<ROW A=\"1\"></ROW>",
        "<ROW A=\"1\"><X/></ROW>",
        "<!-- comentario --><ROW A=\"1\"/>",
        "texto<ROW A=\"1\"/>",
        "<ROW B=\"x\"/><ROW",
        "<ROW B=\"7\"/><ROWX/>",
        "<ROW\tB=\"7\"\n/>",
    };
    for (const std::string &row : rows) {
        const QByteArray xml = QByteArray::fromStdString(head + row + tail);
        EXPECT_EQ(outcome(readDataPacket, xml), outcome(db::detail::readDataPacketWithQt, xml)) << row;
    }
    const std::string documents[] = {
        "\xEF\xBB\xBF" + head + tail,
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + head + "<ROW A=\"\xD1\"/>" + tail,
        "<?xml version=\"1.0\"?>\n<!DOCTYPE DATAPACKET>" + head + tail,
        "\n  " + head + tail + "\n\n",
        head + tail + "<!-- fin -->",
        head + tail + "x",
        head + "<ROW A=\"caf\xE9\"/>" + tail,
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"></FIELD></FIELDS></METADATA></DATAPACKET>",
        "<DATAPACKET><METADATA><FIELDS/><PARAMS a=\"1\" a=\"2\"/></METADATA></DATAPACKET>",
        "<DATAPACKET><METADATA><FIELDS/></METADATA><METADATA><FIELDS><FIELD attrname=\"A\" "
        "fieldtype=\"i4\"/></FIELDS></METADATA></DATAPACKET>",
        "<DATAPACKET/>",
    };
    for (const std::string &doc : documents) {
        const QByteArray xml = QByteArray::fromStdString(doc);
        EXPECT_EQ(outcome(readDataPacket, xml), outcome(db::detail::readDataPacketWithQt, xml)) << doc;
    }
    // Line ends and tabs in an attribute are blanks; references keep what they name.
    const QByteArray normalised = QByteArray::fromStdString(head + rows[0] + rows[2] + tail);
    EXPECT_EQ(readDataPacket(normalised).rows[0][0].toString(), "x y z w v");
    EXPECT_EQ(readDataPacket(normalised).rows[1][0].toString(), QString::fromUtf8("A😀<>&\"\n"));
}

TEST(DataPacketTest, TextLongerThanItsWidthIsCut)
{
    const QByteArray xml = QByteArray::fromStdString(oneValue("fieldtype=\"string\" WIDTH=\"4\"", "Bogotá"));
    // A text over its declared width is shortened to it and not refused, the same as when writing:
    // WIDTH 4 leaves "Bogo".
    EXPECT_EQ(readDataPacket(xml).rows[0][0].toString(), "Bogo");
}

TEST(DataPacketTest, UnknownPartsAreSkipped)
{
    const QByteArray xml =
        "<?xml version=\"1.0\"?><!-- comentario --><DATAPACKET Version=\"2.0\"><EXTRA><X/></EXTRA>"
        "<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\" NUEVO=\"1\"><PARAM Name=\"x\"/></FIELD>"
        "<OTRO/></FIELDS><PARAMS LCID=\"3082\"/><MAS/></METADATA>"
        "<ROWDATA><ROW A=\"1\"><HIJO/></ROW>texto<NOROW/><ROW A=\"2\"/></ROWDATA></DATAPACKET><!-- fin -->";
    PacketData want;
    want.fields = {def("A", TFieldType::ftInteger)};
    want.rows = {{int32_t(1)}, {int32_t(2)}};
    expectSamePacket(readDataPacket(xml), want);
}

TEST(DataPacketTest, RowsMayNotOutgrowThePacket)
{
    // A thousand fields and rows without values: each ROW of six bytes would take a thousand cells.
    QByteArray xml = "<DATAPACKET><METADATA><FIELDS>";
    for (int i = 0; i < 1000; ++i)
        xml += "<FIELD attrname=\"F" + QByteArray::number(i) + "\" fieldtype=\"i4\"/>";
    xml += "</FIELDS></METADATA><ROWDATA>";
    const QByteArray row = "<ROW/>";
    xml += row.repeated(2000);
    xml += "</ROWDATA></DATAPACKET>";
    // The budget is 16 cells per byte of packet plus 262,144; a row costs its fields plus one.
    const qint64 firstRefused = (qint64(xml.size()) * 16 + 262144) / 1001 + 1;
    ASSERT_LT(firstRefused, 2000);
    EXPECT_EQ(errorOf<rtl::EDatabaseError>([&] { readDataPacket(xml); }),
              "Paquete de datos no válido: demasiadas filas para el tamaño del paquete (fila " + std::to_string(firstRefused)
                  + ")");
}

} // namespace

namespace {

// `everyType()`'s rows repeated `times` times, row numbers in the text field to tell them apart.
PacketData manyRows(int times)
{
    PacketData p = everyType();
    // Keeps the three rows aside, because p.rows is cleared and filled again from them.
    const QVector<QVector<rtl::Variant>> base = p.rows;
    p.rows.clear();
    for (int i = 0; i < times; ++i)
        for (QVector<rtl::Variant> row : base) {
            // The rows are numbered from 0 by the count reached so far, so the text is unique and
            // gives the position. It replaces field S, and "fila 119" is well within its 20
            // characters. `row` is a copy, which leaves `base` unchanged for the next round.
            row[0] = rtl::Variant(QStringLiteral("fila %1").arg(p.rows.size()));
            p.rows.append(row);
        }
    return p;
}

} // namespace

TEST(DataPacketPiecesTest, PiecesAreWholePacketsWithinTheirSizeHoldingEveryRowInOrder)
{
    const PacketData p = manyRows(40); // 120 rows
    const QByteArray whole = writeDataPacket(p);
    const struct {
        const char *name;
        qsizetype limit;
    } cases[] = {{"no limit", 0},
                 {"a few rows a piece", 4000},
                 {"about a tenth", whole.size() / 10},
                 {"more than the whole", whole.size() * 2}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        db::DataPacketWriter writer(p.fields, t.limit);
        QList<QByteArray> pieces;
        for (const QVector<rtl::Variant> &row : p.rows)
            if (std::optional<QByteArray> full = writer.addRow(row))
                pieces.append(*full);
        pieces.append(writer.finish());
        db::PacketAssembler assembler;
        for (const QByteArray &piece : pieces) {
            if (t.limit > 0) {
                EXPECT_LE(piece.size(), t.limit);
            }
            const PacketData part = readDataPacket(piece); // each piece reads on its own
            EXPECT_GT(part.rows.size(), 0);
            assembler.add(piece);
        }
        EXPECT_EQ(assembler.pieces(), pieces.size());
        if (t.limit == 0 || t.limit > whole.size()) {
            ASSERT_EQ(pieces.size(), 1);
            EXPECT_EQ(pieces[0], whole); // one piece: the packet as writeDataPacket writes it
        } else {
            EXPECT_GE(pieces.size(), whole.size() / t.limit);
        }
        expectSamePacket(assembler.take(), p);
    }
}

// Every limit over a run of consecutive values, so that a piece a few bytes too long (the footer
// or a row's end left out of the reckoning) shows at one of them; and the writer's row count
// beside what each piece really holds.
TEST(DataPacketPiecesTest, NoPieceExceedsItsLimitWhateverTheLimitAndEachCountsItsRows)
{
    const PacketData p = manyRows(4);
    const qsizetype header = writeDataPacket(manyRows(0)).size();
    qsizetype widest = 0;
    for (const QVector<rtl::Variant> &row : p.rows) {
        PacketData one = manyRows(0);
        one.rows = {row};
        widest = std::max(widest, writeDataPacket(one).size() - header);
    }
    // From the smallest limit every row fits in, one row a piece, up past two rows a piece.
    for (qsizetype limit = header + widest; limit <= header + 2 * widest + 40; ++limit) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        db::DataPacketWriter writer(p.fields, limit);
        QList<QByteArray> pieces;
        QList<int> counted;
        for (const QVector<rtl::Variant> &row : p.rows) {
            const int before = writer.rowCount();
            if (std::optional<QByteArray> full = writer.addRow(row)) {
                pieces.append(*full);
                counted.append(before);
                EXPECT_EQ(writer.rowCount(), 1); // the row that did not fit starts the next piece
            } else {
                EXPECT_EQ(writer.rowCount(), before + 1);
            }
            EXPECT_LE(writer.size(), limit);
        }
        counted.append(writer.rowCount());
        pieces.append(writer.finish());
        db::PacketAssembler assembler;
        for (int k = 0; k < pieces.size(); ++k) {
            EXPECT_LE(pieces[k].size(), limit) << "piece " << k + 1;
            EXPECT_EQ(readDataPacket(pieces[k]).rows.size(), counted[k]) << "piece " << k + 1;
            assembler.add(pieces[k]);
        }
        expectSamePacket(assembler.take(), p);
        if (HasFailure())
            break; // the first limit that fails says enough
    }
}

TEST(DataPacketPiecesTest, AnEmptyAnswerIsOnePacketWithTheFields)
{
    // Zero repetitions leave the field definitions and no rows.
    const PacketData p = manyRows(0);
    db::DataPacketWriter writer(p.fields, 4096);
    EXPECT_EQ(writer.rowCount(), 0);
    // With no row added, finish() still returns a packet, and the same one writeDataPacket gives,
    // so the receiver learns the fields of an empty answer.
    const QByteArray only = writer.finish();
    EXPECT_EQ(only, writeDataPacket(p));
    db::PacketAssembler assembler;
    assembler.add(only);
    const PacketData got = assembler.take();
    EXPECT_EQ(got.fields.size(), p.fields.size());
    EXPECT_EQ(got.rows.size(), 0);
}

TEST(DataPacketPiecesTest, ARowTooLargeForAPieceOrAValueOfTheWrongKindIsRefused)
{
    PacketData p;
    p.fields = {def("TXT", TFieldType::ftString), def("N", TFieldType::ftInteger)};
    db::DataPacketWriter writer(p.fields, 400);
    EXPECT_FALSE(writer.addRow({text("corta"), int32_t(1)}));
    EXPECT_EQ(errorOf([&] {
                  writer.addRow({rtl::Variant(QString(500, QLatin1Char('x'))), int32_t(2)});
              }),
              "La fila 2 no cabe en un paquete de 400 bytes");
    EXPECT_EQ(errorOf([&] {
                  writer.addRow({text("otra"), text("abc")});
              }),
              "'abc' no es un valor entero válido para el campo 'N'");
    // A refused row leaves the rows before it as they were.
    const PacketData got = readDataPacket(writer.finish());
    ASSERT_EQ(got.rows.size(), 1);
    EXPECT_EQ(got.rows[0][0].toString(), QStringLiteral("corta"));
}

// The memory a writer holds, as whoever bounds it sees it: every growth is asked first, none takes
// more than the piece size and a row's worth (16 KiB) beyond it, a finished piece holds no more than
// that either, and the next piece takes nothing until it has a row. Without a limit the room
// doubles, and never holds much more than twice what was written.
TEST(DataPacketPiecesTest, APieceTakesLittleMoreMemoryThanItsSizeAndEveryGrowthIsAskedFirst)
{
    const PacketData p = manyRows(400);
    const qsizetype whole = writeDataPacket(p).size();
    constexpr qsizetype RowRoom = 16 * 1024;
    for (const qsizetype limit : {qsizetype(0), qsizetype(4096), qsizetype(40'000), whole / 3, whole + 1}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const qsizetype most = limit > 0 ? limit + RowRoom : 2 * whole + 4096;
        db::DataPacketWriter writer(p.fields, limit);
        qsizetype asked = 0;
        writer.setGrowthCheck([&](qsizetype bytes) {
            EXPECT_GT(bytes, writer.capacity());
            asked = bytes;
        });
        int pieces = 0;
        for (const QVector<rtl::Variant> &row : p.rows) {
            if (std::optional<QByteArray> full = writer.addRow(row)) {
                ++pieces;
                EXPECT_LE(full->capacity(), most);
                EXPECT_EQ(writer.capacity(), 0);
            } else {
                EXPECT_EQ(writer.capacity(), asked);
                EXPECT_LE(writer.size(), writer.capacity());
            }
            EXPECT_LE(writer.capacity(), most);
        }
        const QByteArray last = writer.finish();
        EXPECT_LE(last.capacity(), most);
        EXPECT_EQ(pieces > 0, limit > 0 && limit < whole);
        if (HasFailure())
            break;
    }
}

TEST(DataPacketPiecesTest, AGrowthRefusedRefusesItsRowAndLeavesThePacketAsItWas)
{
    const PacketData p = manyRows(40);
    db::DataPacketWriter writer(p.fields);
    qsizetype allowed = 16 * 1024;
    writer.setGrowthCheck([&](qsizetype bytes) {
        if (bytes > allowed)
            throw rtl::EDatabaseError(QStringLiteral("sin memoria para respuestas"));
    });
    int added = 0;
    EXPECT_EQ(errorOf([&] {
                  for (const QVector<rtl::Variant> &row : p.rows) {
                      writer.addRow(row);
                      ++added;
                  }
              }),
              "sin memoria para respuestas");
    ASSERT_GT(added, 0);
    ASSERT_LT(added, p.rows.size());
    EXPECT_LE(writer.capacity(), allowed);
    allowed = std::numeric_limits<qsizetype>::max();
    PacketData first = p;
    first.rows.resize(added);
    expectSamePacket(readDataPacket(writer.finish()), first);
}

TEST(DataPacketPiecesTest, APieceThatDoesNotMatchTheFirstIsRefusedByNumber)
{
    PacketData a;
    a.fields = {def("COD_EMPL", TFieldType::ftFloat, 0, true), def("NOM_EMPL", TFieldType::ftString, 25)};
    a.rows = {{1.0, text("Ana")}};
    // Each variant is a copy of `a` with one difference in its fields, so a case fails for that
    // reason alone.
    PacketData otherSize = a;
    otherSize.fields[1].size = 30;
    PacketData otherName = a;
    otherName.fields[1].name = QStringLiteral("APE_EMPL");
    PacketData fewer = a;
    fewer.fields.removeLast();
    // The row is shortened along with the fields, so that this packet is valid on its own and is
    // refused only for not matching the first.
    fewer.rows = {{2.0}};
    const struct {
        const char *name;
        QByteArray second;
        std::string error;
    } cases[] = {
        {"field of another size", writeDataPacket(otherSize),
         "Paquete de datos no válido: la parte 2 de la respuesta no tiene los mismos campos que la primera"},
        {"field of another name", writeDataPacket(otherName),
         "Paquete de datos no válido: la parte 2 de la respuesta no tiene los mismos campos que la primera"},
        {"one field fewer", writeDataPacket(fewer),
         "Paquete de datos no válido: la parte 2 de la respuesta no tiene los mismos campos que la primera"},
        {"cut short", writeDataPacket(a).left(120),
         "Parte 2 de la respuesta: Paquete de datos no válido: el XML termina antes de tiempo (línea 1, columna 120)"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        // A new assembler for each case makes the tested packet part 2, the number in the
        // messages. The first part sets the fields the later ones must have.
        db::PacketAssembler assembler;
        assembler.add(writeDataPacket(a));
        // A part that reads but does not match gets the message about its fields; one that cannot
        // be read keeps the reader's own message, with the part number in front. Cutting at 120
        // bytes gives column 120.
        EXPECT_EQ(errorOf([&] { assembler.add(t.second); }), t.error);
    }
    db::PacketAssembler none;
    // Taking the result without any part is an error, unlike an answer with no rows, which
    // consists of one part.
    EXPECT_EQ(errorOf([&] { none.take(); }), "Paquete de datos no válido: la respuesta no trae ninguna parte");
}

namespace {

// The rows of `pieces` as a store holds them, beside what the assembler's rows hold.
void expectStoreHoldsTheRows(const QList<QByteArray> &pieces)
{
    db::PacketAssembler rows, store(db::PacketAssembler::Keep::Store);
    for (const QByteArray &piece : pieces) {
        rows.add(piece);
        store.add(piece);
        EXPECT_EQ(store.rows(), rows.rows());
    }
    const PacketData want = rows.take();
    const db::StoredPacket got = store.takeStored();
    ASSERT_EQ(got.fields.size(), want.fields.size());
    PacketData asRows;
    asRows.fields = got.fields;
    for (int r = 0; r < got.records.size(); ++r)
        asRows.rows.append(got.records.record(r));
    expectSamePacket(asRows, want);
}

} // namespace

TEST(DataPacketPiecesTest, PiecesReadIntoAStoreHoldWhatTheirRowsHold)
{
    const PacketData p = manyRows(40);
    db::DataPacketWriter writer(p.fields, 4000);
    QList<QByteArray> pieces;
    for (const QVector<rtl::Variant> &row : p.rows)
        if (std::optional<QByteArray> full = writer.addRow(row))
            pieces.append(*full);
    pieces.append(writer.finish());
    ASSERT_GE(pieces.size(), 4);

    const QByteArray head = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                            "<FIELD attrname=\"K\" fieldtype=\"i4\"/><FIELD attrname=\"N\" fieldtype=\"string\"/>"
                            "</FIELDS></METADATA><ROWDATA>";
    const QByteArray head3 = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                             "<FIELD attrname=\"K\" fieldtype=\"i4\"/><FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"3\"/>"
                             "</FIELDS></METADATA><ROWDATA>";
    const struct {
        const char *name;
        QList<QByteArray> pieces;
    } cases[] = {
        {"pieces of the writer", pieces},
        // The fast reader gives up at the comment after two rows: the general reader reads the
        // piece again, and its first rows are not kept twice.
        {"a piece read again by the general reader",
         {head + "<ROW K=\"1\" N=\"uno\"/></ROWDATA></DATAPACKET>",
          head + "<ROW K=\"2\" N=\"dos\"/><ROW K=\"3\"/><!-- aparte --><ROW K=\"4\" N=\"cuatro\"/></ROWDATA></DATAPACKET>"}},
        // Not UTF-8 and no encoding declared: read once more as Windows-1252.
        {"a piece in the Windows code page",
         {head + "<ROW K=\"1\" N=\"uno\"/></ROWDATA></DATAPACKET>",
          head
              + "<ROW K=\"2\" N=\"N\xfa\xf1"
                "ez\"/><ROW K=\"3\" N=\"tres\"/></ROWDATA></DATAPACKET>"}},
        {"a change log in the second piece",
         {head + "<ROW K=\"1\" N=\"uno\"/></ROWDATA></DATAPACKET>",
          head
              + "<ROW RowState=\"8\" N=\"UNO\"/><ROW RowState=\"4\" K=\"2\" N=\"dos\"/><ROW RowState=\"8\" N=\"DOS\"/>"
                "<ROW RowState=\"2\" K=\"3\"/></ROWDATA></DATAPACKET>"}},
        // Texts cut to their WIDTH (in UTF-16 units), empty ones, and a change log that cuts too.
        {"texts past their width",
         {head3 + "<ROW K=\"1\" N=\"abcdef\"/><ROW K=\"2\" N=\"\"/><ROW K=\"3\" N=\"\xc3\xb1\xf0\x9f\x98\x80x\"/>"
                  "<ROW K=\"4\" N=\"a&amp;&lt;&#10;b\"/>"
                  "<ROW K=\"9\" N=\"ab\xf0\x9f\x98\x80\"/></ROWDATA></DATAPACKET>", // a pair cut in two
          head3 + "<ROW K=\"5\" N=\"uno\"/><ROW RowState=\"8\" N=\"UNO largo\"/><ROW K=\"6\" N=\"x\"/>"
                  "<ROW RowState=\"8\" K=\"7\"/></ROWDATA></DATAPACKET>"}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        expectStoreHoldsTheRows(t.pieces);
    }
}

TEST(DataPacketPiecesTest, APieceThatDoesNotMatchTheFirstIsRefusedAlsoWhenReadIntoAStore)
{
    PacketData a;
    a.fields = {def("COD_EMPL", TFieldType::ftFloat, 0, true), def("NOM_EMPL", TFieldType::ftString, 25)};
    a.rows = {{1.0, text("Ana")}};
    PacketData otherSize = a;
    otherSize.fields[1].size = 30;
    PacketData fewer = a;
    fewer.fields.removeLast();
    fewer.rows = {{2.0}};
    const struct {
        const char *name;
        QByteArray second;
        std::string error;
    } cases[] = {
        {"field of another size", writeDataPacket(otherSize),
         "Paquete de datos no válido: la parte 2 de la respuesta no tiene los mismos campos que la primera"},
        {"one field fewer", writeDataPacket(fewer),
         "Paquete de datos no válido: la parte 2 de la respuesta no tiene los mismos campos que la primera"},
        {"cut short", writeDataPacket(a).left(120),
         "Parte 2 de la respuesta: Paquete de datos no válido: el XML termina antes de tiempo (línea 1, columna 120)"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        db::PacketAssembler assembler(db::PacketAssembler::Keep::Store);
        assembler.add(writeDataPacket(a));
        EXPECT_EQ(errorOf([&] { assembler.add(t.second); }), t.error);
        EXPECT_EQ(assembler.rows(), 1); // nothing of the refused piece went into the store
    }
    db::PacketAssembler none(db::PacketAssembler::Keep::Store);
    EXPECT_EQ(errorOf([&] { none.takeStored(); }), "Paquete de datos no válido: la respuesta no trae ninguna parte");
}

// Texts handed to the writer as UTF-8 are written byte for byte as the same texts as QStrings:
// escapes, characters XML cannot carry, widths counted in UTF-16 units, texts past their width,
// UTF-8 given for fields that are no plain text (refused as the same QString is), pieces cut alike.
TEST(DataPacketPiecesTest, TextsGivenAsUtf8AreWrittenAsTheSameTextsAsStrings)
{
    const QVector<FieldDef> fields = {def("NOM", TFieldType::ftString, 6), def("FIJO", TFieldType::ftFixedChar, 0),
                                      def("ANCHO", TFieldType::ftWideString, 3), def("NUM", TFieldType::ftInteger),
                                      def("MEMO", TFieldType::ftMemo)};
    const QByteArray texts[] = {
        "Peña",
        "",
        "a&b<c>d\"e'f",
        "tab\tnl\ncr\r",
        "\x01 ctl \x1f",
        QByteArray("nul\0x", 5),
        "\xEF\xBF\xBE \xEF\xBF\xBF",     // U+FFFE, U+FFFF
        "\xEF\xBF\xBD \xEF\xA4\x80",     // U+FFFD, U+F900: other characters led by 0xEF
        "\xF0\x9F\x98\x80 \xE2\x82\xAC", // outside the BMP, and the euro sign
        "ñññññññ",                       // 14 bytes: past NOM's width of 6 only in units
        "ñññ",                           // 6 bytes, 3 units: within every width
        "😀😀",                          // 8 bytes, 4 units: past ANCHO's 3
    };
    // NUM (an integer) is null but in rows of its own, which give it a text as a variant and as UTF-8.
    const QByteArray numbers[] = {"12", "x", ""};
    const qsizetype empty = db::DataPacketWriter(fields).finish().size();
    qsizetype whole = 0; // the packet's size without a limit, the first pass
    for (int pass = 0; pass < 2; ++pass) {
        const qsizetype limit = pass == 0 ? 0 : empty + (whole - empty) / 3;
        SCOPED_TRACE("limit " + std::to_string(limit));
        db::DataPacketWriter asStrings(fields, limit), asUtf8(fields, limit);
        QList<QByteArray> want, got;
        int refused = 0;
        const auto add = [&](const QVector<rtl::Variant> &asText, const QVector<rtl::Variant> &rest,
                             const QVector<QByteArrayView> &utf8) {
            std::optional<QByteArray> wantFull, gotFull;
            const std::string wantError = errorOf([&] { wantFull = asStrings.addRow(asText); });
            EXPECT_EQ(errorOf([&] { gotFull = asUtf8.addRow(rest, utf8.constData()); }), wantError);
            refused += wantError == "<no error>" ? 0 : 1;
            if (wantFull)
                want.append(*wantFull);
            if (gotFull)
                got.append(*gotFull);
        };
        for (int i = 0; i < int(std::size(texts)); ++i) {
            SCOPED_TRACE(texts[i].toStdString());
            // MEMO takes the text as a variant in even rows, as UTF-8 in odd ones.
            const rtl::Variant value(QString::fromUtf8(texts[i]));
            QVector<rtl::Variant> asText(fields.size(), value), rest(fields.size(), rtl::Variant::Null());
            QVector<QByteArrayView> utf8(fields.size(), QByteArrayView(texts[i]));
            asText[3] = rtl::Variant::Null();
            utf8[3] = QByteArrayView();
            if (i % 2 == 0) {
                utf8[4] = QByteArrayView();
                rest[4] = value;
            }
            add(asText, rest, utf8);
        }
        for (const QByteArray &number : numbers)
            for (const bool asUtf8Text : {false, true}) {
                SCOPED_TRACE("NUM " + number.toStdString());
                const rtl::Variant value(QString::fromUtf8(number));
                QVector<rtl::Variant> asText(fields.size(), rtl::Variant::Null()), rest = asText;
                QVector<QByteArrayView> utf8(fields.size());
                asText[3] = value;
                if (asUtf8Text)
                    utf8[3] = QByteArrayView(number);
                else
                    rest[3] = value;
                add(asText, rest, utf8);
            }
        want.append(asStrings.finish());
        got.append(asUtf8.finish());
        ASSERT_EQ(got.size(), want.size());
        for (int i = 0; i < want.size(); ++i)
            EXPECT_EQ(got[i], want[i]) << "piece " << i;
        EXPECT_EQ(refused, 2); // "x" in NUM, either way
        if (limit) {
            EXPECT_GE(want.size(), 3);
        } else {
            whole = want[0].size();
        }
    }
}
