#pragma once
// Refusals, counted by kind and logged sparingly: a flood of refused requests from one address (or
// from many) must not become a flood of log lines. For each kind and address, the first refusal of
// an interval is logged in full by whoever refused it; at the end of the interval one summary line
// gives the count ("12 inicios de sesión rechazados desde 10.0.0.7 en los últimos 10 s"). Only a
// few addresses per kind and interval get lines of their own; the others are summed up together.
// Totals per kind since the process started are kept for monitoring.

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace remote {

enum class Refusal {
    LoginFailed,     // wrong user or password
    LoginThrottled,  // too many failures: refused without checking the password (logged with LoginFailed)
    StopRefused,     // a request to stop a process the caller may not stop
    FrameTooLarge,   // a frame above the limit
    UnknownClass,    // a hello for a class the server does not serve
    NotActivated,    // a first request that was not hello
    CallBeforeLogin, // a call that needs a session, before the login
    BadRequest,      // a frame that does not decode as a request
    ConnectionCap,   // the server's connections are all taken
    AddressShare,    // the address holds its share of connections without a session
    NoResources,     // no thread or descriptor for a new connection
    LoginDeadline,   // a connection closed for not logging in in time
    ReplyBudget,     // a reply refused for the memory of replies under way
    Count
};

// How a summary line names refusals of that kind, in the plural ("inicios de sesión rechazados").
QString refusalSummaryText(Refusal kind);

class RefusalLog {
public:
    static constexpr int kDefaultIntervalMs = 10'000;
    // Addresses per kind and interval that get lines of their own.
    static constexpr int kAddressesPerKind = 16;

    // The one log of the process (its server and its service log there together).
    static RefusalLog &instance();

    void setInterval(int intervalMs);
    int intervalMs() const;
    // Counts one refusal of `kind` from `address`. True when the caller should log its own line
    // about it: the first of its kind from that address in the interval.
    bool note(Refusal kind, const QString &address);
    // Writes the summaries of intervals that have ended. Called now and then by the server.
    void flush();
    // Refusals of `kind` since the process started.
    quint64 total(Refusal kind) const { return m_totals[std::size_t(kind)].load(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Window {
        Clock::time_point start;
        quint64 count = 0;
    };
    void flushLocked(Clock::time_point now, bool all);

    mutable std::mutex m_mutex;
    int m_intervalMs = kDefaultIntervalMs;
    // Address "" is the window of the addresses beyond kAddressesPerKind.
    std::map<std::pair<int, QString>, Window> m_windows;
    std::array<int, std::size_t(Refusal::Count)> m_addresses{};
    std::array<std::atomic<quint64>, std::size_t(Refusal::Count)> m_totals{};
};

} // namespace remote
