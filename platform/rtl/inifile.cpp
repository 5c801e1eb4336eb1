#include "platform/rtl/inifile.h"

#include "platform/rtl/formatters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringList>
#include <optional>

namespace rtl {

namespace {

// The existing entry of `dir` named `component` ignoring case; an exact match is taken first so
// that a folder holding both "a" and "A" still resolves each exactly.
QString matchComponent(const QString &dir, const QString &component)
{
    const QDir folder(dir);
    if (component == QLatin1String(".") || component == QLatin1String("..") || folder.exists(component))
        return component;
    // Sorted by name, so that when several entries differ from the component only in case, the
    // choice does not depend on the order the file system lists them in.
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Name);
    for (const QString &name : names) {
        if (name.compare(component, Qt::CaseInsensitive) == 0)
            return name;
    }
    return component;
}

// Settings files were written by Windows editors: honour a byte-order mark, take UTF-8 when the
// bytes are valid UTF-8 and fall back to Latin-1 (the Western code page) otherwise.
QString decode(const QByteArray &bytes)
{
    // A UTF-8 mark is left to the code below, so that a marked file still goes through the
    // validity check.
    if (const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes);
        bom && *bom != QStringConverter::Utf8) {
        QStringDecoder decoder(*bom);
        return decoder(bytes);
    }
    QStringDecoder utf8(QStringConverter::Utf8); // skips a UTF-8 byte-order mark
    QString text = utf8(bytes);
    // The error state is known only after the conversion has run, and storing into a QString is
    // what runs it. A byte 0xE9 followed by an ASCII letter is not valid UTF-8, so the whole text
    // is then read as Latin-1.
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

} // namespace

QString MapWindowsPath(const QString &path)
{
    QString rest = path;
    QString resolved;
    // No separator is needed after the colon: "C:x.ini" maps like "C:\x.ini".
    if (rest.size() >= 2 && rest[1] == u':' && rest[0].isLetter()) {
        if (rest[0].toUpper() != u'C')
            return QString();
        const QString root = qEnvironmentVariable("QANTOR_WINROOT");
        if (root.isEmpty())
            return QString();
        resolved = QDir::cleanPath(root);
        rest = rest.mid(2);
    } else if (rest.startsWith(QLatin1String("\\\\"))) {
        // Tested before the single separator, which would also match and put the server name under
        // "/".
        return QString(); // \\server\share
    } else if (rest.startsWith(u'/') || rest.startsWith(u'\\')) {
        resolved = QStringLiteral("/");
    } else {
        resolved = QStringLiteral(".");
    }
    rest.replace(u'\\', u'/');
    const QStringList components = rest.split(u'/', Qt::SkipEmptyParts);
    // Each component is looked up in the folder resolved so far, so the walk must go from left to
    // right.
    for (const QString &component : components) {
        const QString name = matchComponent(resolved, component);
        resolved = resolved.endsWith(u'/') ? resolved + name : resolved + u'/' + name;
    }
    return resolved;
}

TIniFile::TIniFile(const QString &fileName) : m_fileName(fileName)
{
    const QString local = MapWindowsPath(fileName);
    if (local.isEmpty())
        return;
    QFile file(local);
    if (!QFileInfo(local).isFile() || !file.open(QIODevice::ReadOnly))
        return;
    parse(decode(file.readAll()));
}

void TIniFile::parse(const QString &text)
{
    Section *current = nullptr;
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    const QStringList lines = normalized.split(u'\n');
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        // Only the line is trimmed, so blanks inside the brackets belong to the name. A repeated
        // header opens a section of its own, which findSection never reaches.
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            m_sections.append(Section{line.mid(1, line.size() - 2), {}});
            // Appending may move the list's storage, so the pointer is taken afresh after each
            // append.
            current = &m_sections.last();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!current || equals < 0)
            continue; // lines before the first section and lines without '=' hold no value
        // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
        current->entries.append(Entry{line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
}

const TIniFile::Section *TIniFile::findSection(const QString &name) const
{
    for (const Section &section : m_sections) {
        if (section.name.compare(name, Qt::CaseInsensitive) == 0)
            return &section;
    }
    return nullptr;
}

const TIniFile::Entry *TIniFile::findEntry(const QString &section, const QString &ident) const
{
    const Section *found = findSection(section);
    if (!found)
        return nullptr;
    for (const Entry &entry : found->entries) {
        if (entry.key.compare(ident, Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

QString TIniFile::ReadString(const QString &section, const QString &ident, const QString &defaultValue) const
{
    const Entry *entry = findEntry(section, ident);
    if (!entry)
        return defaultValue;
    const QString &value = entry->value;
    // The length test keeps a lone quote character from counting as both ends of a pair.
    if (value.size() > 1 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

int32_t TIniFile::ReadInteger(const QString &section, const QString &ident, int32_t defaultValue) const
{
    // The runtime's integer reader, as StrToIntDef uses it.
    int32_t value;
    return TryStrToInt(ReadString(section, ident, QString()), value) ? value : defaultValue;
}

bool TIniFile::SectionExists(const QString &section) const
{
    const Section *found = findSection(section);
    return found && !found->entries.isEmpty();
}

bool TIniFile::ValueExists(const QString &section, const QString &ident) const
{
    return findEntry(section, ident) != nullptr;
}

} // namespace rtl
