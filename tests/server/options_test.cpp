// The server's number options, read in-process by parseCommandLine: each takes exactly its range,
// puts the number into its own field (seconds kept as milliseconds), and refuses anything else with
// its own Spanish sentence.

#include "server/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using server::CommandLine;
using server::ParsedCommandLine;

namespace {

struct NumberCase {
    const char *option;
    int low;
    int high;
    const char *expects;                              // what the refusal says the option expects
    std::function<qint64(const CommandLine &)> field; // where the number goes
    int scale = 1;
    QStringList with = {}; // options the number needs beside it
};

const std::vector<NumberCase> &numberCases()
{
    static const std::vector<NumberCase> cases{
        {"lock-timeout", 1, 3600, "un número entero", [](const CommandLine &l) { return l.lockTimeoutSeconds; }},
        {"read-timeout", 1, 86400, "un número entero", [](const CommandLine &l) { return l.readTimeoutSeconds; }},
        {"record-pause", 0, 60000, "milisegundos", [](const CommandLine &l) { return l.recordPauseMs; }},
        {"max-connections", 1, 100000, "un número entero", [](const CommandLine &l) { return l.listener.maxConnections; }},
        {"idle-timeout", 1, 604800, "un número entero", [](const CommandLine &l) { return l.listener.idleTimeoutMs; }, 1000},
        {"hello-timeout", 1, 3600, "un número entero", [](const CommandLine &l) { return l.listener.helloTimeoutMs; }, 1000},
        {"write-timeout", 1, 3600, "un número entero", [](const CommandLine &l) { return l.listener.writeTimeoutMs; }, 1000},
        {"login-timeout", 1, 3600, "un número entero", [](const CommandLine &l) { return l.listener.loginTimeoutMs; }, 1000},
        {"prelogin-per-address", 1, 100000, "un número entero",
         [](const CommandLine &l) { return l.listener.preLoginPerAddress; }},
        {"prelogin-rate", 0, 100000, "un número entero",
         [](const CommandLine &l) { return l.listener.preLoginRequestsPerSecond; }},
        {"session-slots", 0, 100000, "un número entero", [](const CommandLine &l) { return l.listener.sessionSlots; }},
        {"reply-budget", 65536, std::numeric_limits<int>::max(), "un número entero",
         [](const CommandLine &l) { return l.listener.replyBudgetBytes; }},
        {"refusal-log-interval", 1, 3600, "un número entero",
         [](const CommandLine &l) { return l.listener.refusalLogIntervalMs; }, 1000},
        {"login-delay", 1, 600000, "un número entero", [](const CommandLine &l) { return l.throttle.firstDelayMs; }},
        {"login-max-delay", 1, 3600000, "un número entero", [](const CommandLine &l) { return l.throttle.maxDelayMs; }},
        {"login-name-threshold", 1, 1000000, "un número entero",
         [](const CommandLine &l) { return l.throttle.nameThreshold; }},
        {"log-max-size",
         1024,
         std::numeric_limits<int>::max(),
         "un número entero",
         [](const CommandLine &l) { return l.logMaxBytes; },
         1,
         {"--log-file", "/tmp/qnmactva-options-test.log"}},
        {"log-files",
         0,
         100,
         "un número entero",
         [](const CommandLine &l) { return l.logFiles; },
         1,
         {"--log-file", "/tmp/qnmactva-options-test.log"}},
        {"max-frame", 4096, 1073741824, "un número entero", [](const CommandLine &l) { return l.listener.maxFrameSize; }},
        {"assignments",
         1,
         5000000,
         "un número de encargos",
         [](const CommandLine &l) { return l.demo.selectedAssignments; },
         1,
         {"--seed-demo"}},
        {"empresa", 1, 32767, "un número de empresa", [](const CommandLine &l) { return l.runs.company; }, 1, {"--runs"}},
        {"proceso",
         1,
         std::numeric_limits<int>::max(),
         "un número entero",
         [](const CommandLine &l) { return l.runs.process; },
         1,
         {"--runs", "--empresa", "3"}},
    };
    return cases;
}

ParsedCommandLine parse(const NumberCase &c, const QString &value)
{
    // A settings file that does not exist: only the command line counts.
    QStringList arguments{"qnmactva-server", "--settings", "/nonexistent/qnmactva-options-test.ini"};
    arguments << c.with << QStringLiteral("--%1").arg(c.option) << value;
    return server::parseCommandLine(arguments);
}

TEST(ServerNumberOptions, TakeTheirWholeRangeIntoTheirOwnField)
{
    for (const NumberCase &c : numberCases()) {
        SCOPED_TRACE(c.option);
        for (const int value : {c.low, c.high, c.low + (c.high - c.low) / 3}) {
            const ParsedCommandLine parsed = parse(c, QString::number(value));
            ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Serve) << parsed.text.toStdString();
            EXPECT_EQ(c.field(parsed.options), qint64(value) * c.scale) << value;
        }
    }
}

TEST(ServerNumberOptions, RefuseAnythingElseNamingTheirRange)
{
    for (const NumberCase &c : numberCases()) {
        SCOPED_TRACE(c.option);
        const QString refusal = QString::fromUtf8("qnmactva-server: La opción --%1 espera %2 entre %3 y %4.")
                                    .arg(QString::fromUtf8(c.option), QString::fromUtf8(c.expects))
                                    .arg(c.low)
                                    .arg(c.high);
        QStringList wrong{QString::number(qint64(c.low) - 1), "abc", "1.5", "", "99999999999"};
        if (c.high < std::numeric_limits<int>::max())
            wrong << QString::number(c.high + 1);
        for (const QString &value : wrong) {
            const ParsedCommandLine parsed = parse(c, value);
            EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Refuse) << value.toStdString();
            EXPECT_EQ(parsed.text.toStdString(), refusal.toStdString()) << value.toStdString();
        }
    }
}

} // namespace
