// The runtime's text conversions, each beside the C library call that does the nearest job in the
// same run:
//
//   FormatFloat "#,##0.00"            vs  snprintf("%.2f")
//   FormatFloat "0.000E+00"           vs  snprintf("%.3E")
//   FloatToStr                        vs  snprintf("%.15Lg")
//   FormatDateTime "dd/mm/yyyy hh:nn:ss" vs  the same fields split by DecodeDate/DecodeTime and
//                                         written by snprintf("%02d/%02d/%04d %02d:%02d:%02d")
//   StrToDate "dd/mm/yyyy"            vs  sscanf("%d/%d/%d")
//   StrToDateTime                     vs  sscanf("%d/%d/%d %d:%d:%d")
//   StrToFloat                        vs  strtold
//   StrToInt                          vs  strtol
//
// The conversions read and write QString (one allocation per call written); the baselines read
// Latin-1 copies of the same texts and write into stack buffers. The settings are the invariant
// ones, so the figures do not depend on the machine's locale.

#include "platform/rtl/formatters.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kCount = 4096; // a power of two: the index wraps with a mask

uint32_t nextSeed(uint32_t &seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

const rtl::TFormatSettings &settings()
{
    static const rtl::TFormatSettings fs = rtl::TFormatSettings::invariant();
    return fs;
}

// Amounts as payroll writes them: cents, from small to hundreds of millions, some negative.
const std::vector<long double> &amounts()
{
    static const std::vector<long double> v = [] {
        std::vector<long double> r;
        uint32_t seed = 2024;
        for (size_t i = 0; i < kCount; ++i) {
            const uint32_t s = nextSeed(seed);
            const long double cents = static_cast<long double>(s % 100'000'000u) * ((s >> 28) + 1);
            r.push_back((s & 1 ? -cents : cents) / 100);
        }
        return r;
    }();
    return v;
}

// Moments from 1950 to 2049, to the second.
const std::vector<rtl::TDateTime> &moments()
{
    static const std::vector<rtl::TDateTime> v = [] {
        std::vector<rtl::TDateTime> r;
        uint32_t seed = 77;
        for (size_t i = 0; i < kCount; ++i) {
            const uint32_t s = nextSeed(seed);
            const rtl::TDateTime day = rtl::EncodeDate(1950 + s % 100, 1 + (s >> 8) % 12, 1 + (s >> 12) % 28);
            const uint32_t t = nextSeed(seed);
            r.push_back(rtl::ComposeDateTime(day, rtl::EncodeTime(t % 24, (t >> 8) % 60, (t >> 16) % 60, 0)));
        }
        return r;
    }();
    return v;
}

struct Texts {
    std::vector<QString> text;
    std::vector<std::string> latin1;
};

Texts textsOf(const std::vector<QString> &texts)
{
    Texts r;
    for (const QString &t : texts) {
        r.text.push_back(t);
        r.latin1.push_back(t.toStdString());
    }
    return r;
}

const Texts &dateTexts()
{
    static const Texts t = [] {
        std::vector<QString> v;
        for (const rtl::TDateTime m : moments())
            v.push_back(rtl::FormatDateTime(QStringLiteral("dd/mm/yyyy"), m, settings()));
        return textsOf(v);
    }();
    return t;
}

const Texts &dateTimeTexts()
{
    static const Texts t = [] {
        std::vector<QString> v;
        for (const rtl::TDateTime m : moments())
            v.push_back(rtl::FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), m, settings()));
        return textsOf(v);
    }();
    return t;
}

const Texts &floatTexts()
{
    static const Texts t = [] {
        std::vector<QString> v;
        for (const long double a : amounts())
            v.push_back(rtl::FormatFloat(QStringLiteral("0.00"), a, settings()));
        return textsOf(v);
    }();
    return t;
}

const Texts &integerTexts()
{
    static const Texts t = [] {
        std::vector<QString> v;
        uint32_t seed = 5;
        for (size_t i = 0; i < kCount; ++i)
            v.push_back(QString::number(static_cast<int32_t>(nextSeed(seed)) >> (i % 24)));
        return textsOf(v);
    }();
    return t;
}

// Calls `op` on the inputs in turn, round and round; what it returns is kept from the optimiser.
template <class Input, class Op>
void overInputs(benchmark::State &state, const std::vector<Input> &inputs, Op op)
{
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(op(inputs[i++ & (kCount - 1)]));
}

// A baseline's snprintf into its own buffer, every byte of it kept from the optimiser.
template <class... Values>
const char *printInto(char (&text)[64], const char *format, Values... values)
{
    std::snprintf(text, sizeof text, format, values...);
    benchmark::ClobberMemory();
    return text;
}

// --- FormatFloat ---------------------------------------------------------------------------------

void BM_FormatFloatFixed(benchmark::State &state)
{
    const QString pattern = QStringLiteral("#,##0.00");
    overInputs(state, amounts(), [&](long double v) { return rtl::FormatFloat(pattern, v, settings()); });
}
BENCHMARK(BM_FormatFloatFixed);

