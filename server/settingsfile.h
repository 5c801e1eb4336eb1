#pragma once
// The server's local settings file: an INI text that holds the demo login, among them the demo
// user's password. It is created readable and writable by its owner only (mode 0600) and replaced
// atomically, so no other user ever sees it, not even half written.

#include <QMap>
#include <QString>

namespace server {

struct DemoLogin {
    QString user;
    QString password;
    int company = 0;
    QString program;
    bool isValid() const { return !user.isEmpty() && !password.isEmpty(); }
};

// The default place: $XDG_CONFIG_HOME/qantor/qnmactva-server.ini (~/.config/qantor/...).
QString defaultSettingsPath();

// The [Demo] section of the file; an invalid login when the file or the section is missing.
DemoLogin readDemoLogin(const QString &path);
// Writes the [Demo] section into the file (creating the file, and its folder with mode 0700, when
// missing); every other line of an existing file, the server's settings among them, is kept as it was.
// rtl::EInOutError with the path when it cannot.
void writeDemoLogin(const QString &path, const DemoLogin &login);

// The server's settings: section [Servidor], each key one of the program's options without its
// dashes (listen=127.0.0.1:5050, db-url=postgresql://...).
inline constexpr char ServerSection[] = "Servidor";
inline constexpr char DemoSection[] = "Demo";

// One "key=value" line of the file, as written: no escapes, no lists, no quotes, so that a value
// such as a multi-host URL keeps its commas. Blanks around the key and the value are dropped.
struct SettingsEntry {
    int line = 0;
    QString section;
    QString key;
    QString value;
};
struct SettingsText {
    QList<SettingsEntry> entries;
    QList<int> unreadableLines; // neither a [section], a key=value, a comment (; or #) nor blank
};
// The file's entries; rtl::EInOutError naming the file when it exists and cannot be read. A missing
// file has no entries. Files larger than 1 MiB are refused: a settings file is a few lines.
SettingsText readSettingsText(const QString &path);

} // namespace server
