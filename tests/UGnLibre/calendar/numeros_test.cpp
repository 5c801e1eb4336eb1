// Rounding rules, range intersection, value tests and fixed-width text.

#include "gnlibre_fixture.h"

#include "platform/rtl/formatsettings.h"
#include "platform/rtl/formatters.h"
#include "platform/rtl/variant.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using rtl::Variant;

// Settings pinned for every test: '.' decimals, ',' thousands, day/month/year with '/'.
rtl::TFormatSettings puntoDecimal()
{
    rtl::TFormatSettings fs = rtl::TFormatSettings::invariant();
    fs.DecimalSeparator = u'.';
    fs.ThousandSeparator = u',';
    fs.DateSeparator = u'/';
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    return fs;
}

rtl::TFormatSettings comaDecimal()
{
    rtl::TFormatSettings fs = puntoDecimal();
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    return fs;
}

class NumerosTest : public GnLibreTest {
protected:
    rtl::ScopedFormatSettings settings{puntoDecimal()};
};

// Results built as r x unit may sit an ulp or two away from the decimal literal (10^-2 is not exact,
// an unchanged quotient passes through a double); a wrong rounding is off by a whole unit of the
// last place, far beyond this tolerance.
::testing::AssertionResult mismoValor(long double obtenido, long double esperado)
{
    if (std::fabs(obtenido - esperado) <= 1e-15L * std::fmax(1.0L, std::fabs(esperado)))
        return ::testing::AssertionSuccess();
    char texto[96];
    std::snprintf(texto, sizeof texto, "got %.21Lg, expected %.21Lg", obtenido, esperado);
    return ::testing::AssertionFailure() << texto;
}

