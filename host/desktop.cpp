#include "host/desktop.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/formatters.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace desktop {

namespace {

const QString FormFamily = QStringLiteral("Tahoma");

bool familyInstalled()
{
    return QFontDatabase::families().contains(FormFamily, Qt::CaseInsensitive);
}

// Our own texts over Qt's: looked up by context and source text; anything else falls through to
// the catalogues installed before this one.
class OwnTranslator : public QTranslator {
public:
    explicit OwnTranslator(QObject *parent) : QTranslator(parent)
    {
        for (const CatalogueEntry &entry : ownCatalogue())
            m_texts.insert(key(entry.context, entry.source), QString::fromUtf16(entry.spanish));
    }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        return m_texts.value(key(context, sourceText));
    }
    bool isEmpty() const override { return m_texts.isEmpty(); }

private:
    static QString key(const char *context, const char *source)
    {
        return QString::fromUtf8(context) + u'\x1f' + QString::fromUtf8(source);
    }
    QHash<QString, QString> m_texts;
};

// The file dialog's rows with the date of each file in the interface's locale: Qt writes it in the
// system's, which on many machines is English ("2 Jan 2027 09:46").
class LocalDates : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        constexpr int DateColumn = 3;
        if (role == Qt::DisplayRole && index.column() == DateColumn)
            if (const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel())) {
                const QDateTime modified = files->lastModified(mapToSource(index));
                if (modified.isValid()) {
                    const QDate day = modified.date();
                    return rtl::DateToStr(rtl::EncodeDate(day.year(), day.month(), day.day())) + u' '
                           + modified.time().toString(QStringLiteral("HH:mm"));
                }
            }
        return QIdentityProxyModel::data(index, role);
    }
};

// Gives every file dialog of the application the local dates as it is first shown.
class FileDialogWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<QFileDialog *>(watched); dialog && !dialog->proxyModel())
                dialog->setProxyModel(new LocalDates(dialog));
        return false;
    }
};

} // namespace

QVector<CatalogueEntry> ownCatalogue()
{
    return {
        // Missing from Qt's Spanish.
        {"QAbstractFileIconProvider", "Folder", u"Carpeta"},
        {"QAbstractFileIconProvider", "Drive", u"Unidad"},
        {"QAbstractFileIconProvider", "File", u"Archivo"},
        {"QAbstractFileIconProvider", "Shortcut", u"Acceso directo"},
        {"QFileSystemModel", "Folder", u"Carpeta"},
        {"QFileSystemModel", "Drive", u"Unidad"},
        // Wrong in Qt's Spanish.
        {"QFileDialog", "Go to the parent directory", u"Ir a la carpeta superior"},
        {"QFileDialog", "Parent Directory", u"Carpeta superior"},
        {"QFileDialog", "Change to list view mode", u"Cambiar a vista de lista"},
        {"QFileDialog", "Change to detail view mode", u"Cambiar a vista detallada"},
        // One word for a file, as the rest of the application says it.
        {"QFileDialog", "File &name:", u"&Nombre de archivo:"},
        {"QFileDialog", "Files of type:", u"Archivos de tipo:"},
        {"QFileDialog", "All Files (*)", u"Todos los archivos (*)"},
        {"QFileDialog", "Show &hidden files", u"Mostrar los arc&hivos ocultos"},
    };
}

void prepareRuntimeFolder()
{
    if (const char *current = std::getenv("XDG_RUNTIME_DIR"); current && *current)
        return;
    const QByteArray folder = QDir::tempPath().toLocal8Bit() + "/runtime-" + QByteArray::number(uint(getuid()));
    ::mkdir(folder.constData(), 0700);
    struct stat info {};
    // Only a folder of this user that nobody else may enter.
    if (::lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid()
        && (info.st_mode & 077) == 0)
        ::setenv("XDG_RUNTIME_DIR", folder.constData(), 1);
}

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
    static QPointer<QTranslator> installed; // freed with the application
    if (installed)
        return true;
    const QLocale locale = interfaceLocale();
    QLocale::setDefault(locale);
    auto *translator = new QTranslator(app); // lives as long as the application
    // "qtbase_es_CO.qm", then "qtbase_es.qm": the most specific file Qt ships for the locale.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    // Ours after Qt's: the last installed is asked first.
    QCoreApplication::installTranslator(new OwnTranslator(app));
    if (qobject_cast<QApplication *>(app))
        app->installEventFilter(new FileDialogWatcher(app));
    installed = translator;
    return true;
}

} // namespace desktop
