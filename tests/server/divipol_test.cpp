// DiviPol: names of a country, department, municipality and locality from their codes.

#include "testdb.h"

using namespace servertest;

TEST_P(ServiceTest, DiviPolNamesEachLevelOrSaysItDoesNotExist)
{
    loginDemo();
    const struct {
        const char *name;
        QVector<rtl::Variant> codes;
        QStringList names;
    } cases[] = {
        {"Bogotá down to a locality",
         {int16_t(169), int16_t(11), int16_t(1), int16_t(2)},
         {"COLOMBIA", "BOGOTÁ D.C.", "BOGOTÁ D.C.", "CHAPINERO"}},
        {"locality 0 names nothing",
         {int16_t(169), int16_t(5), int16_t(1), uint8_t(0)},
         {"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", ""}},
        {"a locality that does not exist",
         {int16_t(169), int16_t(5), int16_t(1), int16_t(99)},
         {"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", "NO EXISTE"}},
        {"department 8 of Spain, not of Colombia",
         {int16_t(245), int16_t(8), int16_t(19)},
         {"ESPAÑA", "BARCELONA", "BARCELONA"}},
        {"a department under another country", {int16_t(245), int16_t(76)}, {"ESPAÑA", "NO EXISTE"}},
        {"country 0 and the zeros the client sends for nulls",
         {uint8_t(0), uint8_t(0), uint8_t(0)},
         {"NO EXISTE", "NO EXISTE", "NO EXISTE"}},
        {"codes as texts of digits", {rtl::Variant("169"), rtl::Variant("76")}, {"COLOMBIA", "VALLE DEL CAUCA"}},
        {"the country alone", {int32_t(239)}, {"ECUADOR"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QVector<rtl::Variant> args{rtl::Variant::array(c.codes), rtl::Variant::array({}), rtl::Variant(QString())};
        const rtl::Variant result = service->call(session, "DiviPol", args);
        EXPECT_EQ(result.toInt(), 0);
        EXPECT_EQ(rtl::VarToStr(args[2]), "");
        QStringList names;
        for (int i = 0; i < args[1].arrayCount(); ++i)
            names << args[1][i].toString();
        QStringList wanted;
        for (const QString &n : c.names)
            wanted << QString::fromUtf8(n.toUtf8());
        EXPECT_EQ(names, wanted);
    }
}

TEST_P(ServiceTest, DiviPolAnswersACodeThatIsNoNumberThroughItsResult)
{
    loginDemo();
    // Text is accepted when it holds digits, as "169" above, but "once" is a word. The message
    // counts the codes from 1, so the item at index 1 is "valor 2".
    QVector<rtl::Variant> args{rtl::Variant::arrayOf({169, "once"}), rtl::Variant::array({}), rtl::Variant(QString())};
    EXPECT_EQ(service->call(session, "DiviPol", args).toInt(), 1);
    EXPECT_EQ(rtl::VarToStr(args[2]), "El valor 2 de DiviPol debe ser un código entero.");
    // The valid country before it gets no name either.
    EXPECT_EQ(args[1].arrayCount(), 0);
}
