// Calendar and number operations of the library data module, each beside a baseline doing the same
// job with the standard library in the same run. bench/ratios.sh prints operation / baseline.
//
//   EncodeDateC          vs  year_month_day -> sys_days
//   SumaAFecha (months)  vs  sys_days -> year_month_day + months, clamped to the month's last day
//   DiasEntre (30/360)   vs  two sys_days -> year_month_day and the same 30/360 rules (31 -> 30,
//                            February's last day -> 30, the February anniversary)
//   TimeEllapsed         vs  the same millisecond split written by snprintf("%lldD:%lldH:%lldM:%lldS.")
//   FormatearNumero      vs  snprintf("%.2f")
//
// The baselines write into stack buffers; the operations return a QString, so their figures
// include one heap allocation per call.

#include "UGnLibre/calendar/gnlibrecalendario.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace std::chrono;

// 30 December 1899, the day serial 0 of TDateTime, as a sys_days count.
constexpr int kEpochOffset = -25569;

struct Ymd {
    int16_t y, m, d;
};

// Real dates spread over the years that payroll uses, with every month and month-end.
const std::vector<Ymd> &fechas()
{
    static const std::vector<Ymd> v = [] {
        std::vector<Ymd> r;
        uint32_t seed = 12345;
        for (int i = 0; i < 4096; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const int16_t y = int16_t(1950 + (seed >> 8) % 100);
            const int16_t m = int16_t(1 + (seed >> 16) % 12);
            const unsigned last = unsigned(year_month_day_last(year(y), month_day_last(month(unsigned(m)))).day());
            const int16_t d = int16_t(1 + (seed >> 4) % last);
            r.push_back({y, m, d});
        }
        return r;
    }();
    return v;
}

const std::vector<rtl::TDateTime> &seriales()
{
    static const std::vector<rtl::TDateTime> v = [] {
        std::vector<rtl::TDateTime> r;
        for (const Ymd &f : fechas())
            r.push_back(double(sys_days(year(f.y) / month(unsigned(f.m)) / day(unsigned(f.d))).time_since_epoch().count() -
                               kEpochOffset));
        return r;
    }();
    return v;
}

const std::vector<long double> &importes()
{
    static const std::vector<long double> v = [] {
        std::vector<long double> r;
        uint32_t seed = 777;
        for (int i = 0; i < 4096; ++i) {
            seed = seed * 1664525u + 1013904223u;
            r.push_back(static_cast<long double>(seed % 100'000'000) / 1000.0L); // 0 .. 99,999.999
        }
        return r;
    }();
    return v;
}

// --- EncodeDateC --------------------------------------------------------------------------------

void BM_EncodeDateC(benchmark::State &state)
{
    const TGnLibreCalendario lib;
    const auto &v = fechas();
    size_t i = 0;
    for (auto _ : state) {
        const Ymd &f = v[i++ & 4095];
        benchmark::DoNotOptimize(lib.EncodeDateC(f.y, f.m, f.d));
    }
}
BENCHMARK(BM_EncodeDateC);

void BM_EncodeDateC_Baseline(benchmark::State &state)
{
    const auto &v = fechas();
    size_t i = 0;
    for (auto _ : state) {
        const Ymd &f = v[i++ & 4095];
        const sys_days d = year(f.y) / month(unsigned(f.m)) / day(unsigned(f.d));
        benchmark::DoNotOptimize(double(d.time_since_epoch().count() - kEpochOffset));
    }
}
BENCHMARK(BM_EncodeDateC_Baseline);

// --- SumaAFecha by months -------------------------------------------------------------------------

void BM_SumaAFechaMeses(benchmark::State &state)
{
    const TGnLibreCalendario lib;
    const auto &v = seriales();
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ & 4095;
        benchmark::DoNotOptimize(lib.SumaAFecha(int16_t(int(k % 25) - 12), u'M', v[k], false));
    }
}
BENCHMARK(BM_SumaAFechaMeses);

void BM_SumaAFechaMeses_Baseline(benchmark::State &state)
{
    const auto &v = seriales();
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ & 4095;
        year_month_day ymd{sys_days(days(int(v[k]) + kEpochOffset))};
        ymd += months(int(k % 25) - 12);
        if (!ymd.ok())
            ymd = ymd.year() / ymd.month() / last;
        benchmark::DoNotOptimize(double(sys_days(ymd).time_since_epoch().count() - kEpochOffset));
    }
}
BENCHMARK(BM_SumaAFechaMeses_Baseline);

// --- DiasEntre, commercial ------------------------------------------------------------------------

