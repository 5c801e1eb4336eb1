/*
 * Prepares the font and the language the forms expect, each step reporting success as a bool.
 * Fonts are looked up first and registered from the known folders only when the family is missing;
 * the locale choice then decides which Qt translation is loaded.
 */
#include "host/desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace desktop {

namespace {

const QString FormFamily = QStringLiteral("Tahoma");

bool familyInstalled()
{
    return QFontDatabase::families().contains(FormFamily, Qt::CaseInsensitive);
}

} // namespace

QStringList formFontFolders()
{
    return {QStringLiteral("/usr/share/wine/fonts"), QStringLiteral("/usr/share/fonts/truetype/wine"),
            QStringLiteral("/usr/local/share/wine/fonts")};
}

bool installFormFonts()
{
    // The font database needs a GUI application, so a console one stops here.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    if (familyInstalled())
        return true;
    for (const QString &folder : formFontFolders()) {
        const QDir dir(folder);
        if (!dir.exists(QStringLiteral("tahoma.ttf")))
            continue;
        // Regular and bold; the bold face is optional (the toolkit emboldens the regular one).
        for (const QString &file : {QStringLiteral("tahoma.ttf"), QStringLiteral("tahomabd.ttf")})
            if (dir.exists(file))
                QFontDatabase::addApplicationFont(dir.filePath(file));
        // Asked again because registering a file can fail; the next folder is then tried.
        if (familyInstalled())
            return true;
    }
    return false;
}

QLocale interfaceLocale(const QString &name)
{
    const QLocale chosen = name.isEmpty() ? QLocale::system() : QLocale(name);
    // "es_CO" is kept as it is, while "en_US" becomes es_ES.
    if (chosen.language() == QLocale::Spanish)
        return chosen;
    return QLocale(QLocale::Spanish, QLocale::Spain);
}

QLocale interfaceLocale()
{
    return interfaceLocale(qEnvironmentVariable("QANTOR_LOCALE"));
}

bool installTranslations()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    // The guard turns null when the application deletes the translator, so a new application
    // installs its own.
    static QPointer<QTranslator> installed; // freed with the application
    if (installed)
        return true;
    const QLocale locale = interfaceLocale();
    // Set before loading: dates follow the Spanish locale even when no translation file is found.
    QLocale::setDefault(locale);
    auto *translator = new QTranslator(app); // lives as long as the application
    // "qtbase_es_CO.qm", then "qtbase_es.qm": the most specific file Qt ships for the locale.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace desktop
