// FechaServidor and VersionMSSQL read the installation's settings file through QANTOR_WINROOT;
// DBGnLibreAfterConnect fixes the session of the data module's own connection per driver.

#include "datafixture.h"

#include "UGnLibre/dtmgnlibre.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatsettings.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

using datatest::errorOf;

namespace {

// A "C:\" of the test's own; the settings file is written with other letter case than the paths
// the library names, as Windows does not care.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept before it is replaced, because the environment is shared by the whole test program.
        m_saved = qgetenv("QANTOR_WINROOT");
        qputenv("QANTOR_WINROOT", QFile::encodeName(root.path()));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("QANTOR/version")));
        // In a date pattern "/" and ":" stand for the separators of the current settings, so the
        // expected "31/12/2017 10:00" holds only with these two fixed.
        rtl::TFormatSettings fs = rtl::TFormatSettings::invariant();
        fs.DateSeparator = '/';
        fs.TimeSeparator = ':';
        // Held by pointer so that the scope can start here, after fs is filled in, and last until
        // the fixture is destroyed.
        pinned = std::make_unique<rtl::ScopedFormatSettings>(fs);
    }
    void TearDown() override { qputenv("QANTOR_WINROOT", m_saved); }
    // Truncates, so the file holds only the text of the latest call. A failed ASSERT in here
    // leaves only this helper; the calling test goes on.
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
    // Day 31 cannot be taken for a month, so a pattern that swapped the two would show.
    const rtl::TDateTime fecha = rtl::EncodeDate(2017, 12, 31) + rtl::EncodeTime(10, 0, 0, 0);
    struct Row {
        const char *name;
        const char *file; // nullptr: no file
        QString expected; // the text or the error
    };
    // A missing file, a Formato key that stands only in another section and an empty value all
    // give the same error. Section and key names match in any letter case.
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
        // Removed in each round, so that a row without a file finds none wherever it stands in the
        // table.
        QFile::remove(root.path() + QStringLiteral("/QANTOR/version/TEXTOS.INI"));
        if (row.file)
            write(row.file);
        QString got;
        // got is filled only when the call returns; after an error it stays empty and the message
        // is compared instead.
        const QString error = errorOf([&] { got = TDtmGnLibre::FechaServidor(fecha); });
        EXPECT_EQ(error == u"(sin error)" ? got : error, row.expected);
    }
}

// 65 is the answer whenever no usable number is found: no file, an empty value, text that is no
// number, or the key in another section. Unlike FechaServidor, nothing is thrown.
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

// The installation's setting of DBGnLibre: a section of the settings file, the password beside it
// in a file of the owner's only or in the environment.
class DBGnLibreSetting : public Settings {
protected:
    // The base SetUp has to run first: it sets QANTOR_WINROOT and creates the QANTOR folder. The
    // datos folder added here holds the password files and the SQLite database.
    void SetUp() override
    {
        Settings::SetUp();
        m_savedPassword = qgetenv("QANTOR_DBGNLIBRE_PASSWORD");
        // qgetenv gives an empty array both for a variable that is not set and for one set to
        // nothing, so this flag is needed to restore the right one of the two.
        m_hadPassword = qEnvironmentVariableIsSet("QANTOR_DBGNLIBRE_PASSWORD");
        // A password set on the machine running the tests would otherwise get into the
        // connection's parameters.
        qunsetenv("QANTOR_DBGNLIBRE_PASSWORD");
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("QANTOR/datos")));
    }
    // Undoes SetUp in reverse: the password variable first, then what the base class changed.
    void TearDown() override
    {
        if (m_hadPassword)
            qputenv("QANTOR_DBGNLIBRE_PASSWORD", m_savedPassword);
        else
            qunsetenv("QANTOR_DBGNLIBRE_PASSWORD");
        Settings::TearDown();
    }
    // A password file with the given permissions; returns its path.
    QString passwordFile(const QByteArray &text, QFile::Permissions permissions)
    {
        // The path is fixed, so a second call in one test would replace the first file.
        const QString path = root.path() + QStringLiteral("/QANTOR/datos/dbgnlibre.clave");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        // Closed before the permissions change, so the text is written out by then. The
        // permissions come last because a file with ReadOwner alone could not be opened for
        // writing.
        f.close();
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        return path;
    }
    // The data module numbers on its own connection, set by nothing but the installation.
    static void numbersOnItsOwnConnection(TDtmGnLibre &dtm)
    {
        // Temporary tables are seen only by the session that created them, so GenerarRMT can work
        // with these only if it uses this same DBGnLibre connection. ExecSQL is also the first use
        // of the connection; the tests do not open it beforehand.
        dtm.DBGnLibre.ExecSQL(QStringLiteral("CREATE TEMPORARY TABLE GN_CORMT (COD_EMPR SMALLINT NOT NULL, "
                                             "NOM_TABL VARCHAR(30) NOT NULL, RMT_MAXI INTEGER)"));
        dtm.DBGnLibre.ExecSQL(QStringLiteral("CREATE TEMPORARY TABLE T_NUME (COD_EMPR SMALLINT, RMT_NUME INTEGER)"));
        // Nothing is inserted into T_NUME between the two calls, so the 2 can come only from what
        // the first call recorded.
        EXPECT_EQ(dtm.GenerarRMT(rtl::VarArrayOf({7, QStringLiteral("T_NUME"), QStringLiteral("RMT_NUME")})), 1);
        EXPECT_EQ(dtm.GenerarRMT(rtl::VarArrayOf({7, QStringLiteral("T_NUME"), QStringLiteral("RMT_NUME")})), 2);
    }

