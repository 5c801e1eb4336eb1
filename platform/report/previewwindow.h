#pragma once
// The preview of a prepared report: pages at 100 % on opening, page navigation, zoom, find, an
// outline of the pages and their bands, printing (the default printer unless the user picks another),
// page setup, opening and saving prepared reports, export to PDF, DOCX and text, quick export, tools
// and the design view. Every command is also a public member so that a program (or a test) can run it
// without a dialog.

#include "platform/report/engine.h"
#include "platform/report/export.h"
#include "platform/report/pagemodel.h"
#include "platform/report/tableexport.h"

#include <QDialog>
#include <QPageLayout>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QPrinter;
class QScrollArea;
class QSpinBox;
class QTreeWidget;

namespace report {

class PageView;

// Xlsx and Csv write the report's rows as a table (setTable), not its pages.
enum class ExportFormat { Pdf, Docx, Text, Xlsx, Csv };

// The folder export dialogs start in: the last one the user saved an export to in one of them in
// this program, at first the user's documents folder.
QString lastExportFolder();
void setLastExportFolder(const QString &folder);

class PreviewWindow : public QDialog {
    Q_OBJECT
public:
    explicit PreviewWindow(PreparedReport report, QWidget *parent = nullptr);
    ~PreviewWindow() override;

    // Properties written into exported PDF and DOCX files.
    void setDocumentInfo(const DocumentInfo &info) { m_info = info; }
    // How to lay the report out again on other paper (page setup). Without it, a new page setup only
    // changes how the pages are printed.
    void setPreparer(std::function<PreparedReport(const QPageLayout &)> preparer) { m_preparer = std::move(preparer); }
    // Where notices go (title, text, details). By default an information message box.
    using Notifier = std::function<void(const QString &title, const QString &text, const QString &details)>;
    void setNotifier(Notifier notifier) { m_notifier = std::move(notifier); }

    // The report's rows as a table, for the spreadsheet exports (Excel and CSV); without it those
    // exports are refused.
    void setTable(std::function<Table()> table) { m_table = std::move(table); }

    const PreparedReport &report() const { return m_report; }
    void setReport(PreparedReport report);

    double zoom() const { return m_zoom; } // 1.0 is 100 %
    void setZoom(double zoom);
    void zoomToPageWidth();
    void zoomToWholePage();

    int currentPage() const { return m_current; } // from 0
    void setCurrentPage(int page);
    void firstPage() { setCurrentPage(0); }
    void previousPage() { setCurrentPage(m_current - 1); }
    void nextPage() { setCurrentPage(m_current + 1); }
    void lastPage() { setCurrentPage(m_report.pageCount() - 1); }

    // Finds `text` (ignoring case) after the last match, wrapping to the first page; shows its page
    // and marks it. False when the report does not hold the text.
    bool find(const QString &text);
    // Runs of the last match, in millimetres on page lastMatchPage().
    int lastMatchPage() const { return m_matchPage; }

    void exportTo(ExportFormat format, const QString &path);
    void savePrepared(const QString &path) const { m_report.save(path); }
    void openPrepared(const QString &path);
    void printTo(QPrinter &printer);

    // The outline: the pages and, under each, the bands printed on it with their row numbers.
    QTreeWidget *outline() const { return m_outline; }
    void showOutline(bool visible);
    // The design view: what the report is made of, shown as a notice (the design is fixed in the
    // program; it cannot be changed from here).
    void showDesign();
    // Tools: report properties.
    void showProperties();

signals:
    // An export wrote `path`.
    void exported(const QString &path);

public:
    // The command actions, by object name: "actPrint", "actOpen", "actSave", "actExportPdf",
    // "actExportDocx", "actExportText", "actExportXlsx", "actExportCsv", "actQuickExport", "actFind", "actFindNext",
    // "actOutline", "actPageSetup", "actEdit", "actFirst", "actPrior", "actNext", "actLast", "actZoomIn", "actZoomOut".

private:
    void buildUi();
    void refresh();
    void updateNavigation();
    void notify(const QString &title, const QString &text, const QString &details = {});
    bool guarded(const std::function<void()> &command);
    void rebuildOutline();

    void commandPrint();
    void commandOpen();
    void commandSave();
    void commandExport(ExportFormat format);
    void commandQuickExport();
    void commandFind();
    void commandPageSetup();
    void commandCopyPage();

    PreparedReport m_report;
    DocumentInfo m_info;
    std::function<PreparedReport(const QPageLayout &)> m_preparer;
    std::function<Table()> m_table;
    Notifier m_notifier;
    std::unique_ptr<QPrinter> m_printer;
    double m_zoom = 1.0;
    int m_current = 0;
    QString m_findText;
    int m_matchPage = -1;
    int m_matchItem = -1;
    QString m_exportFolder;

    PageView *m_view = nullptr;
    QScrollArea *m_scroll = nullptr;
    QTreeWidget *m_outline = nullptr;
    QComboBox *m_zoomBox = nullptr;
    QSpinBox *m_pageBox = nullptr;
    QLabel *m_pageCount = nullptr;
    QAction *m_outlineAction = nullptr;
};

} // namespace report
