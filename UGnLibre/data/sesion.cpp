// Session settings of the direct connection, its installation setting and the date texts the
// database server expects, all set by the installation: the settings file
// "C:\Qantor\Version\Textos.ini" (mapped through QANTOR_WINROOT) and the connection's driver.

#include "UGnLibre/data/gnlibredatos.h"

#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"
#include "platform/rtl/inifile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTextosIni = QStringLiteral("C:\\Qantor\\Version\\Textos.ini");
const QString kSeccion = QStringLiteral("DBGnLibre");
const char kVariableClave[] = "QANTOR_DBGNLIBRE_PASSWORD";
// The size test is a strict comparison, so a file of exactly 4096 bytes is still accepted.
constexpr qint64 kMaxArchivoClave = 4096;

// A Windows path ("C:\...") is mapped like the settings file's own; any other text stays.
QString rutaLocal(const QString &ruta)
{
    // It takes a letter, a colon and a separator to count as a Windows path: "D:/claves/x" is
    // mapped, while "/etc/x" and "C:x" come back unchanged. The size test comes first so that the
    // indexing stays in range.
    const bool windows = ruta.size() >= 3 && ruta[0].isLetter() && ruta[1] == u':' && (ruta[2] == u'\\' || ruta[2] == u'/');
    return windows ? rtl::MapWindowsPath(ruta) : ruta;
}

// The first line of the password file, or the reason it is refused (in `problema`).
QString leerClave(const QString &ruta, QString &problema)
{
    const QString local = rutaLocal(ruta);
    const QByteArray nombre = QFile::encodeName(local);
    // O_NONBLOCK keeps the open from hanging when the path names a pipe with no writer; such a
    // file is then turned away by the regular-file test below. An empty name skips the call and
    // takes the same error path as a failed open.
    const int fd = nombre.isEmpty() ? -1 : ::open(nombre.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        problema = QStringLiteral("No se puede leer el archivo de clave de DBGnLibre %1 (PASSWORD_FILE de la sección [%2] "
                                  "de %3): revise la ruta y sus permisos.")
                       .arg(ruta, kSeccion, kTextosIni);
        return QString();
    }
    struct stat estado = {};
    QByteArray contenido;
    // The checks query the open descriptor, not the path, so they describe the very file that is
    // read afterwards even if the path is replaced meanwhile.
    if (::fstat(fd, &estado) != 0 || !S_ISREG(estado.st_mode) || estado.st_size > kMaxArchivoClave) {
        problema = QStringLiteral("El archivo de clave de DBGnLibre %1 no es un archivo de texto de una línea: "
                                  "escriba en él solo la clave.")
                       .arg(ruta);
    } else if ((estado.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Any permission bit for group or others is enough to refuse, not just the read bits: 0640
        // leaves 040 under the mask and fails, 0600 leaves 0 and passes.
        problema = QStringLiteral("El archivo de clave de DBGnLibre %1 lo pueden leer otros usuarios: déjelo legible "
                                  "solo por su dueño (chmod 600 %2).")
                       .arg(ruta, local);
    } else if (estado.st_uid != ::geteuid()) {
        problema = QStringLiteral("El archivo de clave de DBGnLibre %1 no pertenece al usuario que ejecuta el programa: "
                                  "cámbielo de dueño o nombre otro en PASSWORD_FILE.")
                       .arg(ruta);
    } else {
        contenido.resize(static_cast<qsizetype>(estado.st_size));
        const ssize_t leidos = ::read(fd, contenido.data(), contenido.size());
        // Shrinks the buffer to the bytes really received, so that no unread tail becomes part of
        // the password.
        contenido.resize(leidos < 0 ? 0 : static_cast<qsizetype>(leidos));
    }
    ::close(fd);
    if (!problema.isEmpty())
        return QString();
    // Content "abc\r\nxyz" yields "abc"; without a line feed the whole content is the line. Only
    // one trailing carriage return is dropped, and other blanks stay as part of the password.
    const qsizetype fin = contenido.indexOf('\n');
    QString clave = QString::fromUtf8(fin >= 0 ? contenido.left(fin) : contenido);
    if (clave.endsWith(u'\r'))
        clave.chop(1);
    return clave;
}

} // namespace