TEST_F(NumerosTest, IntersecRangNum)
{
    struct Row {
        const char *name;
        Variant izq1, der1, izq2, der2;
        bool vacia;
        Variant inferior, superior;
    };
    const Row rows[] = {
        {"overlap", 1, 10, 5, 20, false, 5, 10},
        {"touching at one point", 1, 10, 10, 20, false, 10, 10},
        {"disjoint", 1, 10, 11, 20, true, {}, {}},
        {"first inside the second", 5, 8, 1, 20, false, 5, 8},
        {"second inside the first", 1, 20, 5, 8, false, 5, 8},
        {"fractional bounds", 0.5, 2.5, 1.25, 3.0, false, 1.25, 2.5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const TArrayVar r = lib.IntersecRangNum(row.izq1, row.der1, row.izq2, row.der2);
        if (row.vacia) {
            EXPECT_TRUE(r[0].isNull());
            EXPECT_TRUE(r[1].isNull());
        } else {
            EXPECT_TRUE(r[0] == row.inferior);
            EXPECT_TRUE(r[1] == row.superior);
        }
    }
}

TEST_F(NumerosTest, IntersecRangNumTakesTheSecondRangesBoundOnTiesWithItsType)
{
    const TArrayVar r = lib.IntersecRangNum(int32_t(5), int32_t(10), 5.0, 10.0);
    EXPECT_EQ(r[0].type(), rtl::varDouble);
    EXPECT_EQ(r[1].type(), rtl::varDouble);

    const TArrayVar s = lib.IntersecRangNum(int16_t(6), 9.5, int32_t(5), int32_t(10));
    EXPECT_EQ(s[0].type(), rtl::varSmallint);
    EXPECT_EQ(s[1].type(), rtl::varDouble);
}

TEST_F(NumerosTest, RedondearFloat)
{
    struct Row {
        const char *name;
        long double numero;
        int16_t potencia;
        long double esperado;
    };
    const Row rows[] = {
        {"hundreds, below half", 234.5L, 2, 200},
        {"hundreds, exactly half goes up", 250, 2, 300},
        {"hundredths", 3.14159L, -2, 3.14L},
        {"units, half goes up", 1.5L, 0, 2},
        {"thousands", 1499, 3, 1000},
        {"negative hundreds are cut", -250, 2, -200},
        {"negative hundredths are cut", -3.14159L, -2, -3.14L},
        {"negative half unit is cut to zero", -0.5L, 0, 0},
        // 10^-2 is the extended value nearest 0.01, so 2.675 / 0.01 reaches the half.
        {"a binary half hundredth", 2.675L, -2, 2.68L},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(mismoValor(lib.RedondearFloat(row.numero, row.potencia), row.esperado));
    }
}

TEST_F(NumerosTest, RedondearValor)
{
    struct Row {
        const char *name;
        long double numero;
        int32_t unidad;
        TTipoRedondeo tipo;
        long double esperado;
    };
    const Row rows[] = {
        {"normal, below half", 234, 100, trNormal, 200},
        {"normal, half goes up", 250, 100, trNormal, 300},
        {"up", 201, 100, trPorArriba, 300},
        {"down", 299, 100, trPorAbajo, 200},
        {"up, already whole", 200, 100, trPorArriba, 200},
        {"down to a unit", 234.5L, 1, trPorAbajo, 234},
        {"normal to a unit", 234.5L, 1, trNormal, 235},
        {"negative, normal: unchanged", -250, 100, trNormal, -250},
        {"negative, up: unchanged", -201, 100, trPorArriba, -201},
        {"negative, down: unchanged", -299, 100, trPorAbajo, -299},
        {"negative unit: unchanged", 250, -100, trNormal, 250},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(mismoValor(lib.RedondearValor(row.numero, row.unidad, row.tipo), row.esperado));
    }
}

TEST_F(NumerosTest, RedondearValorByZeroRaisesTheDivisionError)
{
    for (const long double numero : {250.0L, 0.0L, -3.5L}) {
        SCOPED_TRACE(double(numero));
        EXPECT_TRUE(raisesWith<rtl::EZeroDivide>([&] { lib.RedondearValor(numero, 0, trNormal); },
                                                 QStringLiteral("Floating point division by zero")));
    }
}

TEST_F(NumerosTest, RedondearVenez)
{
    // Results are whole hundredths divided by 100, the same value as the decimal literal.
    struct Row {
        const char *name;
        long double numero;
        long double esperado;
    };
    const Row rows[] = {
        {"below 0.45 of a hundredth is cut", 1.2344L, 1.23L},
        {"above it goes up", 1.2346L, 1.24L},
        {"0.49 goes up where half-up rounding would cut", 1.2349L, 1.24L},
        {"0.9 goes up", 1.239L, 1.24L},
        {"small rest cut", 10.004L, 10.0L},
        {"0.46 goes up", 10.0046L, 10.01L},
        {"already hundredths", 7.5L, 7.5L},
        {"a half hundredth goes up", 2.675L, 2.68L},
        {"hundredths carry into the units", 0.9949L, 1.0L},
        {"negative values are cut at the hundredths", -1.2349L, -1.23L},
        {"negative whole hundredths stay", -7.5L, -7.5L},
        // Step 4 adds the integer part of twice the fraction: -1 for an exact negative half.
        {"a negative half hundredth goes down", -2.675L, -2.68L},
        // As an extended value the rest is 0.45000000000000001 of a hundredth, held as a double;
        // times 10 in extended precision that is above the tie, and it rounds to 5. Formed in double
        // precision it would be exactly 4.5, and ties to even would give 4 and 1.23.
        {"0.45 of a hundredth, extended value", 1.2345L, 1.24L},
        {"0.45 of a thousandth below the cent", 0.0045L, 0.01L},
        // The double nearest 1.2345 lies below it: 0.4499999999999 of a hundredth.
        {"0.45 of a hundredth, double value", static_cast<long double>(1.2345), 1.23L},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lib.RedondearVenez(row.numero), row.esperado);
    }
}

