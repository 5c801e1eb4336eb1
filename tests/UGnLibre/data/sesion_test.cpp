// FechaServidor and VersionMSSQL read the installation's settings file through QANTOR_WINROOT;
// DBGnLibreAfterConnect fixes the session of the data module's own connection per driver.

#include "datafixture.h"

#include "UGnLibre/dtmgnlibre.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatsettings.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using datatest::errorOf;

namespace {

// A "C:\" of the test's own; the settings file is written with other letter case than the paths
// the library names, as Windows does not care.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = qgetenv("QANTOR_WINROOT");
        qputenv("QANTOR_WINROOT", QFile::encodeName(root.path()));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("QANTOR/version")));
        rtl::TFormatSettings fs = rtl::TFormatSettings::invariant();
        fs.DateSeparator = '/';
        fs.TimeSeparator = ':';
        pinned = std::make_unique<rtl::ScopedFormatSettings>(fs);
    }
    void TearDown() override { qputenv("QANTOR_WINROOT", m_saved); }
    void write(const QByteArray &text)
    {
        QFile f(root.path() + QStringLiteral("/QANTOR/version/TEXTOS.INI"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    QTemporaryDir root;
    std::unique_ptr<rtl::ScopedFormatSettings> pinned;

private:
    QByteArray m_saved;
};

const QString kSinFormato = QStringLiteral("No se ha configurado un formato para fecha de servidor");

TEST_F(Settings, FechaServidor)
{
    const rtl::TDateTime fecha = rtl::EncodeDate(2017, 12, 31) + rtl::EncodeTime(10, 0, 0, 0);
    struct Row {
        const char *name;
        const char *file; // nullptr: no file
        QString expected; // the text or the error
    };
    const Row rows[] = {
        {"no file", nullptr, kSinFormato},
        {"iso pattern", "[FormatoFechaServidor]\nFormato=yyyy-mm-dd\n", "2017-12-31"},
        {"day first with time", "[FormatoFechaServidor]\nFormato=dd/mm/yyyy hh:nn\n", "31/12/2017 10:00"},
        {"section and key in other case", "[formatofechaservidor]\nFORMATO=yyyymmdd\n", "20171231"},
        {"pattern used as read, not lower-cased", "[FormatoFechaServidor]\nFormato=DD-MM-YYYY\n", "31-12-2017"},
        {"key in another section", "[VERSION]\nFormato=yyyy-mm-dd\n[FormatoFechaServidor]\nOtro=x\n", kSinFormato},
        {"empty value", "[FormatoFechaServidor]\nFormato=\n", kSinFormato},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(root.path() + QStringLiteral("/QANTOR/version/TEXTOS.INI"));
        if (row.file)
            write(row.file);
        QString got;
        const QString error = errorOf([&] { got = TDtmGnLibre::FechaServidor(fecha); });
        EXPECT_EQ(error == u"(sin error)" ? got : error, row.expected);
    }
}

TEST_F(Settings, VersionMSSQL)
{
    struct Row {
        const char *name;
        const char *file;
        int16_t expected;
    };
    const Row rows[] = {
        {"no file", nullptr, 65},
        {"set", "[VERSION]\nMSSQL=80\n", 80},
        {"empty", "[VERSION]\nMSSQL=\n", 65},
        {"not a number", "[VERSION]\nMSSQL=abc\n", 65},
        {"in another section", "[FormatoFechaServidor]\nMSSQL=90\n", 65},
        {"both settings in one file", "[FormatoFechaServidor]\nFormato=dd/mm/yyyy\n[VERSION]\nMSSQL=120\n", 120},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(root.path() + QStringLiteral("/QANTOR/version/TEXTOS.INI"));
        if (row.file)
            write(row.file);
        EXPECT_EQ(TDtmGnLibre::VersionMSSQL(), row.expected);
    }
}

TEST(SesionBaseDatos, StatementsPerDriver)
{
    struct Row {
        const char *driver;
        QStringList statements;
    };
    const Row rows[] = {
        {"MSSQL", {"SET NOCOUNT OFF", "SET DATEFORMAT dmy"}},
        {"mssql", {"SET NOCOUNT OFF", "SET DATEFORMAT dmy"}},
        {"Ora", {"ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"}},
        {"ORA", {"ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"}},
        {"PG", {}},
        {"SQLITE", {}},
        {"MSSQL2", {}},
        {"", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.driver);
        EXPECT_EQ(TDtmGnLibre::SentenciasSesion(QString::fromUtf8(row.driver)), row.statements);
    }
}

TEST(SesionBaseDatos, DesignOfTheConnection)
{
    TDtmGnLibre dtm;
    EXPECT_EQ(dtm.DBGnLibre.Param("DriverID"), QStringLiteral("MSSQL"));
    EXPECT_EQ(dtm.DBGnLibre.driverId(), QStringLiteral("MSSQL"));
    EXPECT_FALSE(dtm.DBGnLibre.LoginPrompt);
    for (const char *key : {"SERVER", "DATABASE", "USER_NAME", "PASSWORD"})
        EXPECT_TRUE(dtm.DBGnLibre.Params().contains(QString::fromUtf8(key) + u'=')) << key;
}

// On SQLite and PostgreSQL the connection opens without any session statement (either SQL Server
// statement would be refused there and fail the open).
class SesionConexion : public ::testing::TestWithParam<datatest::Backend> {};

TEST_P(SesionConexion, OtherDriversGetNoStatement)
{
    QTemporaryDir dir;
    TDtmGnLibre dtm;
    dtm.DBGnLibre.Params().clear();
    if (!datatest::openBackend(GetParam(), dtm.DBGnLibre, dir))
        GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
    EXPECT_TRUE(dtm.DBGnLibre.Connected());
    // Every connect runs the handler again.
    dtm.DBGnLibre.Close();
    dtm.DBGnLibre.Open();
    EXPECT_EQ(dtm.DBGnLibre.ExecSQL(QStringLiteral("CREATE TEMPORARY TABLE T_SES (A INTEGER)")) <= 0, true);
}

INSTANTIATE_TEST_SUITE_P(Backends, SesionConexion,
                         ::testing::Values(datatest::Backend::Sqlite, datatest::Backend::Postgres), datatest::backendName);

TEST(SesionBaseDatos, AnSqlServerConnectionRunsItsStatements)
{
    // A session whose driver is SQL Server: the first statement goes to the database, which is
    // not there, so the handler fails with the database error instead of doing nothing.
    TDtmGnLibre dtm;
    dtm.DBGnLibre.setDriverName(QStringLiteral("mssql"));
    EXPECT_THROW(dtm.DBGnLibreAfterConnect(dtm.DBGnLibre), rtl::EDatabaseError);
    dtm.DBGnLibre.setDriverName(QStringLiteral("SQLITE"));
    dtm.DBGnLibre.setParam(QStringLiteral("DATABASE"), QStringLiteral(":memory:"));
    EXPECT_NO_THROW(dtm.DBGnLibreAfterConnect(dtm.DBGnLibre));
}

} // namespace
