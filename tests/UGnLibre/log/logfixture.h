#pragma once
// What the log tests share: an application server of the test's own that records every request
// and answers as a test tells it, the real qnmactva-server process with a seeded SQLite file, a
// company dataset for the report, and reading an exception's text.

#include "host/sclientdataset.h"
#include "host/sdcomconnection.h"
#include "platform/remote/server.h"
#include "platform/remote/service.h"
#include "platform/rtl/variant.h"
#include "platform/sql/connection.h"

#include "tests/support/fakeserver.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVector>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace logtest {

using namespace testsupport::editions;

using testsupport::errorOf;

// Exact comparison of variants (type and value, arrays item by item), with a readable failure.
::testing::AssertionResult identical(const rtl::Variant &actual, const rtl::Variant &expected);

// Records every call and fetch it receives. EjecutarSQL answers the queued answers in turn (then
// 0 and an empty text); DtsPGnDloge answers `logRows`, or fails with `logError` when set.
class FakeLogServer : public testsupport::RecordingService {
public:
    struct Answer {
        rtl::Variant result;
        QString text;
        bool raise = false; // fail the call itself (as a method the server does not have)
    };
    rtl::Variant call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args) override;
    QByteArray fetch(remote::Session &session, const QString &provider, const QString &commandText,
                     const QVector<remote::ParamValue> &params) override;

    void queue(QVector<Answer> answers);
    void setLogRows(const QStringList &texts);
    void setLogError(const QString &text);

private:
    mutable std::mutex m_mutex;
    QVector<Answer> m_answers;
    QStringList m_logRows;
    QString m_logError;
};

// The fake server on a free port, registered in a registry file of its own, and a connection to it.
using FakeServerScope = testsupport::ClassicScope<FakeLogServer, SDCOMConnection>;

// The real application server on a seeded SQLite file, started once for the whole program.
class RealServer {
public:
    // Null, with the reason in `why`, when the program is not built or does not start.
    static RealServer *instance(QString &why);
    // Whether this build has the program; a test skips without it and fails when it does not start.
    static bool built();
    // Stops the server; main calls it while the application object still exists.
    static void shutdown();

    QString registryPath() const { return m_dir.filePath(QStringLiteral("registry.ini")); }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("demo.db")); }
    // Connects `connection` and logs in as the demo user; the session number.
    int32_t login(SDCOMConnection &connection, int company = 1);
    // A connection of the test to the server's database file (for rows the test plants and reads).
    sql::TADConnection &database() { return m_database; }

    ~RealServer();

private:
    RealServer() = default;
    bool start(QString &why);

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_password;
    sql::TADConnection m_database;
};

// Appends one row holding `text` in TXT_ERRO.
void addRow(db::TDataSet &dataSet, const QString &text);

// An in-memory company dataset positioned on one company (NOM_EMPR, NIT_EMPR, BMP_REPO as PNG),
// whose remote server is `connection`.
void fillCompany(SClientDataSet &company, SDCOMConnection *connection, const QString &name, const QString &nit);

} // namespace logtest
