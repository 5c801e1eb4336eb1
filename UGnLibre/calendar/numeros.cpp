// Rounding rules, value tests and fixed-width text of TDtmGnLibre.
//
// Arithmetic is long double, the platform's 80-bit extended type, wherever the platform computes in
// extended; Int and Frac are truncation toward zero (Frac keeps the sign), as on the platform.

#include "UGnLibre/calendar/gnlibrecalendario.h"

#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdlib>

namespace {

// 10^exponent as the platform's IntPower computes it: binary powering in extended precision, and
// for a negative exponent the reciprocal of the positive power. Every power up to 10^27 is exact,
// so 10^-2 is the extended value nearest 0.01. (Free Pascal's IntPower takes the reciprocal of the
// base first, which makes 10^-2 an ulp off and, for instance, rounds 2.675 to 2.67.)
long double potenciaDiez(int exponent)
{
    unsigned restante = unsigned(std::abs(exponent));
    long double potencia = 1;
    long double base = 10;
    while (restante != 0) {
        if (restante & 1u)
            potencia *= base;
        restante >>= 1;
        if (restante != 0)
            base *= base;
    }
    return exponent < 0 ? 1 / potencia : potencia;
}

// Number settings of the flat-file formatter: '.' as the decimal point, whatever the user's locale;
// FormatearNumero puts its own separator in.
const rtl::TFormatSettings &puntoDecimal()
{
    static const rtl::TFormatSettings settings = [] {
        rtl::TFormatSettings fs = rtl::TFormatSettings::invariant();
        fs.DecimalSeparator = u'.';
        fs.ThousandSeparator = u',';
        return fs;
    }();
    return settings;
}

QString patronDecimales(int decimales)
{
    QString patron = QStringLiteral("0");
    if (decimales > 0)
        patron += u'.' + QString(decimales, u'0');
    return patron;
}

// FormatearNumero step by step through the runtime's number formatter: round with the pattern
// "0.00..", read that back, write the integer part and the decimals as whole numbers. Taken for
// values too large for the other two ways (15 digits or more, or more than 15 decimals).
QString formatearNumeroPorPasos(long double numero, const QString &separador, int decimales)
{
    const rtl::TFormatSettings &fs = puntoDecimal();
    const long double v = rtl::StrToFloat(rtl::FormatFloat(patronDecimales(decimales), numero, fs), fs);

    // Signed only when v itself is below zero: -0.001 rounds to -0 and is written "0.00".
    const long double absoluto = std::fabs(v);
    const long double entero = std::trunc(absoluto);
    QString texto = rtl::FormatFloat(QStringLiteral("0"), entero, fs);
    if (v < 0)
        texto.prepend(u'-');
    texto += separador;
    if (decimales > 0) {
        QString digitos = rtl::FormatFloat(QStringLiteral("0"), (absoluto - entero) * potenciaDiez(decimales), fs);
        // Zero-padded in front to exactly `decimales` digits (CorregirLongitud(n, digits, D, 0, D)).
        if (digitos.size() < decimales)
            digitos.prepend(QString(decimales - digitos.size(), u'0'));
        else
            digitos.truncate(decimales);
        texto += digitos;
    }
    return texto;
}

// The same text from one call of the formatter: below 10^15 its "-I.FF" holds exactly the integer
// digits and decimals the steps would write again, and only its sign needs the steps' rule.
QString formatearNumeroPorPatron(long double numero, const QString &separador, int decimales)
{
    const QString fijo = rtl::FormatFloat(patronDecimales(decimales), numero, puntoDecimal());
    QStringView digitos(fijo);
    const bool negativo = digitos.startsWith(u'-');
    if (negativo)
        digitos = digitos.mid(1);
    const qsizetype punto = digitos.indexOf(u'.');
    const QStringView enteros = punto < 0 ? digitos : digitos.left(punto);
    const QStringView fraccion = punto < 0 ? QStringView() : digitos.mid(punto + 1);
    const bool cero = std::all_of(digitos.begin(), digitos.end(), [](QChar c) { return c == u'0' || c == u'.'; });

    QString texto;
    texto.reserve(fijo.size() + separador.size());
    if (negativo && !cero)
        texto += u'-';
    texto += enteros;
    texto += separador;
    texto += fraccion;
    return texto;
}

constexpr uint64_t kPotenciasDiez[16] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
};