void TGnLibreDatos::ConfigurarDBGnLibre()
{
    FStProblemaDBGnLibre.clear();
    const rtl::TIniFile ini(kTextosIni);
    auto leer = [&](const char *clave) { return ini.ReadString(kSeccion, QLatin1String(clave), QString()).trimmed(); };
    const QString pide = QStringLiteral(
                             " Llene en la sección [%1] de %2 DriverID (SQLITE, PG, MSSQL u ORA), SERVER, DATABASE "
                             "y USER_NAME, y ponga la clave en el archivo que nombra PASSWORD_FILE (legible "
                             "solo por su dueño) o en la variable %3.")
                             .arg(kSeccion, kTextosIni, QLatin1String(kVariableClave));
    if (!ini.SectionExists(kSeccion)) {
        FStProblemaDBGnLibre = QStringLiteral("La conexión DBGnLibre no está configurada.") + pide;
        return;
    }
    const QString driver = leer("DriverID").toUpper();
    const QString database = leer("DATABASE");
    if (ini.ValueExists(kSeccion, QStringLiteral("PASSWORD"))) {
        FStProblemaDBGnLibre = QStringLiteral("La clave de DBGnLibre no va en %1: quite PASSWORD de la sección [%2], "
                                              "escriba la clave en un archivo legible solo por su dueño y nombre ese "
                                              "archivo en PASSWORD_FILE (o use la variable %3).")
                                   .arg(kTextosIni, kSeccion, QLatin1String(kVariableClave));
        return;
    }
    if (driver != u"SQLITE" && driver != u"PG" && driver != u"MSSQL" && driver != u"ORA") {
        FStProblemaDBGnLibre = QStringLiteral("La sección [%1] de %2 indica el controlador \"%3\" en DriverID: use "
                                              "SQLITE, PG, MSSQL u ORA.")
                                   .arg(kSeccion, kTextosIni, leer("DriverID"));
        return;
    }
    if (database.isEmpty()) {
        FStProblemaDBGnLibre = QStringLiteral("La sección [%1] de %2 no indica DATABASE: escriba la base de datos (en "
                                              "SQLite, la ruta de su archivo).")
                                   .arg(kSeccion, kTextosIni);
        return;
    }
    QString clave;
    const QString archivoClave = leer("PASSWORD_FILE");
    if (!archivoClave.isEmpty()) {
        clave = leerClave(archivoClave, FStProblemaDBGnLibre);
        if (!FStProblemaDBGnLibre.isEmpty())
            return;
    } else {
        clave = qEnvironmentVariable(kVariableClave);
    }
    DBGnLibre.Close();
    DBGnLibre.setDriverName(QString());
    DBGnLibre.setParam(QStringLiteral("DriverID"), driver);
    DBGnLibre.setParam(QStringLiteral("SERVER"), leer("SERVER"));
    const QString puerto = leer("PORT");
    if (!puerto.isEmpty())
        DBGnLibre.setParam(QStringLiteral("PORT"), puerto);
    DBGnLibre.setParam(QStringLiteral("DATABASE"), driver == u"SQLITE" ? rutaLocal(database) : database);
    DBGnLibre.setParam(QStringLiteral("USER_NAME"), leer("USER_NAME"));
    DBGnLibre.setParam(QStringLiteral("PASSWORD"), clave);
}

// Formats a date with the pattern configured in the settings file. A missing or empty pattern
// throws, so a caller never receives an empty date text for lack of configuration.
QString TGnLibreDatos::FechaServidor(rtl::TDateTime pDTFecha)
{
    // Read at every call: the installation may change the file while the product runs.
    const rtl::TIniFile ini(kTextosIni);
    const QString formato = ini.ReadString(QStringLiteral("FormatoFechaServidor"), QStringLiteral("Formato"), QString());
    if (formato.isEmpty())
        throw rtl::Exception(QStringLiteral("No se ha configurado un formato para fecha de servidor"));
    return rtl::FormatDateTime(formato, pDTFecha);
}

int16_t TGnLibreDatos::VersionMSSQL()
{
    const rtl::TIniFile ini(QStringLiteral("c:\\qantor\\version\\textos.ini"));
    // 65 is the result when the key is absent; the value read is narrowed to 16 bits.
    return static_cast<int16_t>(ini.ReadInteger(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), 65));
}

// Matches the driver name in any case and returns the statements in the order they are to run.
// Both date settings put the day first, so 03/04/2024 means 3 April. A driver not listed gets an
// empty list.
QStringList TGnLibreDatos::SentenciasSesion(const QString &pStDriverName)
{
    const QString driver = pStDriverName.toUpper();
    if (driver == u"MSSQL")
        return {QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")};
    if (driver == u"ORA")
        return {QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")};
    return {};
}

// These settings last only as long as the server session, so they have to be sent again after each
// connection.
void TGnLibreDatos::DBGnLibreAfterConnect(sql::TADConnection &)
{
    // The driver comes from DriverName or, when that is blank, the "DriverID" parameter.
    for (const QString &sentencia : SentenciasSesion(DBGnLibre.driverId()))
        DBGnLibre.ExecSQL(sentencia);
}
