#include "server/loginthrottle.h"

#include <algorithm>

namespace server {

namespace {

// Turns a refused attempt may be promised per pair and per name at once.
constexpr std::size_t kTicketsPerPair = 4;
constexpr std::size_t kTicketsPerName = 16;
// A promised turn not taken this long after its time is dropped.
constexpr auto kTicketGrace = std::chrono::seconds(60);
// Longest wait of a promised turn for the pair's check under way.
constexpr auto kTurnWait = std::chrono::seconds(10);

QString nameKey(const QString &user)
{
    return user.trimmed().toUpper().left(128);
}

int ceilMs(std::chrono::steady_clock::duration d)
{
    return int(std::max<qint64>(1, std::chrono::ceil<std::chrono::milliseconds>(d).count()));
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

void LoginThrottle::forgetStale(Lock &lock, Clock::time_point now) const
{
    if (lock.failures > 0 && now - lock.lastFailure > std::chrono::milliseconds(m_settings.forgetAfterMs)
        && now >= lock.lockedUntil)
        lock.failures = 0;
    std::erase_if(lock.tickets, [&](const Ticket &t) { return t.at + kTicketGrace < now; });
}

bool LoginThrottle::knownFrom(const Name &name, const QString &address, Clock::time_point now) const
{
    const auto days = std::chrono::hours(24) * m_settings.knownAddressDays;
    return std::any_of(name.known.begin(), name.known.end(),
                       [&](const Known &k) { return k.address == address && now - k.at < days; });
}

void LoginThrottle::prune(Clock::time_point now)
{
    const auto forget = std::chrono::milliseconds(m_settings.forgetAfterMs);
    const auto days = std::chrono::hours(24) * m_settings.knownAddressDays;
    const auto idle = [&](const Lock &l, bool strict) {
        return l.tickets.empty() && now >= l.lockedUntil && (!strict || l.failures == 0 || now - l.lastFailure > forget);
    };
    for (bool strict : {true, false}) {
        std::erase_if(m_pairs, [&](const auto &e) { return e.second.checking == 0 && idle(e.second, strict); });
        for (auto it = m_names.begin(); it != m_names.end();) {
            std::erase_if(it->second.known, [&](const Known &k) { return now - k.at >= days; });
            if (it->second.known.empty() && idle(it->second, strict))
                it = m_names.erase(it);
            else
                ++it;
        }
        std::erase_if(m_trusted, [&](const auto &e) { return now - e.second >= days; });
        if (m_pairs.size() + m_names.size() + m_trusted.size() < m_settings.maxEntries)
            return;
    }
    // Still full (a flood of fresh names and addresses): the oldest record of good addresses goes.
    while (!m_trusted.empty() && m_pairs.size() + m_names.size() + m_trusted.size() >= m_settings.maxEntries)
        m_trusted.erase(std::min_element(m_trusted.begin(), m_trusted.end(),
                                         [](const auto &a, const auto &b) { return a.second < b.second; }));
}

void LoginThrottle::refill(Bucket &bucket, Clock::time_point now) const
{
    if (bucket.tokens < 0)
        bucket.tokens = m_settings.checkBurst;
    else
        bucket.tokens = std::min<double>(
            m_settings.checkBurst,
            bucket.tokens + std::chrono::duration<double>(now - bucket.refilled).count() * m_settings.checksPerSecond);
    bucket.refilled = now;
}

void LoginThrottle::grant()
{
    bool any = false;
    // Addresses with an earlier success first, from their own budget, or from the common one.
    const Clock::time_point now = Clock::now();
    const auto moved = [&](const std::deque<Waiter *> &queue) {
        for (Waiter *w : queue)
            w->moved = now;
    };
    while (!m_trustedQueue.empty() && (m_trustedBudget.tokens >= 1 || m_budget.tokens >= 1)) {
        const bool own = m_trustedBudget.tokens >= 1;
        (own ? m_trustedBudget : m_budget).tokens -= 1;
        m_trustedQueue.front()->granted = true;
        m_trustedQueue.front()->fromTrustedBudget = own;
        m_trustedQueue.pop_front();
        moved(m_trustedQueue);
        any = true;
    }
    while (m_budget.tokens >= 1) {
        Waiter *next = nullptr;
        if (!m_rotation.empty()) {
            auto &queue = m_rotation.front();
            next = queue.front();
            queue.pop_front();
            moved(queue);
            if (queue.empty())
                m_rotation.pop_front();
            else
                m_rotation.splice(m_rotation.end(), m_rotation, m_rotation.begin());
        } else {
            break;
        }
        next->granted = true;
        m_budget.tokens -= 1;
        any = true;
    }
    if (any)
        m_changed.notify_all();
}

bool LoginThrottle::takeCheck(std::unique_lock<std::mutex> &lock, const QString &address, bool trusted,
                              bool &fromTrustedBudget)
{
    if (m_settings.checksPerSecond <= 0)
        return true;
    Waiter waiter{address};
    if (trusted) {
        m_trustedQueue.push_back(&waiter);
    } else {
        auto queue = std::find_if(m_rotation.begin(), m_rotation.end(),
                                  [&](const std::deque<Waiter *> &q) { return q.front()->address == address; });
        if (queue == m_rotation.end())
            m_rotation.emplace_back().push_back(&waiter);
        else if (int(queue->size()) >= m_settings.queuedPerAddress)
            return false;
        else
            queue->push_back(&waiter);
    }
    const auto patience = std::chrono::milliseconds(m_settings.queueWaitMs);
    waiter.moved = Clock::now();
    const Clock::time_point last = waiter.moved + 6 * patience;
    for (;;) {
        const Clock::time_point now = Clock::now();
        refill(m_budget, now);
        refill(m_trustedBudget, now);
        grant();
        if (waiter.granted) {
            fromTrustedBudget = waiter.fromTrustedBudget;
            return true;
        }
        const Clock::time_point deadline = std::min(last, waiter.moved + patience);
        if (now >= deadline)
            break;
        const double missing = 1 - std::max(m_budget.tokens, trusted ? m_trustedBudget.tokens : 0.0);
        const auto nextToken = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(0.0, missing) / m_settings.checksPerSecond));
        m_changed.wait_until(lock, std::min(deadline, now + nextToken + std::chrono::milliseconds(1)));
    }
    // Out of the queue unserved.
    if (trusted) {
        std::erase(m_trustedQueue, &waiter);
    } else {
        for (auto it = m_rotation.begin(); it != m_rotation.end(); ++it)
            if (std::erase(*it, &waiter) > 0) {
                if (it->empty())
                    m_rotation.erase(it);
                break;
            }
    }
    return false;
}

LoginThrottle::Attempt LoginThrottle::begin(const QString &user, const QString &address, int connectionId, bool proven)
{
    Attempt attempt(this, nameKey(user), address.left(64));
    attempt.m_proven = proven;
    const QString pairKey = attempt.m_name + '\n' + attempt.m_address;
    std::unique_lock lock(m_mutex);
    Clock::time_point now = Clock::now();
    if (m_pairs.size() + m_names.size() + m_trusted.size() >= m_settings.maxEntries)
        prune(now);
    Pair *p = &m_pairs[pairKey];
    Name *n = &m_names[attempt.m_name];
    forgetStale(*p, now);
    forgetStale(*n, now);
    const bool known = knownFrom(*n, attempt.m_address, now);
    const int nameStep = n->failures - m_settings.nameThreshold + 1;
    const bool nameLocked = !known && nameStep > 0 && n->lockedUntil > now;
    const auto ticket = std::find_if(p->tickets.begin(), p->tickets.end(),
                                     [&](const Ticket &t) { return t.connectionId == connectionId; });
    if (proven) {
        // Checked at once, whoever else fails the name meanwhile.
    } else if (ticket != p->tickets.end() && ticket->at <= now) {
        // Its promised turn: it waits only for the pair's check under way, if any.
        p->tickets.erase(ticket);
        const Clock::time_point until = now + kTurnWait;
        m_changed.wait_until(lock, until, [&] { return m_pairs[pairKey].checking == 0; });
        p = &m_pairs[pairKey];
        n = &m_names[attempt.m_name];
        now = Clock::now();
        if (p->checking > 0) {
            attempt.m_refusal = Refusal::Busy;
            attempt.m_waitMs = m_settings.firstDelayMs;
            return attempt;
        }
    } else if (ticket != p->tickets.end()) {
        attempt.m_waitMs = ceilMs(ticket->at - now);
        return attempt;
    } else if ((p->checking > 0 && p->failures > 0) || p->lockedUntil > now || nameLocked) {
        // Refused; told when to come back, and that turn kept for this connection.
        const auto pairDelay = std::chrono::milliseconds(delayMs(std::max(1, p->failures)));
        Clock::time_point blocked = std::max(p->lockedUntil, p->checking > 0 ? now + pairDelay : now);
        if (nameLocked)
            blocked = std::max(blocked, n->lockedUntil);
        Clock::time_point at = std::max(blocked, p->lastTicket + pairDelay);
        if (nameLocked)
            at = std::max(at, n->lastTicket + std::chrono::milliseconds(delayMs(nameStep)));
        if (p->tickets.size() < kTicketsPerPair && (!nameLocked || n->tickets.size() < kTicketsPerName)) {
            p->tickets.push_back({connectionId, at});
            p->lastTicket = at;
            if (nameLocked) {
                n->tickets.push_back({connectionId, at});
                n->lastTicket = at;
            }
        } else {
            at = blocked;
        }
        attempt.m_waitMs = ceilMs(at - now);
        return attempt;
    }
    // Checked. A pair (or a name far past its threshold) that failed before takes the lock it would
    // get on failing now, so that nobody else tries it meanwhile.
    ++p->checking;
    attempt.m_open = true;
    if (p->failures > 0)
        p->lockedUntil = std::max(p->lockedUntil, now + std::chrono::milliseconds(delayMs(p->failures)));
    if (!known && nameStep > 0)
        n->lockedUntil = std::max(n->lockedUntil, now + std::chrono::milliseconds(delayMs(nameStep)));
    const auto trusted = m_trusted.find(attempt.m_address);
    const bool earlierSuccess = proven || known
                                || (trusted != m_trusted.end()
                                    && now - trusted->second < std::chrono::hours(24) * m_settings.knownAddressDays);
    // A proven connection takes nothing of the budget: a wrong password there ends its session, so it
    // spends at most one check per success.
    if (!proven && !takeCheck(lock, attempt.m_address, earlierSuccess, attempt.m_trusted)) {
        --m_pairs[pairKey].checking;
        attempt.m_open = false;
        m_changed.notify_all();
        attempt.m_refusal = Refusal::Busy;
        attempt.m_waitMs = m_settings.queueWaitMs;
        return attempt;
    }
    attempt.m_spent = !proven && m_settings.checksPerSecond > 0;
    attempt.m_refusal = Refusal::None;
    return attempt;
}

void LoginThrottle::configure(Settings settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
    m_pairs.clear();
    m_names.clear();
    m_trusted.clear();
    m_budget = m_trustedBudget = Bucket();
}

LoginThrottle::Attempt::Attempt(Attempt &&other) noexcept
    : m_owner(other.m_owner), m_name(std::move(other.m_name)), m_address(std::move(other.m_address)),
      m_refusal(other.m_refusal), m_open(other.m_open), m_spent(other.m_spent), m_trusted(other.m_trusted),
      m_proven(other.m_proven), m_waitMs(other.m_waitMs)
{
    other.m_open = false;
}

LoginThrottle::Attempt::~Attempt()
{
    if (m_open)
        end(false, nullptr);
}

int LoginThrottle::Attempt::failed()
{
    int delay = 0;
    if (m_open)
        end(false, &delay);
    return delay;
}

void LoginThrottle::Attempt::succeeded()
{
    if (m_open)
        end(true, nullptr);
}

void LoginThrottle::Attempt::end(bool success, int *delay)
{
    m_open = false;
    LoginThrottle &t = *m_owner;
    std::lock_guard lock(t.m_mutex);
    const Clock::time_point now = Clock::now();
    Pair &p = t.m_pairs[m_name + '\n' + m_address];
    p.checking = std::max(0, p.checking - 1);
    if (delay) {
        ++p.failures;
        p.lastFailure = now;
        *delay = t.delayMs(p.failures);
        p.lockedUntil = now + std::chrono::milliseconds(*delay);
        Name &n = t.m_names[m_name];
        ++n.failures;
        n.lastFailure = now;
        const int step = n.failures - t.m_settings.nameThreshold + 1;
        if (step > 0)
            n.lockedUntil = std::max(n.lockedUntil, now + std::chrono::milliseconds(t.delayMs(step)));
    } else {
        // A right password: what it spent of the budget goes back.
        if (m_spent) {
            Bucket &bucket = m_trusted ? t.m_trustedBudget : t.m_budget;
            t.refill(bucket, now);
            bucket.tokens = std::min<double>(t.m_settings.checkBurst, bucket.tokens + 1);
            t.grant();
        }
        if (success && !m_proven) {
            // Not for a proven connection: others at its address may be failing the name meanwhile.
            p.failures = 0;
            p.lockedUntil = now;
        }
        if (success) {
            Name &n = t.m_names[m_name];
            auto k = std::find_if(n.known.begin(), n.known.end(), [&](const Known &x) { return x.address == m_address; });
            if (k != n.known.end())
                k->at = now;
            else if (int(n.known.size()) < t.m_settings.knownAddressesPerName)
                n.known.push_back({m_address, now});
            else
                *std::min_element(n.known.begin(), n.known.end(),
                                  [](const Known &a, const Known &b) { return a.at < b.at; }) = {m_address, now};
            t.m_trusted[m_address] = now;
        }
    }
    t.m_changed.notify_all();
}

} // namespace server