TEST_F(NumerosTest, EsNumero)
{
    struct Row {
        const char *name;
        Variant valor;
        bool decimalComa;
        bool numero;
    };
    const Row rows[] = {
        {"integer", int32_t(12), false, true},
        {"double", 12.5, false, true},
        {"Boolean", true, false, true},
        {"date", Variant::date(42865.5), false, true},
        {"empty", Variant(), false, true},
        {"numeric text, decimal point", "12.5", false, true},
        {"numeric text, decimal comma", "12,5", true, true},
        {"two decimal points", "1.2.3", false, false},
        {"null", Variant::Null(), false, false},
        {"letters", "abc", false, false},
        {"empty text", "", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        rtl::ScopedFormatSettings locale(row.decimalComa ? comaDecimal() : puntoDecimal());
        EXPECT_EQ(lib.EsNumero(row.valor), row.numero);
    }
}

TEST_F(NumerosTest, EsFecha)
{
    struct Row {
        const char *name;
        Variant valor;
        bool esFecha;
    };
    const Row rows[] = {
        {"day/month/year text", "31/12/2017", true},
        {"month/day/year text", "12/31/2017", false},
        {"letters", "abc", false},
        {"a date", Variant::date(42865.0), true},
        {"a day count", int32_t(42865), true},
        {"null", Variant::Null(), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lib.EsFecha(row.valor), row.esFecha);
    }
}

TEST_F(NumerosTest, FormatFloatDef)
{
    struct Row {
        const char *name;
        Variant valor;
        bool decimalComa;
        const char *texto;
    };
    const Row rows[] = {
        {"a number", 12.5, false, "12.50"},
        {"numeric text", "12.5", false, "12.50"},
        {"text falls back to the default", "abc", false, "7.00"},
        {"null falls back to the default", Variant::Null(), false, "7.00"},
        {"default with a decimal comma", "abc", true, "7,00"},
        {"numeric text with a decimal comma", "12,5", true, "12,50"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        rtl::ScopedFormatSettings locale(row.decimalComa ? comaDecimal() : puntoDecimal());
        EXPECT_EQ(lib.FormatFloatDef(QStringLiteral("0.00"), row.valor, 7), QString::fromUtf8(row.texto));
    }
    // A text just below a half reads as the double nearest to it, which is the half itself.
    rtl::ScopedFormatSettings locale(puntoDecimal());
    EXPECT_EQ(lib.FormatFloatDef(QStringLiteral("0"), Variant(QStringLiteral("0.49999999999999999")), 7),
              QStringLiteral("1"));
}

TEST_F(NumerosTest, FStFormatearFlotanteAlwaysWritesADecimalPoint)
{
    struct Row {
        long double numero;
        const char *texto;
    };
    const Row rows[] = {{234.5L, "234.5"}, {0.1L, "0.1"}, {-0.25L, "-0.25"}, {42, "42"}};
    for (const bool coma : {false, true}) {
        rtl::ScopedFormatSettings locale(coma ? comaDecimal() : puntoDecimal());
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.texto) + (coma ? " with decimal comma" : " with decimal point"));
            EXPECT_EQ(lib.FStFormatearFlotante(row.numero), QString::fromUtf8(row.texto));
        }
    }
}

TEST_F(NumerosTest, CorregirLongitud)
{
    struct Row {
        const char *name;
        int16_t longitud;
        const char *cadena;
        char16_t truncamiento, relleno, justificacion;
        const char *esperado;
    };
    const Row rows[] = {
        {"right-justified with zeros", 5, "42", u'D', u'0', u'D', "00042"},
        {"left-justified with blanks", 5, "42", u'D', u' ', u'I', "42   "},
        {"cut on the right", 3, "ABCDE", u'D', u'0', u'D', "ABC"},
        {"cut on the left", 3, "ABCDE", u'I', u'0', u'D', "CDE"},
        {"unknown justification", 5, "42", u'D', u'0', u'X', ""},
        {"unknown truncation", 3, "ABCDE", u'X', u'0', u'D', ""},
        {"lower-case letters are unknown", 5, "42", u'd', u'0', u'd', ""},
        {"same length needs no letters", 2, "42", u'X', u'0', u'X', "42"},
        {"empty text padded", 3, "", u'D', u'*', u'D', "***"},
        {"zero length", 0, "42", u'D', u'0', u'D', ""},
        {"negative length", -1, "42", u'I', u'0', u'D', ""},
        {"lengths count characters", 2, "ÁÉÍ", u'D', u'0', u'D', "ÁÉ"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lib.CorregirLongitud(row.longitud, QString::fromUtf8(row.cadena), row.truncamiento, row.relleno,
                                       row.justificacion),
                  QString::fromUtf8(row.esperado));
    }
}

