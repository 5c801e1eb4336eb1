#pragma once
// The server's counters for its monitoring: one call at each event (a run started or ended, a
// commit of a run, a login, a database error), read together by the /metrics endpoint in the
// Prometheus text format. Every counter is a relaxed atomic: an event costs a few nanoseconds and
// never takes a lock, from any thread.

#include "server/dbfailure.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>

namespace server {

enum class RunOutcome { Ended, Failed, Stopped, Interrupted, Count };
enum class LoginOutcome { Accepted, Refused, Throttled, Count };

class Metrics {
public:
    // Upper bounds of the run-duration histogram, in seconds (and +Inf).
    static constexpr std::array<double, 10> DurationBuckets{1, 5, 15, 30, 60, 120, 300, 900, 1800, 3600};

    // The counters of this process.
    static Metrics &instance();

    void runStarted() { m_runsStarted.fetch_add(1, std::memory_order_relaxed); }
    // A run of this server that ended, with its duration.
    void runEnded(RunOutcome outcome, double seconds);
    // A run whose server had gone, marked interrupted by this one: its end is counted here, its
    // start and duration where it ran.
    void runMarkedInterrupted()
    {
        m_runsEnded[std::size_t(RunOutcome::Interrupted)].fetch_add(1, std::memory_order_relaxed);
    }
    // A commit of a run: assignments gone through and vouchers written since its last commit.
    void runCommitted(int64_t assignments, int64_t vouchers)
    {
        m_assignments.fetch_add(uint64_t(assignments), std::memory_order_relaxed);
        m_vouchers.fetch_add(uint64_t(vouchers), std::memory_order_relaxed);
    }
    void login(LoginOutcome outcome) { m_logins[std::size_t(outcome)].fetch_add(1, std::memory_order_relaxed); }
    void databaseError(DbFailureKind kind) { m_dbErrors[std::size_t(kind)].fetch_add(1, std::memory_order_relaxed); }
    void databaseReconnected() { m_reconnections.fetch_add(1, std::memory_order_relaxed); }

    uint64_t runsStarted() const { return m_runsStarted.load(std::memory_order_relaxed); }
    uint64_t runsEnded(RunOutcome outcome) const
    {
        return m_runsEnded[std::size_t(outcome)].load(std::memory_order_relaxed);
    }
    uint64_t assignmentsProcessed() const { return m_assignments.load(std::memory_order_relaxed); }
    uint64_t vouchersWritten() const { return m_vouchers.load(std::memory_order_relaxed); }
    uint64_t logins(LoginOutcome outcome) const { return m_logins[std::size_t(outcome)].load(std::memory_order_relaxed); }
    uint64_t databaseErrors(DbFailureKind kind) const
    {
        return m_dbErrors[std::size_t(kind)].load(std::memory_order_relaxed);
    }
    uint64_t reconnections() const { return m_reconnections.load(std::memory_order_relaxed); }

    // The counters above in the Prometheus text format (version 0.0.4), each with its HELP and TYPE.
    QString prometheusText() const;

    static const char *label(RunOutcome outcome);
    static const char *label(LoginOutcome outcome);

private:
    std::atomic<uint64_t> m_runsStarted{0};
    std::array<std::atomic<uint64_t>, std::size_t(RunOutcome::Count)> m_runsEnded{};
    std::atomic<uint64_t> m_assignments{0}, m_vouchers{0};
    // Histogram of run durations: counts per bucket (not cumulative; the text adds them up), the sum
    // in milliseconds.
    std::array<std::atomic<uint64_t>, DurationBuckets.size() + 1> m_durationBuckets{};
    std::atomic<uint64_t> m_durationMs{0};
    std::array<std::atomic<uint64_t>, std::size_t(LoginOutcome::Count)> m_logins{};
    std::array<std::atomic<uint64_t>, DbFailureKinds> m_dbErrors{};
    std::atomic<uint64_t> m_reconnections{0};
};

inline Metrics &metrics()
{
    return Metrics::instance();
}

// Writes Prometheus families: one "# HELP" and "# TYPE" header and its samples.
class PrometheusWriter {
public:
    void family(const char *name, const char *type, const char *help);
    // A sample of the last family; labels as `key="value"` pairs already joined, or empty.
    void sample(const QString &name, const QString &labels, double value);
    void sample(const QString &name, const QString &labels, uint64_t value);
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

} // namespace server
