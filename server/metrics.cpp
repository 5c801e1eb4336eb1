#include "server/metrics.h"

#include <cmath>

namespace server {

Metrics &Metrics::instance()
{
    static Metrics metrics;
    return metrics;
}

void Metrics::runEnded(RunOutcome outcome, double seconds)
{
    m_runsEnded[std::size_t(outcome)].fetch_add(1, std::memory_order_relaxed);
    std::size_t bucket = 0;
    while (bucket < DurationBuckets.size() && seconds > DurationBuckets[bucket])
        ++bucket;
    m_durationBuckets[bucket].fetch_add(1, std::memory_order_relaxed);
    m_durationMs.fetch_add(uint64_t(std::llround(std::max(0.0, seconds) * 1000.0)), std::memory_order_relaxed);
}

const char *Metrics::label(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Ended: return "ended";
    case RunOutcome::Failed: return "failed";
    case RunOutcome::Stopped: return "stopped";
    case RunOutcome::Interrupted: return "interrupted";
    case RunOutcome::Count: break;
    }
    return "";
}

const char *Metrics::label(LoginOutcome outcome)
{
    switch (outcome) {
    case LoginOutcome::Accepted: return "accepted";
    case LoginOutcome::Refused: return "refused";
    case LoginOutcome::Throttled: return "throttled";
    case LoginOutcome::Count: break;
    }
    return "";
}

void PrometheusWriter::family(const char *name, const char *type, const char *help)
{
    m_text += QString("# HELP %1 %2\n# TYPE %1 %3\n").arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
}

void PrometheusWriter::sample(const QString &name, const QString &labels, uint64_t value)
{
    m_text += name + (labels.isEmpty() ? QString() : "{" + labels + "}") + " " + QString::number(value) + "\n";
}

void PrometheusWriter::sample(const QString &name, const QString &labels, double value)
{
    m_text += name + (labels.isEmpty() ? QString() : "{" + labels + "}") + " " + QString::number(value, 'g', 17) + "\n";
}

QString Metrics::prometheusText() const
{
    PrometheusWriter w;
    w.family("qnmactva_runs_started_total", "counter", "Liquidation runs started (their process record reset).");
    w.sample("qnmactva_runs_started_total", {}, runsStarted());
    w.family("qnmactva_runs_ended_total", "counter", "Liquidation runs ended, by outcome.");
    for (std::size_t i = 0; i < std::size_t(RunOutcome::Count); ++i)
        w.sample("qnmactva_runs_ended_total", QString("outcome=\"%1\"").arg(label(RunOutcome(i))), runsEnded(RunOutcome(i)));
    w.family("qnmactva_assignments_processed_total", "counter", "Assignments gone through by runs, as committed.");
    w.sample("qnmactva_assignments_processed_total", {}, assignmentsProcessed());
    w.family("qnmactva_vouchers_written_total", "counter", "Vouchers written by runs, as committed.");
    w.sample("qnmactva_vouchers_written_total", {}, vouchersWritten());

    w.family("qnmactva_run_duration_seconds", "histogram", "Duration of the runs that ended, in seconds.");
    uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= DurationBuckets.size(); ++i) {
        cumulative += m_durationBuckets[i].load(std::memory_order_relaxed);
        const QString bound = i < DurationBuckets.size() ? QString::number(DurationBuckets[i]) : QString("+Inf");
        w.sample("qnmactva_run_duration_seconds_bucket", QString("le=\"%1\"").arg(bound), cumulative);
    }
    w.sample("qnmactva_run_duration_seconds_sum", {}, double(m_durationMs.load(std::memory_order_relaxed)) / 1000.0);
    w.sample("qnmactva_run_duration_seconds_count", {}, cumulative);

    w.family("qnmactva_logins_total", "counter", "Logins, by result.");
    for (std::size_t i = 0; i < std::size_t(LoginOutcome::Count); ++i)
        w.sample("qnmactva_logins_total", QString("result=\"%1\"").arg(label(LoginOutcome(i))), logins(LoginOutcome(i)));
    w.family("qnmactva_database_reconnections_total", "counter", "Lost database sessions opened again.");
    w.sample("qnmactva_database_reconnections_total", {}, reconnections());
    w.family("qnmactva_database_errors_total", "counter", "Database errors, by kind.");
    for (int i = 0; i < DbFailureKinds; ++i)
        w.sample("qnmactva_database_errors_total", QString("kind=\"%1\"").arg(QLatin1String(kindName(DbFailureKind(i)))),
                 databaseErrors(DbFailureKind(i)));
    return w.text();
}

} // namespace server