TEST_F(NumerosTest, FormatearFechaLowerCasesThePattern)
{
    const rtl::TDateTime nochevieja = momento(fecha(2017, 12, 31), 15, 30);
    EXPECT_EQ(lib.FormatearFecha(nochevieja, QStringLiteral("DD/MM/YYYY")), QStringLiteral("31/12/2017"));
    EXPECT_EQ(lib.FormatearFecha(nochevieja, QStringLiteral("YYYYMMDD")), QStringLiteral("20171231"));
    EXPECT_EQ(lib.FormatearFecha(nochevieja, QStringLiteral("HH:NN AM/PM")), QStringLiteral("03:30 pm"));

    rtl::TFormatSettings guion = puntoDecimal();
    guion.DateSeparator = u'-';
    rtl::ScopedFormatSettings locale(guion);
    EXPECT_EQ(lib.FormatearFecha(nochevieja, QStringLiteral("DD/MM/YYYY")), QStringLiteral("31-12-2017"));
}

TEST_F(NumerosTest, FormatearFloatKeepsTheDigitsThePatternShows)
{
    EXPECT_TRUE(mismoValor(lib.FormatearFloat(QStringLiteral("0.00"), 2.675L), 2.68L));
    EXPECT_TRUE(mismoValor(lib.FormatearFloat(QStringLiteral("0.00"), 0.125L), 0.13L));
    EXPECT_TRUE(mismoValor(lib.FormatearFloat(QStringLiteral("0"), -2.5L), -3));
    EXPECT_TRUE(mismoValor(lib.FormatearFloat(QStringLiteral("0.0"), 1234.56L), 1234.6L));

    rtl::ScopedFormatSettings locale(comaDecimal());
    EXPECT_TRUE(mismoValor(lib.FormatearFloat(QStringLiteral("0.00"), 3.14159L), 3.14L));
}

TEST_F(NumerosTest, FormatearFloatRefusesTextThatDoesNotReadBack)
{
    EXPECT_TRUE(raisesWith<rtl::EConvertError>([&] { lib.FormatearFloat(QStringLiteral("#,##0.00"), 1234.5L); },
                                               QStringLiteral("\"1,234.50\" is an invalid float")));
}

TEST_F(NumerosTest, FormatearNumero)
{
    struct Row {
        const char *name;
        long double numero;
        const char *separador;
        int16_t decimales;
        const char *texto;
    };
    const Row rows[] = {
        {"two decimals", 234.56L, ".", 2, "234.56"},
        {"implied decimal point", 234.56L, "", 2, "23456"},
        {"decimal comma, zero tenth", 234.05L, ",", 2, "234,05"},
        {"padded decimals", 234.5L, ".", 2, "234.50"},
        {"rounding carries into the units", 1.999L, ".", 2, "2.00"},
        {"negative", -12.3L, ".", 2, "-12.30"},
        {"whole number, three decimals", 7, ".", 3, "7.000"},
        {"no grouping", 1234567.891L, ".", 2, "1234567.89"},
        // Exact binary ties: half away from zero, where ties to even would give 0.12, 2 and -2.
        {"a tie at the hundredths goes up", 0.125L, ".", 2, "0.13"},
        {"a tie at the units goes up", 2.5L, ".", 0, "3."},
        {"a negative tie goes down", -2.5L, "", 0, "-3"},
        {"a tie above an even digit goes up", 0.625L, ".", 2, "0.63"},
        {"no decimals ends with the separator", 234.5L, ".", 0, "235."},
        {"rounding to zero drops the sign", -0.001L, ".", 2, "0.00"},
        {"a longer separator", 3.5L, " , ", 1, "3 , 5"},
        {"negative decimals count as none", 234.5L, ".", -2, "235."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lib.FormatearNumero(row.numero, QString::fromUtf8(row.separador), row.decimales),
                  QString::fromUtf8(row.texto));
    }
}

