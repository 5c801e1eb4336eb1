// The session-resuming rule (remote::withResumedSession): when a call is made once more, and which
// error the caller sees when it is not.

#include "platform/remote/resumingsession.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

enum class Outcome { Answer, Broken, TimedOut };

struct ResumeRow {
    const char *name;
    bool wasOpen;
    bool hasSession;
    bool handedOn;
    std::vector<Outcome> calls;         // what each attempt of the call does, in order
    std::optional<Outcome> reopenFails; // Broken: the reopening meets a dead server too
    bool reopenRefused;                 // the server refuses the login again
    // Expected:
    int attempts;
    int reopens;
    const char *error; // the message the caller sees; nullptr: the answer
};

const ResumeRow kRows[] = {
    {"an open connection answers", true, true, false, {Outcome::Answer}, {}, false, 1, 0, nullptr},
    {"a closed connection is reopened first", false, true, false, {Outcome::Answer}, {}, false, 1, 1, nullptr},
    {"a broken call is made once more on a new connection",
     true,
     true,
     false,
     {Outcome::Broken, Outcome::Answer},
     {},
     false,
     2,
     1,
     nullptr},
    {"only once: a second break is the caller's",
     true,
     true,
     false,
     {Outcome::Broken, Outcome::Broken},
     {},
     false,
     2,
     1,
     "roto 2"},
    {"a timeout is never sent twice", true, true, false, {Outcome::TimedOut}, {}, false, 1, 0, "plazo 1"},
    {"without a session nothing is repeated", true, false, false, {Outcome::Broken}, {}, false, 1, 0, "roto 1"},
    {"not once part of the answer was passed on", true, true, true, {Outcome::Broken}, {}, false, 1, 0, "roto 1"},
    {"a connection reopened for the call is not repeated", false, true, false, {Outcome::Broken}, {}, false, 1, 1, "roto 1"},
    {"a dead server at the reopening: the call's own error",
     true,
     true,
     false,
     {Outcome::Broken},
     Outcome::Broken,
     false,
     1,
     1,
     "roto 1"},
    {"a refused login at the reopening is the caller's",
     true,
     true,
     false,
     {Outcome::Broken},
     {},
     true,
     1,
     1,
     "clave rechazada"},
};

TEST(ResumingSession, RepeatsABrokenCallOnceAndOnlyWhereItIsSafe)
{
    for (const ResumeRow &row : kRows) {
        SCOPED_TRACE(row.name);
        int attempts = 0, reopens = 0;
        const bool hasSession = row.hasSession;
        const bool handedOn = row.handedOn;
        const auto reopen = [&] {
            ++reopens;
            if (row.reopenFails && attempts > 0)
                throw remote::EConnectionError("servidor caído");
            if (row.reopenRefused)
                throw rtl::Exception("clave rechazada");
        };
        const auto call = [&] {
            // An attempt the row does not foresee answers, and the count of attempts tells.
            const Outcome outcome = size_t(attempts) < row.calls.size() ? row.calls[size_t(attempts)] : Outcome::Answer;
            ++attempts;
            const QString n = QString::number(attempts);
            if (outcome == Outcome::Broken)
                throw remote::EConnectionError("roto " + n);
            if (outcome == Outcome::TimedOut)
                throw remote::ETimeoutError("plazo " + n);
            return 42;
        };
        QString error;
        int answer = 0;
        try {
            answer = remote::withResumedSession(row.wasOpen, hasSession, reopen, call, &handedOn);
        } catch (const rtl::Exception &e) {
            error = e.message();
        }
        EXPECT_EQ(attempts, row.attempts);
        EXPECT_EQ(reopens, row.reopens);
        if (row.error) {
            EXPECT_EQ(error, QString::fromUtf8(row.error));
        } else {
            EXPECT_EQ(error, QString());
            EXPECT_EQ(answer, 42);
        }
    }
}

} // namespace
