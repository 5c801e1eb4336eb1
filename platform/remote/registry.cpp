#include "platform/remote/registry.h"

#include "platform/remote/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

namespace remote {

namespace {

// What a clerk reads when the server a form needs is not in the registry; the identifier follows.
const QString kNotRegistered = QStringLiteral(
    "el servidor de aplicaciones no está inscrito en este equipo; pida al administrador que lo instale o lo inscriba");

// How long registering waits for another process that holds the lock file.
constexpr int kRegistryLockTimeoutMs = 10'000;

struct Section {
    QString name;
    QVector<std::pair<QString, QString>> keys;
    qsizetype begin = 0; // line of the "[name]" header
    qsizetype end = 0;   // first line after the section
};

// The sections' line numbers refer to `lines` as parsed; adding or removing lines does not update
// them.
struct IniText {
    QStringList lines;
    QVector<Section> sections;
};

IniText parseIni(const QString &text)
{
    IniText ini;
    ini.lines = text.split(QLatin1Char('\n'));
    for (QString &line : ini.lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    // Splitting text that ends in a newline leaves an empty last element. Without this, it would
    // count as a blank line of the file.
    if (!ini.lines.isEmpty() && ini.lines.last().isEmpty())
        ini.lines.removeLast();
    for (qsizetype i = 0; i < ini.lines.size(); ++i) {
        const QString line = ini.lines.at(i).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // A section's end is known only when the next header appears; the last section is
            // closed after the loop.
            if (!ini.sections.isEmpty())
                ini.sections.last().end = i;
            ini.sections.append(Section{line.mid(1, line.size() - 2).trimmed(), {}, i, i + 1});
        } else if (!ini.sections.isEmpty() && !line.startsWith(QLatin1Char(';'))) {
            // Only the first '=' separates, so "a=b=c" gives key "a" and value "b=c". A line that
            // starts with '=' has no key and is ignored, as is one without any '='.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                ini.sections.last().keys.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
        }
    }
    if (!ini.sections.isEmpty())
        ini.sections.last().end = ini.lines.size();
    return ini;
}

// Within a section the first of two equal keys wins, unlike sections, where the last one does. A
// missing key and an empty value look alike to callers.
QString valueOf(const Section &section, const char *key)
{
    for (const auto &[k, v] : section.keys)
        if (k.compare(QLatin1StringView(key), Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

// A file that does not exist counts as an empty registry, which lets the first registration create
// it. One that exists but cannot be opened is an error.
IniText readRegistry(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw ERegistryError(QStringLiteral("no se pudo leer el registro de objetos %1: %2").arg(path, file.errorString()));
    return parseIni(QString::fromUtf8(file.readAll()));
}

bool parseBool(const QString &text, bool &value)
{
    static const QStringList yes{QStringLiteral("1"), QStringLiteral("true"), QStringLiteral("yes"), QStringLiteral("sí"),
                                 QStringLiteral("si")};
    static const QStringList no{QString(), QStringLiteral("0"), QStringLiteral("false"), QStringLiteral("no")};
    if (yes.contains(text, Qt::CaseInsensitive))
        value = true;
    else if (no.contains(text, Qt::CaseInsensitive))
        value = false;
    else
        return false;
    return true;
}

Registration toRegistration(const Section &section, const QString &path)
{
    const auto bad = [&](const QString &detail) {
        return ERegistryError(QStringLiteral("entrada %1 del registro de objetos %2: %3").arg(section.name, path, detail));
    };
    Registration r;
    r.classId = ObjectRegistry::normalizedClassId(section.name);
    r.programId = valueOf(section, "ProgID");
    r.endpoint.host = valueOf(section, "Host");
    if (r.endpoint.host.isEmpty())
        throw bad(QStringLiteral("falta Host"));
    const QString portText = valueOf(section, "Port");
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // The range is tested before narrowing: 70000 would otherwise become port 4464. An empty or
    // non-numeric text fails through `ok`.
    if (!ok || port == 0 || port > 65535)
        throw bad(QStringLiteral("puerto no válido '%1'").arg(portText));
    r.endpoint.port = quint16(port);
    if (!parseBool(valueOf(section, "Tls"), r.endpoint.tls))
        throw bad(QStringLiteral("valor de Tls no válido '%1'").arg(valueOf(section, "Tls")));
    r.endpoint.caFile = valueOf(section, "CaFile");
    return r;
}

// The second argument must already be normalized, since only the section's name is converted here.
bool sameClass(const Section &section, const QString &normalizedClassId)
{
    return ObjectRegistry::isClassId(section.name) && ObjectRegistry::normalizedClassId(section.name) == normalizedClassId;
}

// Runs `change` on the file's contents under the lock file and writes the result atomically.
template <typename Change>
void rewrite(const QString &path, Change change)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(kRegistryLockTimeoutMs))
        throw ERegistryError(QStringLiteral("no se pudo bloquear el registro de objetos %1").arg(path));
    IniText ini = readRegistry(path);
    if (!change(ini))
        return;
    QSaveFile file(path);
    QByteArray text = ini.lines.join(QLatin1Char('\n')).toUtf8();
    if (!text.isEmpty())
        text += '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw ERegistryError(
            QStringLiteral("no se pudo escribir el registro de objetos %1: %2").arg(path, file.errorString()));
}

// Drops every section of the class; true when one was there.
bool removeClass(IniText &ini, const QString &normalizedClassId)
{
    bool removed = false;
    // Works from the end so that the line numbers of earlier sections stay right. With sections at
    // 0-4 and 4-9, removing the second first leaves 0-4 valid; the other order would shift it.
    for (qsizetype i = ini.sections.size() - 1; i >= 0; --i) {
        const Section &s = ini.sections.at(i);
        if (sameClass(s, normalizedClassId)) {
            ini.lines.remove(s.begin, s.end - s.begin);
            removed = true;
        }
    }
    // Registering adds one blank line before its section, so without this trimming repeated
    // registrations would pile up blank lines.
    while (!ini.lines.isEmpty() && ini.lines.last().trimmed().isEmpty())
        ini.lines.removeLast();
    return removed;
}

} // namespace

QString Endpoint::toString() const
{
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

// The environment variable is read at each call and wins over the user's configuration directory.
QString ObjectRegistry::defaultPath()
{
    const QString path = qEnvironmentVariable("QANTOR_REGISTRY");
    if (!path.isEmpty())
        return path;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/qantor/registry.ini");
}

ObjectRegistry::ObjectRegistry(QString path) : m_path(std::move(path)) {}

bool ObjectRegistry::isClassId(const QString &text)
{
    static const QRegularExpression guid(
        QStringLiteral("^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    return guid.match(text).hasMatch();
}

QString ObjectRegistry::normalizedClassId(const QString &classId)
{
    return classId.trimmed().toUpper();
}

// Sections whose name is not a class id are passed over. The result follows the file's order, and
// a class entered twice appears twice.
QVector<Registration> ObjectRegistry::registrations() const
{
    QVector<Registration> result;
    for (const Section &section : readRegistry(m_path).sections) {
        if (!isClassId(section.name))
            continue;
        try {
            result.append(toRegistration(section, m_path));
        } catch (const ERegistryError &) {
            // A malformed entry is reported when its own class is looked up, not here.
        }
    }
    return result;
}

Registration ObjectRegistry::findByClassId(const QString &classId) const
{
    if (!isClassId(classId.trimmed()))
        throw ERegistryError(QStringLiteral("identificador de clase no válido: %1").arg(classId));
    const QString wanted = normalizedClassId(classId);
    const IniText ini = readRegistry(m_path);
    // The last matching section decides, even when it is malformed: its error goes to the caller
    // and an earlier, valid entry is not tried.
    for (qsizetype i = ini.sections.size() - 1; i >= 0; --i)
        if (sameClass(ini.sections.at(i), wanted))
            return toRegistration(ini.sections.at(i), m_path);
    throw ERegistryError(QStringLiteral("%1 (clase %2)").arg(kNotRegistered, classId));
}

Registration ObjectRegistry::findByProgramId(const QString &programId) const
{
    const IniText ini = readRegistry(m_path);
    for (qsizetype i = ini.sections.size() - 1; i >= 0; --i) {
        const Section &section = ini.sections.at(i);
        // The test for an empty program id matters because an entry without ProgID also yields an
        // empty text, and the two would match.
        if (isClassId(section.name) && !programId.isEmpty()
            && valueOf(section, "ProgID").compare(programId, Qt::CaseInsensitive) == 0)
            return toRegistration(section, m_path);
    }
    throw ERegistryError(QStringLiteral("%1 (programa %2)").arg(kNotRegistered, programId));
}

Registration ObjectRegistry::resolve(const QString &classId, const QString &programId, const QString &computerName) const
{
    Registration r;
    if (!classId.isEmpty())
        r = findByClassId(classId);
    else if (!programId.isEmpty())
        r = findByProgramId(programId);
    else
        throw ERegistryError(QStringLiteral("no se indicó la clase ni el programa del servidor"));
    if (!computerName.trimmed().isEmpty())
        r.endpoint.host = computerName.trimmed();
    return r;
}

// Arguments are checked before the lock is taken, so a bad registration does not touch the file.
// Every old section of the class is removed before the new one is appended, which leaves exactly
// one entry, at the end of the file.
void ObjectRegistry::registerServer(const Registration &registration)
{
    if (!isClassId(registration.classId.trimmed()))
        throw ERegistryError(QStringLiteral("identificador de clase no válido: %1").arg(registration.classId));
    const Endpoint &e = registration.endpoint;
    if (e.host.trimmed().isEmpty() || e.port == 0)
        throw ERegistryError(QStringLiteral("no se puede registrar %1 en %2: hacen falta un equipo y un puerto")
                                 .arg(registration.classId, e.toString()));
    const QString classId = normalizedClassId(registration.classId);
    rewrite(m_path, [&](IniText &ini) {
        removeClass(ini, classId);
        if (!ini.lines.isEmpty())
            ini.lines.append(QString());
        ini.lines.append(QStringLiteral("[%1]").arg(classId));
        ini.lines.append(QStringLiteral("ProgID=%1").arg(registration.programId.trimmed()));
        ini.lines.append(QStringLiteral("Host=%1").arg(e.host.trimmed()));
        ini.lines.append(QStringLiteral("Port=%1").arg(e.port));
        ini.lines.append(QStringLiteral("Tls=%1").arg(e.tls ? 1 : 0));
        if (!e.caFile.isEmpty())
            ini.lines.append(QStringLiteral("CaFile=%1").arg(e.caFile));
        return true;
    });
}

bool ObjectRegistry::unregisterServer(const QString &classId)
{
    if (!isClassId(classId.trimmed()))
        throw ERegistryError(QStringLiteral("identificador de clase no válido: %1").arg(classId));
    bool removed = false;
    // The assignment serves twice: it keeps the answer for the caller and, as the lambda's result,
    // tells rewrite whether there is anything to write.
    rewrite(m_path, [&](IniText &ini) { return removed = removeClass(ini, normalizedClassId(classId)); });
    return removed;
}

} // namespace remote