// FormatearNumero as its definition reads, built from the runtime's formatter: v is the number
// written with "0.00.." and read back; then v's integer part, the separator, and its decimals as a
// whole number zero-padded to length.
QString formatearNumeroPorDefinicion(const TGnLibreCalendario &lib, long double numero, int16_t decimales)
{
    const rtl::TFormatSettings fs = puntoDecimal();
    const QString patron = decimales > 0 ? QStringLiteral("0.") + QString(decimales, u'0') : QStringLiteral("0");
    const long double v = rtl::StrToFloat(rtl::FormatFloat(patron, numero, fs), fs);
    const long double absoluto = std::fabs(v);
    const long double entero = std::trunc(absoluto);
    QString texto = rtl::FormatFloat(QStringLiteral("0"), entero, fs);
    if (v < 0)
        texto.prepend(u'-');
    texto += u'.';
    if (decimales > 0) {
        const QString digitos = rtl::FormatFloat(QStringLiteral("0"), (absoluto - entero) * std::pow(10.0L, decimales), fs);
        texto += lib.CorregirLongitud(decimales, digitos, u'D', u'0', u'D');
    }
    return texto;
}

TEST_F(NumerosTest, FormatearNumeroAgreesWithTheNumberFormatterEverywhere)
{
    struct Caso {
        long double numero;
        int16_t decimales;
    };
    std::vector<Caso> casos;
    for (int k = -6000; k <= 6000; ++k) {
        casos.push_back({k / 1000.0L, 2});                       // every tenth one a half cent
        casos.push_back({k / 8.0L, int16_t((k & 3))});           // exact binary ties
        casos.push_back({std::nextafter(k / 1000.0L, 1e9L), 2}); // just beside the half cents
        casos.push_back({std::nextafter(k / 1000.0L, -1e9L), 2});
    }
    uint64_t semilla = 42;
    for (int i = 0; i < 6000; ++i) {
        semilla = semilla * 6364136223846793005ull + 1442695040888963407ull;
        const long double numero = std::ldexp(static_cast<long double>(semilla >> 11), -int(semilla % 60)) - 1e6L;
        casos.push_back({numero, int16_t(semilla % 7)});
    }
    casos.push_back({123456789012.345L, 2}); // close to the formatter's digits
    casos.push_back({1e17L, 2});             // beyond them

    int fallos = 0;
    for (const Caso &caso : casos) {
        const QString obtenido = lib.FormatearNumero(caso.numero, QStringLiteral("."), caso.decimales);
        const QString esperado = formatearNumeroPorDefinicion(lib, caso.numero, caso.decimales);
        if (obtenido != esperado && ++fallos <= 10) {
            char numero[64];
            std::snprintf(numero, sizeof numero, "%.21Lg", caso.numero);
            ADD_FAILURE() << numero << " with " << caso.decimales << " decimals: " << obtenido.toStdString()
                          << ", by definition " << esperado.toStdString();
        }
    }
    EXPECT_EQ(fallos, 0);
}

TEST_F(NumerosTest, FormatearNumeroIgnoresTheLocalesSeparators)
{
    rtl::ScopedFormatSettings locale(comaDecimal());
    EXPECT_EQ(lib.FormatearNumero(1234.5L, QStringLiteral("."), 2), QStringLiteral("1234.50"));
}

} // namespace
