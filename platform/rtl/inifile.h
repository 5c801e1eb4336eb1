#pragma once
// TIniFile: the platform's reader of INI settings files, as the library uses it (read only).
//
// The installation names its settings files by Windows paths such as "C:\Qantor\Version\Textos.ini".
// Here such a path is mapped into a folder: the environment variable QANTOR_WINROOT names the folder
// that stands for "C:\", and each component below it is matched ignoring letter case, as the Windows
// file system does ("c:\qantor\version\textos.ini" names the same file).
//
// File format, as the platform reads it: lines are trimmed; "[name]" opens a section; "key=value"
// lines inside a section hold values, key and value trimmed, one pair of matching '"' or '\'' quotes
// around a value removed; lines starting with ';' are comments; other lines are ignored. Section and
// key names are compared ignoring case; of repeated sections or keys the first one counts. A missing
// or unreadable file reads as empty, so every read returns its default.

#include <QList>
#include <QString>
#include <cstdint>

namespace rtl {

// The local path of a file named by a Windows or local path: "X:\..." with X = C is placed under
// QANTOR_WINROOT (other drives and UNC paths have no local counterpart and give empty text, as does
// a C: path while QANTOR_WINROOT is unset); '\' separates components like '/'. Each component that
// exists with other letter case is replaced by the existing name (an exact match wins); components
// that do not exist are kept as written.
QString MapWindowsPath(const QString &path);

class TIniFile {
public:
    // Reads the whole file once; later changes to the file are not seen by this object.
    explicit TIniFile(const QString &fileName);

    const QString &FileName() const { return m_fileName; }

    // The value, or `defaultValue` when the section or the key is missing. A key present with an
    // empty value gives empty text, not the default.
    QString ReadString(const QString &section, const QString &ident, const QString &defaultValue) const;
    // The value read as a 32-bit integer by StrToInt's rules ("42", "-5", "$1F", "0x1F", "&17");
    // the default when the key is missing or its value is not a whole number.
    int32_t ReadInteger(const QString &section, const QString &ident, int32_t defaultValue) const;
    // True when the section exists and holds at least one key (an empty section does not count).
    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &ident) const;

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
    };

    const Section *findSection(const QString &name) const;
    const Entry *findEntry(const QString &section, const QString &ident) const;
    void parse(const QString &text);

    QString m_fileName;
    QList<Section> m_sections;
};

} // namespace rtl