private:
    QByteArray m_savedPassword;
    bool m_hadPassword = false;
};

const QString kTextos = QStringLiteral("C:\\Qantor\\Version\\Textos.ini");
const QString kPide = QStringLiteral(" Llene en la sección [DBGnLibre] de ") + kTextos
                      + QStringLiteral(" DriverID (SQLITE, PG, MSSQL u ORA), SERVER, DATABASE y USER_NAME, y ponga la "
                                       "clave en el archivo que nombra PASSWORD_FILE (legible solo por su dueño) o en "
                                       "la variable QANTOR_DBGNLIBRE_PASSWORD.");

TEST_F(DBGnLibreSetting, RefusedSettingsNameWhatToFill)
{
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    struct Row {
        const char *name;
        QByteArray file; // empty: no settings file
        QString problem;
    };
    const Row rows[] = {
        {"no settings file", "", QStringLiteral("La conexión DBGnLibre no está configurada.") + kPide},
        {"the section missing", "[VERSION]\nMSSQL=80\n",
         QStringLiteral("La conexión DBGnLibre no está configurada.") + kPide},
        {"the section empty", "[DBGnLibre]\n[VERSION]\nMSSQL=80\n",
         QStringLiteral("La conexión DBGnLibre no está configurada.") + kPide},
        {"the password in the settings file", "[DBGnLibre]\nDriverID=PG\nDATABASE=q\nPASSWORD=s3cr3t\n",
         QStringLiteral("La clave de DBGnLibre no va en ") + kTextos
             + QStringLiteral(": quite PASSWORD de la sección [DBGnLibre], escriba la clave en un archivo legible solo "
                              "por su dueño y nombre ese archivo en PASSWORD_FILE (o use la variable "
                              "QANTOR_DBGNLIBRE_PASSWORD).")},
        {"an unknown driver", "[DBGnLibre]\nDriverID=DBASE\nDATABASE=q\n",
         QStringLiteral("La sección [DBGnLibre] de ") + kTextos
             + QStringLiteral(" indica el controlador \"DBASE\" en DriverID: use SQLITE, PG, MSSQL u ORA.")},
        {"no driver", "[DBGnLibre]\nDATABASE=q\n",
         QStringLiteral("La sección [DBGnLibre] de ") + kTextos
             + QStringLiteral(" indica el controlador \"\" en DriverID: use SQLITE, PG, MSSQL u ORA.")},
        {"no database", "[DBGnLibre]\nDriverID=PG\nSERVER=db\n",
         QStringLiteral("La sección [DBGnLibre] de ") + kTextos
             + QStringLiteral(" no indica DATABASE: escriba la base de datos (en SQLite, la ruta de su archivo).")},
        {"a password file that is missing", "[DBGnLibre]\nDriverID=PG\nDATABASE=q\nPASSWORD_FILE=C:\\Qantor\\no.clave\n",
         QStringLiteral("No se puede leer el archivo de clave de DBGnLibre C:\\Qantor\\no.clave (PASSWORD_FILE de la "
                        "sección [DBGnLibre] de ")
             + kTextos + QStringLiteral("): revise la ruta y sus permisos.")},
        {"a password file others may read",
         "[DBGnLibre]\nDriverID=PG\nDATABASE=q\nPASSWORD_FILE=C:\\Qantor\\datos\\otros.clave\n",
         QStringLiteral("El archivo de clave de DBGnLibre C:\\Qantor\\datos\\otros.clave lo pueden leer otros usuarios: "
                        "déjelo legible solo por su dueño (chmod 600 ")
             + root.path() + QStringLiteral("/QANTOR/datos/otros.clave).")},
        {"a folder as password file", "[DBGnLibre]\nDriverID=PG\nDATABASE=q\nPASSWORD_FILE=C:\\Qantor\\datos\n",
         QStringLiteral("El archivo de clave de DBGnLibre C:\\Qantor\\datos no es un archivo de texto de una línea: "
                        "escriba en él solo la clave.")},
    };
    {
        QFile open(root.path() + QStringLiteral("/QANTOR/datos/otros.clave"));
        ASSERT_TRUE(open.open(QIODevice::WriteOnly));
        open.write("s3cr3t\n");
    }
    ASSERT_TRUE(QFile::setPermissions(root.path() + QStringLiteral("/QANTOR/datos/otros.clave"),
                                      ownerOnly | QFile::ReadGroup | QFile::ReadOther));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(root.path() + QStringLiteral("/QANTOR/version/TEXTOS.INI"));
        if (!row.file.isEmpty())
            write(row.file);
        TDtmGnLibre dtm;
        EXPECT_EQ(dtm.ProblemaDBGnLibre(), row.problem);
        EXPECT_FALSE(dtm.ProblemaDBGnLibre().contains(QStringLiteral("s3cr3t")));
        // The design-time connection stays, and connecting says what to fill.
        EXPECT_EQ(dtm.DBGnLibre.driverId(), QStringLiteral("MSSQL"));
        EXPECT_EQ(dtm.DBGnLibre.Param(QStringLiteral("DATABASE")), QString());
        EXPECT_EQ(errorOf([&] { dtm.DBGnLibre.Open(); }), row.problem);
        EXPECT_EQ(errorOf([&] {
                      dtm.GenerarRMT(rtl::VarArrayOf({7, QStringLiteral("T_NUME"), QStringLiteral("RMT_NUME")}));
                  }),
                  row.problem);
        EXPECT_FALSE(dtm.DBGnLibre.Connected());
        // A caller that names the database itself is not hindered.
        dtm.DBGnLibre.setDriverName(QStringLiteral("SQLITE"));
        dtm.DBGnLibre.setParam(QStringLiteral("DATABASE"), QStringLiteral(":memory:"));
        EXPECT_EQ(errorOf([&] { dtm.DBGnLibre.Open(); }), QStringLiteral("(sin error)"));
    }
}

