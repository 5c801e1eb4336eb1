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
            r.push_back(double(sys_days(year(f.y) / month(unsigned(f.m)) / day(unsigned(f.d))).time_since_epoch().count()
                               - kEpochOffset));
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
    const bool anniversary = a.month() == February && b.month() == February && ad == lastOfFebruary(a)
                             && bd + 1 == lastOfFebruary(b);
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

// --- The civil calendar: the four forms the tree had, side by side ------------------------------
//
// Day serial <-> year/month/day as the runtime (HinnantUnsigned), the data packets (Hinnant64), the
// server's SQL values (Hinnant64Folded) and the library's EncodeDateC (NeriSchneider, years 1..9999,
// no decoder) each computed it before one form served them all: RtlCivil, Neri and Schneider's
// shifted by 82 eras so that it takes the years before 1 the data packets and the database carry.
// civilEncode/* and civilDecode/* run over the same dates and serials.
namespace candidates {

struct YearMonthDay {
    int year;
    unsigned month, day;
};

// rtl: Hinnant, unsigned, years 0..9999
constexpr int32_t rtlEncode(int year, unsigned month, unsigned day) noexcept
{
    const unsigned y = static_cast<unsigned>(year) - (month <= 2);
    const unsigned era = y / 400;
    const unsigned yoe = y - era * 400;
    const unsigned mp = month > 2 ? month - 3 : month + 9;
    const unsigned doy = (153 * mp + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int32_t>(era * 146097 + doe) - 693899;
}
constexpr YearMonthDay rtlDecode(int32_t serial) noexcept
{
    const int32_t z = serial + 693899;
    const int32_t era = z / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(yoe) + era * 400 + (month <= 2), month, day};
}

// datapacket: Hinnant int64, signed eras
constexpr int64_t dpDaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
constexpr int64_t dpEncode(int64_t y, unsigned m, unsigned d)
{
    return dpDaysFromCivil(y, m, d) + 25569;
}
constexpr YearMonthDay dpDecode(int64_t serial)
{
    int64_t z = serial - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {int(yoe + era * 400 + (m <= 2)), m, d};
}
// server/sqlvalues: Hinnant int64 with the offset folded in
constexpr int64_t svEncode(int year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569;
}
// UGnLibre: Neri and Schneider, years 1..9999, encoder only
constexpr int32_t glEncode(unsigned ano, unsigned mes, unsigned dia) noexcept
{
    const unsigned enero = mes < 3;
    const unsigned anoMarzo = ano - enero;
    const unsigned mesMarzo = enero ? mes + 12 : mes;
    const unsigned siglos = anoMarzo / 100;
    const unsigned diasAnos = 1461 * anoMarzo / 4 - siglos + siglos / 4;
    const unsigned diasMeses = (979 * mesMarzo - 2919) / 32;
    return int32_t(diasAnos + diasMeses + dia - 1) - 693899;
}
} // namespace candidates

template <typename Encode>
void civilEncode(benchmark::State &state, Encode encode)
{
    const auto &v = fechas();
    size_t i = 0;
    for (auto _ : state) {
        const Ymd &f = v[i++ & 4095];
        benchmark::DoNotOptimize(encode(f.y, unsigned(f.m), unsigned(f.d)));
    }
}

template <typename Decode>
void civilDecode(benchmark::State &state, Decode decode)
{
    const auto &v = seriales();
    size_t i = 0;
    for (auto _ : state) {
        const auto ymd = decode(int32_t(v[i++ & 4095]));
        benchmark::DoNotOptimize(ymd.year + ymd.month + ymd.day);
    }
}

BENCHMARK_CAPTURE(civilEncode, HinnantUnsigned,
                  [](int y, unsigned m, unsigned d) { return candidates::rtlEncode(y, m, d); });
BENCHMARK_CAPTURE(civilEncode, Hinnant64, [](int y, unsigned m, unsigned d) { return candidates::dpEncode(y, m, d); });
BENCHMARK_CAPTURE(civilEncode, Hinnant64Folded, [](int y, unsigned m, unsigned d) { return candidates::svEncode(y, m, d); });
BENCHMARK_CAPTURE(civilEncode, NeriSchneider,
                  [](int y, unsigned m, unsigned d) { return candidates::glEncode(unsigned(y), m, d); });
BENCHMARK_CAPTURE(civilEncode, RtlCivil, [](int y, unsigned m, unsigned d) { return rtl::civil::serialFromCivil(y, m, d); });
BENCHMARK_CAPTURE(civilDecode, HinnantUnsigned, [](int32_t s) { return candidates::rtlDecode(s); });
BENCHMARK_CAPTURE(civilDecode, Hinnant64, [](int32_t s) { return candidates::dpDecode(s); });
BENCHMARK_CAPTURE(civilDecode, RtlCivil, [](int32_t s) { return rtl::civil::civilFromSerial(s); });

} // namespace

BENCHMARK_MAIN();
