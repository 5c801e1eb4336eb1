#pragma once
// Wrong passwords slow the next attempt down, per user name and per client address, in the
// server's memory: after the n-th consecutive failure that user name (known or not, so the answer
// tells nothing about which names exist) and that address are locked for a delay that doubles from
// the first one up to a cap, and the failing attempt itself is answered only after that delay.
// Attempts while a name or an address is locked are refused without checking any password, so
// many connections guessing at once get no more tries than one, and do not occupy the password
// hashing that other users' logins need. One address has at most a few password checks under way
// at once; other addresses' logins never wait for them.

#include <QHashFunctions>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace server {

class LoginThrottle {
public:
    struct Settings {
        int firstDelayMs = 500;
        int maxDelayMs = 30'000;
        int checksPerAddress = 3;             // password checks under way at once from one address (of 4)
        int forgetAfterMs = 15 * 60'000;      // a name or address this long without failures starts afresh
        std::size_t maxEntries = 20'000;      // names and addresses remembered at most
    };

    LoginThrottle() : LoginThrottle(Settings()) {}
    explicit LoginThrottle(Settings settings) : m_settings(settings) {}

    // One login attempt. When `allowed()` is false the password must not be checked: the name or
    // the address is locked for `waitMs()` more milliseconds. Otherwise the attempt holds one of its
    // address's check turns until it ends; call failed() or succeeded() with the outcome.
    class Attempt {
    public:
        Attempt(Attempt &&other) noexcept;
        Attempt &operator=(Attempt &&) = delete;
        Attempt(const Attempt &) = delete;
        ~Attempt();
        bool allowed() const { return m_allowed; }
        int waitMs() const { return m_waitMs; }
        // A wrong user or password: locks name and address; returns the delay to answer after.
        int failed();
        void succeeded();

    private:
        friend class LoginThrottle;
        Attempt(LoginThrottle *owner, QString user, QString address) : m_owner(owner), m_user(std::move(user)), m_address(std::move(address)) {}
        LoginThrottle *m_owner;
        QString m_user, m_address;
        bool m_allowed = false;
        bool m_holdsTurn = false;
        int m_waitMs = 0;
    };

    Attempt begin(const QString &user, const QString &address);
    // New settings; what was remembered is forgotten.
    void configure(Settings settings);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        int failures = 0;
        Clock::time_point lockedUntil{};
        Clock::time_point lastFailure{};
        int checks = 0; // address entries: checks under way
    };
    Entry &entry(const QString &key, Clock::time_point now);
    void prune(Clock::time_point now);
    int delayMs(int failures) const;
    void release(const QString &addressKey);

    Settings m_settings;
    std::mutex m_mutex;
    std::condition_variable m_turnFreed;
    struct KeyHash {
        std::size_t operator()(const QString &key) const { return qHash(key); }
    };
    // "u:NAME" and "a:ADDRESS"; node-based, so an entry's reference survives other insertions.
    std::unordered_map<QString, Entry, KeyHash> m_entries;
};

} // namespace server
