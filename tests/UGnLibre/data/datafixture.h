#pragma once
// What the data tests share: an application server of the test's own that serves the provider
// "DtsPTemporal" (the political-division tables), a parameterised provider "DtsPPrueba" and the
// method "DiviPol", recording what it receives; direct connections to SQLite (a temporary file)
// and, with QANTOR_TEST_PG_URL, PostgreSQL; and reading an exception's text.

#include "host/sdcomconnection.h"
#include "platform/remote/server.h"
#include "platform/remote/service.h"
#include "platform/rtl/variant.h"
#include "platform/sql/connection.h"
#include "tests/support/fakeserver.h"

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

namespace datatest {

using testsupport::errorOf;

class FakeDataServer : public testsupport::RecordingService {
public:
    rtl::Variant call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args) override;
    QByteArray fetch(remote::Session &session, const QString &provider, const QString &commandText,
                     const QVector<remote::ParamValue> &params) override;

    // What "DiviPol" answers: its result, the array left in argument 2 and the text in argument 3.
    void setDiviPolAnswer(const rtl::Variant &result, const rtl::Variant &out, const QString &text);

private:
    mutable std::mutex m_mutex;
    rtl::Variant m_result = rtl::Variant(int32_t(0));
    rtl::Variant m_out = rtl::Variant::array({});
    QString m_text;
};

// The fake server on a free port, registered in a registry file of its own, and a connection to it.
using FakeServerScope = testsupport::ClassicScope<FakeDataServer, SDCOMConnection>;

// Which database a direct-connection test runs on.
enum class Backend { Sqlite, Postgres };
std::string backendName(const ::testing::TestParamInfo<Backend> &info);
// Opens `db` on a fresh SQLite file in `dir` or on QANTOR_TEST_PG_URL; false (skip) when PostgreSQL
// is asked for and not configured.
bool openBackend(Backend backend, sql::TADConnection &db, const QTemporaryDir &dir);

} // namespace datatest
