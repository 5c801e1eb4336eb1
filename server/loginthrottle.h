#pragma once
// Wrong passwords slow down the next attempts, in the server's memory, so that guessing is slow and
// yet nobody can lock a user out:
//   - per (user name, address): after the n-th consecutive failure that name from that address is
//     locked for a delay that doubles from the first one up to a cap, and the failing attempt
//     itself is answered only after that delay. While a pair that failed before is being checked,
//     other attempts of the pair are refused unchecked (many connections guessing at once get no
//     more tries than one);
//   - per name, across addresses, only far past that: after nameThreshold failures from anywhere,
//     the name is delayed too, except from the addresses it logged in from in the last
//     knownAddressDays days (a few kept per name);
//   - a refused attempt is told how long to wait, and the connection that waits that long is
//     checked then, whatever the guesses of others meanwhile (its turn is kept for it);
//   - a connection with a session of the user (it logged in on it with the right password) logging
//     in again as that user is never held back by the delays of others, at that address or any,
//     nor by the budget below (a wrong password there ends the session);
//   - password checks are a budget shared by all addresses (checksPerSecond, after a first burst),
//     given back by logins that succeed, so that only failing ones spend it; logins wait for their
//     turn in a queue that serves addresses with an earlier successful login first and the others
//     in turn, and give up when their queue has not moved for a while (so that many users logging
//     in at once wait for each other's checks, which give their budget back). Those addresses have a budget of the same size of their own, so that guesses from
//     new addresses never hold back a user at the address it logs in from.
// User names are compared as the accounts compare them: blanks around them and case ignored.

#include <QHashFunctions>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace server {

class LoginThrottle {
public:
    struct Settings {
        int firstDelayMs = 500;
        int maxDelayMs = 30'000;
        int nameThreshold = 20;          // failures of a name from all addresses before the name is delayed
        double checksPerSecond = 2;      // 0: password checks are not budgeted
        int checkBurst = 4;              // checks the budget holds when unused
        int queueWaitMs = 5'000;         // longest wait in the budget's queue while it does not move (6x in all)
        int queuedPerAddress = 64;       // attempts of one address in the queue at once
        int forgetAfterMs = 15 * 60'000; // a pair or name this long without failures starts afresh
        int knownAddressDays = 30;       // a successful login exempts its address from the name's delay this long
        int knownAddressesPerName = 8;
        std::size_t maxEntries = 20'000; // pairs, names and addresses remembered at most
    };

    // Why an attempt was refused unchecked.
    enum class Refusal { None, Throttled, Busy };

    LoginThrottle() : LoginThrottle(Settings()) {}
    explicit LoginThrottle(Settings settings) : m_settings(settings) {}

    // One login attempt. When `allowed()` is false the password must not be checked: wait `waitMs()`
    // milliseconds (and then try again on the same connection). Otherwise call failed() or
    // succeeded() with the outcome; an attempt ended without either (another refusal after a right
    // password) gives its check back.
    class Attempt {
    public:
        Attempt(Attempt &&other) noexcept;
        Attempt &operator=(Attempt &&) = delete;
        Attempt(const Attempt &) = delete;
        ~Attempt();
        bool allowed() const { return m_refusal == Refusal::None; }
        Refusal refusal() const { return m_refusal; }
        int waitMs() const { return m_waitMs; }
        // A wrong user or password: returns the delay to answer after.
        int failed();
        void succeeded();

    private:
        friend class LoginThrottle;
        Attempt(LoginThrottle *owner, QString name, QString address)
            : m_owner(owner), m_name(std::move(name)), m_address(std::move(address))
        {
        }
        void end(bool success, int *delay);
        LoginThrottle *m_owner;
        QString m_name, m_address;
        Refusal m_refusal = Refusal::Throttled;
        bool m_open = false;    // checking, outcome not told yet
        bool m_spent = false;   // took a check of the budget
        bool m_trusted = false; // spent from the budget of addresses with an earlier success
        bool m_proven = false;  // on a connection with a session of the user
        int m_waitMs = 0;
    };

    // `proven`: the connection has a session of `user` (see above).
    Attempt begin(const QString &user, const QString &address, int connectionId, bool proven = false);
    // New settings; what was remembered is forgotten.
    void configure(Settings settings);

private:
    using Clock = std::chrono::steady_clock;
    struct Ticket {
        int connectionId;
        Clock::time_point at;
    };
    struct Lock {
        int failures = 0;
        Clock::time_point lockedUntil{};
        Clock::time_point lastFailure{};
        Clock::time_point lastTicket{};
        std::vector<Ticket> tickets;
    };
    struct Pair : Lock {
        int checking = 0; // checks under way (more than one only for a pair that never failed)
    };
    struct Known {
        QString address;
        Clock::time_point at;
    };
    struct Name : Lock {
        std::vector<Known> known;
    };
    struct Waiter {
        QString address;
        bool granted = false;
        bool fromTrustedBudget = false;
        Clock::time_point moved{}; // when one ahead of it in its queue was last served
    };
    // Checks left in a budget, refilled at checksPerSecond up to checkBurst.
    struct Bucket {
        double tokens = -1; // -1: not filled yet
        Clock::time_point refilled{};
    };
    struct KeyHash {
        std::size_t operator()(const QString &key) const { return qHash(key); }
    };

    int delayMs(int failures) const;
    void forgetStale(Lock &lock, Clock::time_point now) const;
    bool knownFrom(const Name &name, const QString &address, Clock::time_point now) const;
    void prune(Clock::time_point now);
    // Takes a check of the budget, in the queue's order; false when the wait was too long.
    bool takeCheck(std::unique_lock<std::mutex> &lock, const QString &address, bool trusted, bool &fromTrustedBudget);
    void refill(Bucket &bucket, Clock::time_point now) const;
    void grant();

    Settings m_settings;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unordered_map<QString, Pair, KeyHash> m_pairs; // "NAME\naddress"
    std::unordered_map<QString, Name, KeyHash> m_names;
    std::unordered_map<QString, Clock::time_point, KeyHash> m_trusted; // address: last successful login
    Bucket m_budget, m_trustedBudget;
    std::deque<Waiter *> m_trustedQueue;
    std::list<std::deque<Waiter *>> m_rotation; // per address, in turn
};

} // namespace server
