// The host's login: the server option, the login file, the description that goes to the output
// (never with the password), and how the scripted mode prints a message box.

#include "hostapp/login.h"
#include "hostapp/scriptrunner.h"

#include "host/application.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// setServer returns whether the text is usable and fills computer and port. Port 0 in an accepted
// row means that the text named no port, while a port written as 0 is refused, as is 65536, one
// above the largest TCP port.
TEST(Login, ServerIsAComputerOrAComputerAndPort)
{
    struct Row {
        const char *name;
        QString text;
        // When false, the row's computer and port are placeholders that the loop does not compare.
        bool ok;
        QString computer;
        quint16 port;
    };
    // Colons are the hard part: "[::1]:6000" needs its brackets to tell the port from the address,
    // and they are dropped from the computer, while "::1" without them is taken whole, with port
    // 0.
    const Row rows[] = {
        {"address and port", u"127.0.0.1:5050"_s, true, u"127.0.0.1"_s, 5050},
        {"name and port", u"servidor.empresa.local:443"_s, true, u"servidor.empresa.local"_s, 443},
        {"computer alone", u"SRVNOMINA"_s, true, u"SRVNOMINA"_s, 0},
        {"blanks around", u"  SRVNOMINA  "_s, true, u"SRVNOMINA"_s, 0},
        {"bracketed IPv6 and port", u"[::1]:6000"_s, true, u"::1"_s, 6000},
        {"bare IPv6 is a computer", u"::1"_s, true, u"::1"_s, 0},
        {"empty: the registered one", QString(), true, QString(), 0},
        {"port zero", u"127.0.0.1:0"_s, false, QString(), 0},
        {"port too large", u"127.0.0.1:65536"_s, false, QString(), 0},
        {"port not a number", u"127.0.0.1:abc"_s, false, QString(), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new Login for each row, so that a computer or port from an earlier row cannot make a
        // later one pass.
        Login login;
        ASSERT_EQ(login.setServer(row.text), row.ok);
        if (row.ok) {
            EXPECT_EQ(login.computer, row.computer);
            EXPECT_EQ(login.port, row.port);
        }
    }
}

TEST(Login, TheDescriptionNeverHoldsThePassword)
{
    // Protocol and alias are not set here, so the DCOM and QANTOR in the expected text come from
    // the defaults of a new Login.
    Login login;
    login.user = u"DEMO"_s;
    login.password = u"Xk7pQ2mRw9"_s;
    login.setServer(u"127.0.0.1:5050"_s);
    login.company = 2;
    EXPECT_EQ(login.describe(), u"usuario DEMO, servidor 127.0.0.1:5050, protocolo DCOM, alias QANTOR, empresa 2"_s);
    // The password is a string that shares nothing with the other values, so finding it in the
    // description could only mean that it leaked.
    EXPECT_FALSE(login.describe().contains(login.password));
}

// The section [Otra] comes first with another user, so reading DEMO proves that the values are
// taken from [Demo] and not from the first match. The comment line and the key Programa must not
// disturb the reading.
TEST(Login, LoginFileGivesUserPasswordAndCompany)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"qnmactva-server.ini"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("; comentario\n[Otra]\nUsuario=NADIE\n[Demo]\nUsuario=DEMO\nClave=abcDEF234\nEmpresa=2\nPrograma=QNmActva\n");
    file.close();
    // The mode a new file gets depends on the umask and often lets others read it, which
    // readLoginFile refuses. Setting owner-only access keeps this test about the contents.
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    Login login;
    ASSERT_TRUE(login.readLoginFile(path));
    EXPECT_EQ(login.user, u"DEMO"_s);
    EXPECT_EQ(login.password, u"abcDEF234"_s);
    EXPECT_EQ(login.company, 2);

    // A file that does not exist gives false and leaves the login incomplete, so a caller can tell
    // that it still lacks values.
    Login missing;
    EXPECT_FALSE(missing.readLoginFile(dir.filePath(u"no-existe.ini"_s)));
    EXPECT_FALSE(missing.complete());
}

// A login file others may read gives its password away: refused with its exact mode, as ssh
// refuses a private key.
TEST(Login, LoginFileReadableByOthersIsRefusedWithItsMode)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"login.ini"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Demo]\nUsuario=DEMO\nClave=abcDEF234\nEmpresa=1\n");
    file.close();
    // Modes are octal, and the refused ones grant something to the group or to others. 0602 shows
    // that write access alone is enough for a refusal, and 0400 that the owner need not be able to
    // write.
    const struct {
        const char *name;
        mode_t mode;
        const char *shown; // empty: accepted
    } rows[] = {
        {"owner only", 0600, ""},
        {"owner read only", 0400, ""},
        {"group may read", 0640, "0640"},
        {"everybody may read", 0644, "0644"},
        {"everybody may write", 0666, "0666"},
        {"others may only write", 0602, "0602"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // chmod sets the exact bits whatever the umask is, so the same file can serve all rows in
        // turn.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), row.mode), 0);
        Login login;
        QString why;
        const bool read = login.readLoginFile(path, &why);
        if (*row.shown == 0) {
            EXPECT_TRUE(read) << why.toStdString();
            EXPECT_EQ(login.password, u"abcDEF234"_s);
        } else {
            EXPECT_FALSE(read);
            // A refusal must leave nothing behind from the file, even though its contents are
            // valid and the accepted rows read them.
            EXPECT_TRUE(login.password.isEmpty());
            // The path appears twice in the message. Giving both values to a single arg call
            // replaces them in one pass, so a percent sign in the path would not be taken for a
            // placeholder.
            EXPECT_EQ(why, QStringLiteral("el archivo %1 tiene permisos %2: otros usuarios pueden leer o cambiar la clave "
                                          "que guarda. Déjelo solo para usted con «chmod 600 %1» y vuelva a intentarlo.")
                               .arg(path, QLatin1StringView(row.shown)));
        }
    }
}

TEST(ScriptedOutput, MessageBoxesShowIconCaptionAndEveryLine)
{
    struct Row {
        const char *name;
        MessageBoxCall call;
        QString printed;
    };
    const Row rows[] = {
        {"error",
         {u"Qantor HCM"_s, u"Formato de fecha no válido."_s, MessageIcon::Stop, MB_ICONSTOP},
         u"[caja error] Qantor HCM\n    Formato de fecha no válido."_s},
        {"lines split at a lone carriage return",
         {u"Proceso"_s, u"Tiempo Total de Liquidación: 0D:0H:0M:5S.\rRegistros procesados: 10 de 10"_s,
          MessageIcon::Information, MB_ICONINFORMATION},
         u"[caja información] Proceso\n    Tiempo Total de Liquidación: 0D:0H:0M:5S.\n    Registros procesados: 10 de 10"_s},
        {"question",
         {u"C"_s, u"¿Seguro?"_s, MessageIcon::Question, MB_YESNO | MB_ICONQUESTION},
         u"[caja pregunta] C\n    ¿Seguro?"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ScriptRunner::formatBox(row.call), row.printed);
    }
}

} // namespace