// Section, key and driver names are written in lower case and the folder in upper case, and all
// are still recognised.
TEST_F(DBGnLibreSetting, SqliteFromTheSettingsFile)
{
    write("[dbgnlibre]\ndriverid=sqlite\nDATABASE=C:\\Qantor\\DATOS\\gnlibre.db\n");
    TDtmGnLibre dtm;
    EXPECT_EQ(dtm.ProblemaDBGnLibre(), QString());
    EXPECT_EQ(dtm.DBGnLibre.driverId(), QStringLiteral("SQLITE"));
    EXPECT_EQ(dtm.DBGnLibre.Param(QStringLiteral("DATABASE")), root.path() + QStringLiteral("/QANTOR/datos/gnlibre.db"));
    numbersOnItsOwnConnection(dtm);
    // SQLite creates the file on opening, so its presence shows that the numbering ran on the
    // configured database.
    EXPECT_TRUE(QFile::exists(root.path() + QStringLiteral("/QANTOR/datos/gnlibre.db")));
}

TEST_F(DBGnLibreSetting, ThePasswordComesFromItsFileOrTheEnvironment)
{
    const QString path = passwordFile("clave con espacios \r\nsegunda línea\n", QFile::ReadOwner | QFile::WriteOwner);
    write("[DBGnLibre]\nDriverID=PG\nSERVER=db.empresa.local\nPORT=6543\nDATABASE=qantor\nUSER_NAME=nomina\n"
          "PASSWORD_FILE="
          + QFile::encodeName(path) + "\n");
    qputenv("QANTOR_DBGNLIBRE_PASSWORD", "de-la-variable");
    {
        TDtmGnLibre dtm;
        EXPECT_EQ(dtm.ProblemaDBGnLibre(), QString());
        EXPECT_EQ(dtm.DBGnLibre.Params(), QStringList({"SERVER=db.empresa.local", "DATABASE=qantor", "USER_NAME=nomina",
                                                       "PASSWORD=clave con espacios ", "DriverID=PG", "PORT=6543"}));
        // What a message shows of the connection leaves the password out.
        EXPECT_EQ(dtm.DBGnLibre.describe(), QStringLiteral("PG nomina@db.empresa.local:6543/qantor"));
    }
    write("[DBGnLibre]\nDriverID=ORA\nSERVER=ora1\nDATABASE=NOMINA\nUSER_NAME=nomina\n");
    TDtmGnLibre dtm;
    EXPECT_EQ(dtm.DBGnLibre.Param(QStringLiteral("PASSWORD")), QStringLiteral("de-la-variable"));
    EXPECT_EQ(dtm.DBGnLibre.driverId(), QStringLiteral("ORA"));
}

