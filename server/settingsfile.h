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
// Writes the file with the [Demo] section (creating its folder with mode 0700 when missing).
// rtl::EInOutError with the path when it cannot.
void writeDemoLogin(const QString &path, const DemoLogin &login);

} // namespace server