// The number formatter rounds the digits it prints: 17 significant ones, rounded from 21 exact
// ones, which lie within 1.1e-16 of the value relative to it. A scaled value n = |x| x 10^d further
// than that from a half therefore rounds, half away from zero, to the same integer whether from
// the printed digits or from the binary value; only the ties (0.125, 2.5) and the near-ties whose
// printed digits are a tie (2.675, 1.005) need the formatter's own digits.
bool cercaDeMedio(long double n, long double distanciaAlEntero)
{
    return 0.5L - distanciaAlEntero <= n * 3e-16L;
}

} // namespace

TArrayVar TGnLibreCalendario::IntersecRangNum(const rtl::Variant &pVrRango1Izq, const rtl::Variant &pVrRango1Der,
                                              const rtl::Variant &pVrRango2Izq, const rtl::Variant &pVrRango2Der) const
{
    const rtl::Variant &inferior = pVrRango1Izq > pVrRango2Izq ? pVrRango1Izq : pVrRango2Izq;
    const rtl::Variant &superior = pVrRango1Der < pVrRango2Der ? pVrRango1Der : pVrRango2Der;
    if (inferior <= superior)
        return {inferior, superior};
    return {rtl::Variant::Null(), rtl::Variant::Null()};
}

long double TGnLibreCalendario::FormatearFloat(const QString &pStFormato, long double pExNumero) const
{
    return rtl::StrToFloat(rtl::FormatFloat(pStFormato, pExNumero));
}

long double TGnLibreCalendario::RedondearFloat(long double pExNumero, int16_t pSmPotenciaDiez) const
{
    const long double unidad = potenciaDiez(pSmPotenciaDiez);
    const long double cociente = pExNumero / unidad;
    const long double entero = std::trunc(cociente);
    // The fraction of a negative quotient is negative, so negative values are always cut.
    const long double redondeado = cociente - entero >= 0.5L ? entero + 1 : entero;
    return redondeado * unidad;
}

long double TGnLibreCalendario::RedondearValor(long double pNumeroARedondear, int32_t pNumeroDeRedondeo,
                                               TTipoRedondeo pTipoRedondeo) const
{
    // The platform raises on the floating division itself (0/0 included, which the x87 reports as
    // an invalid operation): one error for every unit of zero.
    if (pNumeroDeRedondeo == 0)
        throw rtl::EZeroDivide(QStringLiteral("Floating point division by zero"));

    const double cociente = double(pNumeroARedondear / pNumeroDeRedondeo); // held as a double
    const long double entero = std::trunc(static_cast<long double>(cociente));
    const long double fraccion = cociente - entero;

    long double redondeado = cociente; // whole or negative quotients come back unchanged
    if (fraccion > 0) {
        switch (pTipoRedondeo) {
        case trNormal: redondeado = fraccion >= 0.5L ? entero + 1 : entero; break;
        case trPorArriba: redondeado = entero + 1; break;
        case trPorAbajo: redondeado = entero; break;
        }
    }
    return pNumeroDeRedondeo * redondeado;
}

long double TGnLibreCalendario::RedondearVenez(long double pExNumero) const
{
    long double x = pExNumero;
    const long double unidades = std::trunc(x);
    const long double centesimas = (x - unidades) * 100; // the part below the units, in hundredths
    // What lies below the hundredths, as a fraction of a hundredth, held as a double; scaled to
    // tenths of a hundredth and rounded ties to even (the platform's Round, the FPU's default mode).
    const double bajoCentesimas = double(centesimas - std::trunc(centesimas));
    const long double milesimas = std::nearbyint(static_cast<long double>(bajoCentesimas) * 10);
    if (milesimas >= 5)
        x = unidades + (std::trunc(centesimas) + 1) / 100;

    const long double y = x * 100;
    const long double enteroY = std::trunc(y);
    return (enteroY + std::trunc((y - enteroY) * 2)) / 100;
}

bool TGnLibreCalendario::EsFecha(const rtl::Variant &pVrFecha) const
{
    try {
        (void)pVrFecha.toDate();
        return true;
    } catch (const rtl::EVariantError &) {
        return false;
    }
}

