// The preview window driven through its commands, without dialogs.

#include "reportfixture.h"

#include "platform/report/previewwindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace report;
using namespace reporttest;

namespace {

// Operates the preview window by triggering its named actions and calling its methods, then checks
// pages, zoom, outline, files and messages. Each window gets a notifier that stores messages as
// records where a test needs to read them. The common fixture opens a report of several pages,
// while the quick export tests build their own window after pointing the home folder at a
// temporary one.
struct Notice {
    QString title, text, details;
};

class Preview : public ::testing::Test {
protected:
    // Ninety client rows fill several pages, and the single server row comes after them, on the
    // last page.
    void SetUp() override
    {
        QStringList client;
        for (int i = 1; i <= 90; ++i)
            client << QStringLiteral("<b>C%1</b>  error del cliente").arg(i);
        window = std::make_unique<PreviewWindow>(prepareErrorReport({client, {"único del servidor"}}));
        window->setNotifier([this](const QString &title, const QString &text, const QString &details) {
            notices.append({title, text, details});
        });
        window->show();
    }
    // Searches by object name and gives null when there is no such action.
    QAction *action(const char *name) const { return window->findChild<QAction *>(QLatin1String(name)); }

    std::unique_ptr<PreviewWindow> window;
    QVector<Notice> notices;
};

TEST_F(Preview, OpensAtOneHundredPercentOnTheFirstPageAndNavigates)
{
    EXPECT_EQ(window->zoom(), 1.0);
    EXPECT_EQ(window->currentPage(), 0);
    const int last = window->report().pageCount() - 1;
    ASSERT_GE(last, 2);
    const struct {
        const char *action;
        int page;
    } steps[] = {{"actNext", 1},    {"actNext", 2},  {"actPrior", 1}, {"actLast", last},
                 {"actNext", last}, {"actFirst", 0}, {"actPrior", 0}};
    for (const auto &step : steps) {
        QAction *a = action(step.action);
        ASSERT_NE(a, nullptr) << step.action;
        a->trigger();
        EXPECT_EQ(window->currentPage(), step.page) << step.action;
    }
    action("actZoomIn")->trigger();
    EXPECT_DOUBLE_EQ(window->zoom(), 1.25);
    window->setZoom(0.5);
    EXPECT_DOUBLE_EQ(window->zoom(), 0.5);
}

TEST_F(Preview, FindShowsEachMatchInTurnAndWraps)
{
    // The report has "servidor" in lower case, so finding it this way shows that the search
    // ignores case.
    ASSERT_TRUE(window->find(QStringLiteral("único del SERVIDOR")));
    const int serverPage = window->report().pageCount() - 1;
    EXPECT_EQ(window->lastMatchPage(), serverPage);
    EXPECT_EQ(window->currentPage(), serverPage);
    EXPECT_FALSE(window->find(QStringLiteral("no está en el informe")));

    // "C8" matches C8 and C80..C89: eleven runs, then back to the first.
    window->firstPage();
    QVector<int> pages;
    // Eleven matches and one more search, so the twelfth result is the first match again.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(window->find(QStringLiteral("C8")));
        pages << window->lastMatchPage();
    }
    EXPECT_EQ(pages.first(), 0);
    EXPECT_EQ(pages[11], pages[0]);
    // Several matches can share a page, so the page numbers may repeat but must not go back before
    // the wrap.
    EXPECT_TRUE(std::is_sorted(pages.begin(), pages.begin() + 11));
}

TEST_F(Preview, OutlineListsThePagesAndTheRowsOfEachBand)
{
    action("actOutline")->trigger();
    QTreeWidget *outline = window->outline();
    EXPECT_TRUE(outline->isVisible());
    // Pages are the top level of the tree and the bands on each page are their children.
    ASSERT_EQ(outline->topLevelItemCount(), window->report().pageCount());
    EXPECT_EQ(outline->topLevelItem(0)->text(0), QStringLiteral("Página 1"));
    // Only the start is compared because the last row on the page depends on the layout.
    EXPECT_TRUE(outline->topLevelItem(0)->child(0)->text(0).startsWith(QStringLiteral("Errores del cliente: filas 1 a ")));
    QTreeWidgetItem *last = outline->topLevelItem(outline->topLevelItemCount() - 1);
    // A band with a single row on the page is labelled with that row alone, in the singular, not
    // as a range.
    EXPECT_EQ(last->child(last->childCount() - 1)->text(0), QStringLiteral("Errores del servidor: fila 1"));
}