TEST_F(DBGnLibreSetting, PostgreSQLFromTheSettingsFile)
{
    const QString url = qEnvironmentVariable("QANTOR_TEST_PG_URL");
    if (url.isEmpty())
        GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
    const QUrl u(url);
    const QString path = passwordFile(u.password().toUtf8() + "\n", QFile::ReadOwner);
    write("[DBGnLibre]\nDriverID=PG\nSERVER=" + u.host().toUtf8() + "\nPORT=" + QByteArray::number(u.port(5432))
          + "\nDATABASE=" + u.path().mid(1).toUtf8() + "\nUSER_NAME=" + u.userName().toUtf8()
          + "\nPASSWORD_FILE=" + QFile::encodeName(path) + "\n");
    TDtmGnLibre dtm;
    EXPECT_EQ(dtm.ProblemaDBGnLibre(), QString());
    EXPECT_EQ(dtm.DBGnLibre.Param(QStringLiteral("PASSWORD")), u.password());
    numbersOnItsOwnConnection(dtm);
}

// The driver name has to match as a whole but in any letter case: "mssql" gets the SQL Server
// statements, while "MSSQL2" and the empty name get none.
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
    // contains compares whole entries, so "SERVER=" is found only if the key is there with an
    // empty value.
    for (const char *key : {"SERVER", "DATABASE", "USER_NAME", "PASSWORD"})
        EXPECT_TRUE(dtm.DBGnLibre.Params().contains(QString::fromUtf8(key) + u'=')) << key;
}

// On SQLite and PostgreSQL the connection opens without any session statement (either SQL Server
// statement would be refused there and fail the open).
class SesionConexion : public ::testing::TestWithParam<datatest::Backend> {};

// Opens the data module's own connection instead of a separate one, so that DBGnLibreAfterConnect
// runs as part of the connect.
TEST_P(SesionConexion, OtherDriversGetNoStatement)
{
    QTemporaryDir dir;
    TDtmGnLibre dtm;
    // Clears the design-time parameters, DriverID=MSSQL among them, before openBackend fills in
    // its own.
    dtm.DBGnLibre.Params().clear();
    if (!datatest::openBackend(GetParam(), dtm.DBGnLibre, dir))
        GTEST_SKIP() << "QANTOR_TEST_PG_URL no está definida: sin PostgreSQL";
    EXPECT_TRUE(dtm.DBGnLibre.Connected());
    // Every connect runs the handler again.
    dtm.DBGnLibre.Close();
    dtm.DBGnLibre.Open();
    // Creating a table affects no rows, and a driver may report that as 0 or as a negative number;
    // both pass. What matters is that the session still runs statements after the reconnect.
    EXPECT_EQ(dtm.DBGnLibre.ExecSQL(QStringLiteral("CREATE TEMPORARY TABLE T_SES (A INTEGER)")) <= 0, true);
}

INSTANTIATE_TEST_SUITE_P(Backends, SesionConexion, ::testing::Values(datatest::Backend::Sqlite, datatest::Backend::Postgres),
                         datatest::backendName);

// Calls the handler directly on a connection that was never opened, so no SQL Server is needed.
// The same object is then switched to SQLite, where the handler has no statement to run and so
// cannot fail.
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