bool TGnLibreCalendario::EsNumero(const rtl::Variant &pVrNumero) const
{
    try {
        (void)pVrNumero.toDouble();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

QString TGnLibreCalendario::FormatFloatDef(const QString &Format, const rtl::Variant &Value, long double Default) const
{
    if (EsNumero(Value))
        return rtl::FormatFloat(Format, Value.toDouble());
    return rtl::FormatFloat(Format, Default);
}

QString TGnLibreCalendario::FStFormatearFlotante(long double PExValFlot) const
{
    QString texto = rtl::FloatToStr(PExValFlot);
    const qsizetype coma = texto.indexOf(u',');
    if (coma >= 0)
        texto[coma] = u'.';
    return texto;
}

QString TGnLibreCalendario::CorregirLongitud(int16_t pSmLongitud, const QString &pStCadena, QChar pChTruncamiento,
                                             QChar pChRelleno, QChar pChJustificacion) const
{
    const qsizetype longitud = pStCadena.size();
    if (longitud == pSmLongitud)
        return pStCadena;
    if (longitud > pSmLongitud) {
        if (pSmLongitud <= 0)
            return QString(); // as the platform's Copy with a count of zero or less
        if (pChTruncamiento == u'D')
            return pStCadena.left(pSmLongitud);
        if (pChTruncamiento == u'I')
            return pStCadena.right(pSmLongitud);
        return QString();
    }
    const QString relleno(pSmLongitud - longitud, pChRelleno);
    if (pChJustificacion == u'D')
        return relleno + pStCadena;
    if (pChJustificacion == u'I')
        return pStCadena + relleno;
    return QString();
}

QString TGnLibreCalendario::FormatearFecha(rtl::TDateTime pTDFecha, const QString &pStFormato) const
{
    return rtl::FormatDateTime(pStFormato.toLower(), pTDFecha);
}

QString TGnLibreCalendario::FormatearNumero(long double pExNumero, const QString &pStSeparador, int16_t pSmDecimales) const
{
    // v is the number rounded half away from zero to `decimales` decimals, as the number formatter
    // rounds; the text is v's integer digits (signed when v is below zero), the separator and
    // exactly `decimales` decimal digits. Three ways to the same text, by cost.
    const int decimales = std::max<int>(pSmDecimales, 0);
    const long double n = decimales <= 15 ? std::fabs(pExNumero) * static_cast<long double>(kPotenciasDiez[decimales])
                                          : INFINITY; // one rounding: the powers are exact
    if (!(n < 1e15L))                                 // NaN and infinities too
        return formatearNumeroPorPasos(pExNumero, pStSeparador, decimales);
    // The nearest integer, by the FPU's default rounding (to nearest, without switching the x87
    // control word the way floor and truncating conversions do); away from a half it is also the
    // half-away-from-zero rounding.
    const int64_t cercano = std::llrint(n);
    if (cercaDeMedio(n, std::fabs(n - static_cast<long double>(cercano))))
        return formatearNumeroPorPatron(pExNumero, pStSeparador, decimales);

    // Straight from the binary value: |v| x 10^decimales as an integer.
    const uint64_t escalado = uint64_t(cercano);
    uint64_t entero = escalado / kPotenciasDiez[decimales];
    uint64_t fraccion = escalado % kPotenciasDiez[decimales];

    char16_t enteros[16]; // a sign and up to 15 digits, written from the back
    char16_t *inicio = std::end(enteros);
    do {
        *--inicio = char16_t(u'0' + entero % 10);
        entero /= 10;
    } while (entero != 0);
    if (pExNumero < 0 && escalado != 0) // a value rounded to zero has no sign
        *--inicio = u'-';

    char16_t fracciones[15];
    for (int i = decimales; i-- > 0;) {
        fracciones[i] = char16_t(u'0' + fraccion % 10);
        fraccion /= 10;
    }

    // One allocation, written in place.
    QString texto(std::end(enteros) - inicio + pStSeparador.size() + decimales, Qt::Uninitialized);
    QChar *salida = texto.data();
    salida = std::copy(inicio, std::end(enteros), salida);
    salida = std::copy(pStSeparador.cbegin(), pStSeparador.cend(), salida);
    std::copy(fracciones, fracciones + decimales, salida);
    return texto;
}
