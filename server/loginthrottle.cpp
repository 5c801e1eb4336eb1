/*
 * Slows down repeated failed logins by counting failures under two keys, one for the user name and
 * one for the address, each with its own lock time. A login calls begin, which either refuses with
 * a wait or grants a turn; the caller then reports failed or succeeded on the Attempt, whose
 * destructor gives the turn back. The mutex guards the shared entries and settings throughout.
 */
#include "server/loginthrottle.h"

#include <algorithm>

namespace server {

namespace {

// Spelling variants share one count: " bob " and "BOB" both give "u:BOB". The prefix keeps names
// apart from addresses in the same map, and the cut bounds the key's size.
QString userKey(const QString &user)
{
    return "u:" + user.trimmed().toUpper().left(128);
}

QString addressKey(const QString &address)
{
    return "a:" + address.left(64);
}

} // namespace

// Doubles the first delay for each failure after the first, up to the maximum. With 1000 and 5000
// ms, failures 1 to 4 give 1000, 2000, 4000 and 5000.
int LoginThrottle::delayMs(int failures) const
{
    qint64 delay = m_settings.firstDelayMs;
    for (int i = 1; i < failures && delay < m_settings.maxDelayMs; ++i)
        delay *= 2;
    return int(std::min<qint64>(delay, m_settings.maxDelayMs));
}

// Creates the entry when the key is new. The caller must hold the mutex.
LoginThrottle::Entry &LoginThrottle::entry(const QString &key, Clock::time_point now)
{
    Entry &e = m_entries[key];
    if (e.failures > 0 && now - e.lastFailure > std::chrono::milliseconds(m_settings.forgetAfterMs) && now >= e.lockedUntil)
        e.failures = 0;
    return e;
}

void LoginThrottle::prune(Clock::time_point now)
{
    const auto forget = std::chrono::milliseconds(m_settings.forgetAfterMs);
    // An entry with checks under way must stay, or its turns would no longer be counted.
    for (auto it = m_entries.begin(); it != m_entries.end();)
        if (it->second.checks == 0 && now >= it->second.lockedUntil && now - it->second.lastFailure > forget)
            it = m_entries.erase(it);
        else
            ++it;
    // Still full (a flood of fresh names): forget the unlocked ones, keeping the locks.
    if (m_entries.size() >= m_settings.maxEntries) {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second.checks == 0 && now >= it->second.lockedUntil)
                it = m_entries.erase(it);
            else
                ++it;
        }
    }
}

LoginThrottle::Attempt LoginThrottle::begin(const QString &user, const QString &address)
{
    Attempt attempt(this, userKey(user), addressKey(address));
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Time and entries are looked up afresh on each pass, because the wait below releases the
        // mutex and other threads may change or erase them.
        const Clock::time_point now = Clock::now();
        if (m_entries.size() >= m_settings.maxEntries)
            prune(now);
        Entry &u = entry(attempt.m_user, now);
        Entry &a = entry(attempt.m_address, now);
        const Clock::time_point until = std::max(u.lockedUntil, a.lockedUntil);
        if (until > now) {
            // Rounded up, so a refusal with 0.2 ms left reports 1 and not 0.
            attempt.m_waitMs = int(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
            return attempt;
        }
        if (a.checks < m_settings.checksPerAddress) {
            ++a.checks;
            attempt.m_holdsTurn = true;
            attempt.m_allowed = true;
            // While a name or an address that failed before is being checked, nobody else tries it:
            // the lock it would get on failing is taken now and given back on success.
            for (Entry *e : {&u, &a})
                if (e->failures > 0)
                    e->lockedUntil = now + std::chrono::milliseconds(delayMs(e->failures));
            return attempt;
        }
        m_turnFreed.wait_for(lock, std::chrono::milliseconds(m_settings.firstDelayMs));
    }
}

void LoginThrottle::configure(Settings settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
    m_entries.clear();
}

// The caller holds the mutex. The entry may be gone after configure, hence the check.
void LoginThrottle::release(const QString &key)
{
    auto it = m_entries.find(key);
    if (it != m_entries.end() && it->second.checks > 0)
        --it->second.checks;
    // Waiters for all addresses share this condition, so waking just one could pick the wrong
    // address.
    m_turnFreed.notify_all();
}

LoginThrottle::Attempt::Attempt(Attempt &&other) noexcept
    : m_owner(other.m_owner), m_user(std::move(other.m_user)), m_address(std::move(other.m_address)),
      m_allowed(other.m_allowed), m_holdsTurn(other.m_holdsTurn), m_waitMs(other.m_waitMs)
{
    // The turn moves with the object; otherwise both destructors would release it.
    other.m_holdsTurn = false;
}

LoginThrottle::Attempt::~Attempt()
{
    if (!m_holdsTurn)
        return;
    std::lock_guard lock(m_owner->m_mutex);
    m_owner->release(m_address);
}

int LoginThrottle::Attempt::failed()
{
    std::lock_guard lock(m_owner->m_mutex);
    const Clock::time_point now = Clock::now();
    int delay = 0;
    for (const QString *key : {&m_user, &m_address}) {
        Entry &e = m_owner->entry(*key, now);
        ++e.failures;
        e.lastFailure = now;
        const int d = m_owner->delayMs(e.failures);
        e.lockedUntil = now + std::chrono::milliseconds(d);
        // Both keys are locked, so the caller is told the longer delay.
        delay = std::max(delay, d);
    }
    return delay;
}

void LoginThrottle::Attempt::succeeded()
{
    std::lock_guard lock(m_owner->m_mutex);
    const Clock::time_point now = Clock::now();
    // The user proved the password: that name starts afresh. The address keeps its count (one
    // good account must not wipe the record of guesses from there), only the check's lock goes.
    m_owner->m_entries.erase(m_user);
    Entry &a = m_owner->entry(m_address, now);
    a.lockedUntil = now;
}

} // namespace server