TEST_F(Preview, EditExplainsThatTheDesignIsFixedAndShowsIt)
{
    action("actEdit")->trigger();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].title, QStringLiteral("Editar el informe"));
    EXPECT_EQ(notices[0].text,
              QStringLiteral("El diseño de este informe es fijo y forma parte del programa; no se puede "
                             "modificar desde la vista previa. Los detalles muestran sus bandas y objetos."));
    EXPECT_TRUE(notices[0].details.contains(QStringLiteral("Encabezado de página (25 mm)")));
    EXPECT_TRUE(notices[0].details.contains(QStringLiteral("MemTxtErro: 0, 1 mm; 195.9 x 5 mm")));
}

TEST_F(Preview, ExportsSavesAndOpensPreparedReports)
{
    QTemporaryDir dir;
    window->exportTo(ExportFormat::Text, dir.filePath(QStringLiteral("r.txt")));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("r.txt"))));
    window->savePrepared(dir.filePath(QStringLiteral("r.qrp")));

    // Starts with an empty report of one page, so matching the saved report afterwards can only
    // come from opening the file.
    PreviewWindow other(prepareErrorReport({}));
    ASSERT_EQ(other.report().pageCount(), 1);
    other.openPrepared(dir.filePath(QStringLiteral("r.qrp")));
    EXPECT_EQ(other.report().pageCount(), window->report().pageCount());
    EXPECT_EQ(other.report().pageText(0), window->report().pageText(0));
}

// Sets an environment variable for the life of the object and puts the previous value back.
class ScopedEnvironment {
public:
    // The old value is read in the initializers, before the body overwrites it. Whether the
    // variable existed is kept apart because qgetenv returns an empty array both for an unset
    // variable and for an empty one.
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        // A variable that did not exist is removed again, not left behind with an empty value.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

TEST_F(Preview, QuickExportCreatesTheDocumentsFolderOfAFreshAccountAndSaysWhereItWrote)
{
    QTemporaryDir home;
    // Set before the window exists and the export runs, so the documents folder is looked up under
    // the temporary home. The variables are restored before that folder is deleted, because locals
    // are destroyed in reverse order.
    const ScopedEnvironment homeVariable("HOME", home.path().toLocal8Bit());
    // No user-dirs file: the documents folder is ~/Documents, not there yet.
    const ScopedEnvironment configVariable("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
    const QString documents = home.filePath(QStringLiteral("Documents"));
    // The folder must be absent at the start, or the test would not show that the export creates
    // it.
    ASSERT_FALSE(QFileInfo::exists(documents));

    PreviewWindow fresh(prepareErrorReport({{"un error"}, {}}));
    QVector<Notice> seen;
    fresh.setNotifier([&](const QString &title, const QString &text, const QString &details) {
        seen.append({title, text, details});
    });
    fresh.findChild<QAction *>(QStringLiteral("actQuickExport"))->trigger();

    // The file takes its name from the report, with the PDF suffix added.
    const QString path = documents + QLatin1Char('/') + fresh.report().name + QStringLiteral(".pdf");
    EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].title, QStringLiteral("Exportación rápida"));
    EXPECT_EQ(seen[0].text, QStringLiteral("El informe se exportó a %1").arg(QDir::toNativeSeparators(path)));
}

TEST_F(Preview, QuickExportThatCannotCreateItsFolderSaysSoAndWritesNothing)
{
    QTemporaryDir home;
    // A file where the documents folder should be.
    QFile blocker(home.filePath(QStringLiteral("Documents")));
    // Opening for writing creates the empty file, and no folder can be made while a file holds its
    // name.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const ScopedEnvironment homeVariable("HOME", home.path().toLocal8Bit());
    const ScopedEnvironment configVariable("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());

    PreviewWindow fresh(prepareErrorReport({{"un error"}, {}}));
    QVector<Notice> seen;
    fresh.setNotifier([&](const QString &title, const QString &text, const QString &details) {
        seen.append({title, text, details});
    });
    fresh.findChild<QAction *>(QStringLiteral("actQuickExport"))->trigger();

    // One message only: the failure is reported and no success notice follows it.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].text, QStringLiteral("No se pudo crear la carpeta %1 para la exportación rápida: use Exportar "
                                           "para elegir otra carpeta.")
                                .arg(QDir::toNativeSeparators(home.filePath(QStringLiteral("Documents")))));
    // The file in the way must still be a file: the export may not delete it or put a folder in
    // its place.
    EXPECT_TRUE(QFileInfo(home.filePath(QStringLiteral("Documents"))).isFile());
}

} // namespace