void BM_FormatFloatFixed_Baseline(benchmark::State &state)
{
    char text[64];
    overInputs(state, amounts(), [&](long double v) { return printInto(text, "%.2f", double(v)); });
}
BENCHMARK(BM_FormatFloatFixed_Baseline);

void BM_FormatFloatScientific(benchmark::State &state)
{
    const QString pattern = QStringLiteral("0.000E+00");
    overInputs(state, amounts(), [&](long double v) { return rtl::FormatFloat(pattern, v, settings()); });
}
BENCHMARK(BM_FormatFloatScientific);

void BM_FormatFloatScientific_Baseline(benchmark::State &state)
{
    char text[64];
    overInputs(state, amounts(), [&](long double v) { return printInto(text, "%.3E", double(v)); });
}
BENCHMARK(BM_FormatFloatScientific_Baseline);

// --- FloatToStr ----------------------------------------------------------------------------------

void BM_FloatToStr(benchmark::State &state)
{
    overInputs(state, amounts(), [](long double v) { return rtl::FloatToStr(v / 7, settings()); });
}
BENCHMARK(BM_FloatToStr);

void BM_FloatToStr_Baseline(benchmark::State &state)
{
    char text[64];
    overInputs(state, amounts(), [&](long double v) { return printInto(text, "%.15Lg", v / 7); });
}
BENCHMARK(BM_FloatToStr_Baseline);

// --- FormatDateTime ------------------------------------------------------------------------------

void BM_FormatDateTime(benchmark::State &state)
{
    const QString pattern = QStringLiteral("dd/mm/yyyy hh:nn:ss");
    overInputs(state, moments(), [&](rtl::TDateTime m) { return rtl::FormatDateTime(pattern, m, settings()); });
}
BENCHMARK(BM_FormatDateTime);

void BM_FormatDateTime_Baseline(benchmark::State &state)
{
    char text[64];
    overInputs(state, moments(), [&](rtl::TDateTime m) {
        uint16_t y, mo, d, h, n, s, z;
        rtl::DecodeDate(m, y, mo, d);
        rtl::DecodeTime(m, h, n, s, z);
        return printInto(text, "%02d/%02d/%04d %02d:%02d:%02d", d, mo, y, h, n, s);
    });
}
BENCHMARK(BM_FormatDateTime_Baseline);

// --- StrToDate, StrToDateTime --------------------------------------------------------------------

void BM_StrToDate(benchmark::State &state)
{
    overInputs(state, dateTexts().text, [](const QString &t) { return rtl::StrToDate(t, settings()); });
}
BENCHMARK(BM_StrToDate);

void BM_StrToDate_Baseline(benchmark::State &state)
{
    overInputs(state, dateTexts().latin1, [](const std::string &t) {
        int d = 0, m = 0, y = 0;
        std::sscanf(t.c_str(), "%d/%d/%d", &d, &m, &y);
        return d + m + y;
    });
}
BENCHMARK(BM_StrToDate_Baseline);

void BM_StrToDateTime(benchmark::State &state)
{
    overInputs(state, dateTimeTexts().text, [](const QString &t) { return rtl::StrToDateTime(t, settings()); });
}
BENCHMARK(BM_StrToDateTime);

void BM_StrToDateTime_Baseline(benchmark::State &state)
{
    overInputs(state, dateTimeTexts().latin1, [](const std::string &t) {
        int d = 0, m = 0, y = 0, h = 0, n = 0, s = 0;
        std::sscanf(t.c_str(), "%d/%d/%d %d:%d:%d", &d, &m, &y, &h, &n, &s);
        return d + m + y + h + n + s;
    });
}
BENCHMARK(BM_StrToDateTime_Baseline);

// --- StrToFloat, StrToInt ------------------------------------------------------------------------

void BM_StrToFloat(benchmark::State &state)
{
    overInputs(state, floatTexts().text, [](const QString &t) { return rtl::StrToFloat(t, settings()); });
}
BENCHMARK(BM_StrToFloat);

void BM_StrToFloat_Baseline(benchmark::State &state)
{
    overInputs(state, floatTexts().latin1, [](const std::string &t) { return std::strtold(t.c_str(), nullptr); });
}
BENCHMARK(BM_StrToFloat_Baseline);

void BM_StrToInt(benchmark::State &state)
{
    overInputs(state, integerTexts().text, [](const QString &t) { return rtl::StrToInt(t); });
}
BENCHMARK(BM_StrToInt);

void BM_StrToInt_Baseline(benchmark::State &state)
{
    overInputs(state, integerTexts().latin1, [](const std::string &t) { return std::strtol(t.c_str(), nullptr, 10); });
}
BENCHMARK(BM_StrToInt_Baseline);

} // namespace

BENCHMARK_MAIN();