void BM_DiasEntreComercial(benchmark::State &state)
{
    const TGnLibreCalendario lib;
    const auto &v = seriales();
    const QString comercial = QStringLiteral("C");
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ & 4095;
        benchmark::DoNotOptimize(lib.DiasEntre(v[k], v[(k + 1) & 4095], comercial));
    }
}
BENCHMARK(BM_DiasEntreComercial);

// The same 30/360 rules written with chrono: the 31st counts as the 30th, February's last day as its
// 30th (except at the start of a count), and from one February's last day to the day before a later
// February's last day a whole number of years.
int16_t commercialDays(double from, double to)
{
    const auto lastOfFebruary = [](const year_month_day &d) { return d.year().is_leap() ? 29u : 28u; };
    const auto commercialDay = [&](const year_month_day &d, unsigned day) {
        if (d.month() == February)
            return day == lastOfFebruary(d) ? 30u : day;
        return day == 31u ? 30u : day;
    };
    const year_month_day a{sys_days(days(int(from) + kEpochOffset))};
    const year_month_day b{sys_days(days(int(to) + kEpochOffset))};
    const unsigned ad = unsigned(a.day()), bd = unsigned(b.day());
    const bool anniversary =
        a.month() == February && b.month() == February && ad == lastOfFebruary(a) && bd + 1 == lastOfFebruary(b);
    int da, db, plusOne;
    if (anniversary) {
        da = int(commercialDay(a, ad));
        db = int(commercialDay(b, bd + 1));
        plusOne = 0;
    } else {
        da = a.month() == February ? int(ad) : int(commercialDay(a, ad));
        db = int(commercialDay(b, bd));
        plusOne = 1;
    }
    return int16_t(360 * (int(b.year()) - int(a.year())) + 30 * (int(unsigned(b.month())) - int(unsigned(a.month())))
                   + (db - da) + plusOne);
}

void BM_DiasEntreComercial_Baseline(benchmark::State &state)
{
    const auto &v = seriales();
    {
        // The baseline answers what the library answers for every pair it is timed on.
        const TGnLibreCalendario lib;
        for (size_t k = 0; k < 4096; ++k)
            if (commercialDays(v[k], v[(k + 1) & 4095]) != lib.DiasEntre(v[k], v[(k + 1) & 4095], QStringLiteral("C"))) {
                state.SkipWithError("the baseline counts another number of days than DiasEntre");
                return;
            }
    }
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ & 4095;
        benchmark::DoNotOptimize(commercialDays(v[k], v[(k + 1) & 4095]));
    }
}
BENCHMARK(BM_DiasEntreComercial_Baseline);

// --- TimeEllapsed ---------------------------------------------------------------------------------

void BM_TimeEllapsed(benchmark::State &state)
{
    const TGnLibreCalendario lib;
    const auto &v = seriales();
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ & 4095;
        const rtl::TDateTime inicio = v[k] + 0.3;
        benchmark::DoNotOptimize(lib.TimeEllapsed(inicio, inicio + double(k % 97) / 7.0));
    }
}
BENCHMARK(BM_TimeEllapsed);

void BM_TimeEllapsed_Baseline(benchmark::State &state)
{
    const auto &v = seriales();
    size_t i = 0;
    char texto[96];
    for (auto _ : state) {
        const size_t k = i++ & 4095;
        const rtl::TDateTime inicio = v[k] + 0.3;
        const duration<double, days::period> span(inicio + double(k % 97) / 7.0 - inicio);
        const milliseconds total = duration_cast<milliseconds>(span);
        const auto d = duration_cast<days>(total);
        const auto h = duration_cast<hours>(total - d);
        const auto m = duration_cast<minutes>(total - d - h);
        const auto s = duration_cast<seconds>(total - d - h - m);
        std::snprintf(texto, sizeof texto, "%lldD:%lldH:%lldM:%lldS.", (long long)d.count(), (long long)h.count(),
                      (long long)m.count(), (long long)s.count());
        benchmark::DoNotOptimize(texto);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TimeEllapsed_Baseline);

// --- FormatearNumero ------------------------------------------------------------------------------

void BM_FormatearNumero(benchmark::State &state)
{
    const TGnLibreCalendario lib;
    const auto &v = importes();
    const QString punto = QStringLiteral(".");
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lib.FormatearNumero(v[i++ & 4095], punto, 2));
}
BENCHMARK(BM_FormatearNumero);

void BM_FormatearNumero_Baseline(benchmark::State &state)
{
    const auto &v = importes();
    size_t i = 0;
    char texto[64];
    for (auto _ : state) {
        std::snprintf(texto, sizeof texto, "%.2f", double(v[i++ & 4095]));
        benchmark::DoNotOptimize(texto);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FormatearNumero_Baseline);

} // namespace

BENCHMARK_MAIN();
