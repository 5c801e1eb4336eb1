#include "platform/report/previewwindow.h"

#include "platform/report/exception.h"
#include "platform/report/tableexport.h"

#include "platform/report/exception.h"
#include "platform/report/render.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

constexpr int PageGap = 12; // pixels between pages and around them
// These are factors, with 1.0 as actual size. They are also stored as item data in the zoom box,
// where updateNavigation looks up the current zoom.
const double ZoomSteps[] = {0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0};

QString fileFilter(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Pdf: return QStringLiteral("Archivo PDF (*.pdf)");
    case ExportFormat::Docx: return QStringLiteral("Documento de Word (*.docx)");
    case ExportFormat::Text: return QStringLiteral("Archivo de texto (*.txt)");
    case ExportFormat::Xlsx: return QStringLiteral("Libro de Excel (*.xlsx)");
    case ExportFormat::Csv: return QStringLiteral("Valores separados (*.csv)");
    }
    return {};
}

QString extension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Pdf: return QStringLiteral(".pdf");
    case ExportFormat::Docx: return QStringLiteral(".docx");
    case ExportFormat::Text: return QStringLiteral(".txt");
    case ExportFormat::Xlsx: return QStringLiteral(".xlsx");
    case ExportFormat::Csv: return QStringLiteral(".csv");
    }
    return {};
}

// Progress of a long command in a dialog that appears only when the work takes a while.
class ProgressWindow {
public:
    ProgressWindow(QWidget *parent, const QString &label) : m_dialog(label, QStringLiteral("Cancelar"), 0, 0, parent)
    {
        m_dialog.setWindowTitle(QStringLiteral("Vista previa"));
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setMinimumDuration(400);
        m_dialog.setAutoClose(true);
    }
    Progress callback()
    {
        return [this](int done, int total) {
            if (total > 0 && m_dialog.maximum() != total)
                m_dialog.setMaximum(total);
            m_dialog.setValue(std::min(done, std::max(total, done)));
            return !m_dialog.wasCanceled();
        };
    }

private:
    QProgressDialog m_dialog;
};

QString &lastFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QString lastExportFolder()
{
    if (lastFolder().isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return lastFolder();
}

void setLastExportFolder(const QString &folder)
{
    lastFolder() = folder;
}

// The pages one under the other, each on white paper with a thin border.
class PageView : public QWidget {
public:
    explicit PageView(PreviewWindow *window) : QWidget(nullptr), m_window(window) { setAttribute(Qt::WA_OpaquePaintEvent); }

    // At zoom 1 on a 96 dpi screen this is about 3.78 pixels per millimetre, and a sheet of 215.9
    // x 279.4 mm becomes 816 x 1056 pixels.
    double pxPerMm() const { return m_window->zoom() * logicalDpiX() / 25.4; }
    // Rounded to whole pixels once here; page positions and the widget's size are built from this
    // result, so they agree with each other.
    QSize pageSize() const
    {
        const QSizeF paper = m_window->report().paper;
        return QSize(int(std::lround(paper.width() * pxPerMm())), int(std::lround(paper.height() * pxPerMm())));
    }
    int pageTop(int page) const { return PageGap + page * (pageSize().height() + PageGap); }
    // Inverse of pageTop, with the boundary in the middle of the gap. For pages 1056 pixels high
    // the step is 1068: page 0 ends at 1068, page 1 starts at 1080, and the answer changes from 0
    // to 1 at y = 1074. Positions outside the column give the nearest page, and an empty report
    // gives 0.
    int pageAt(int y) const
    {
        const int step = pageSize().height() + PageGap;
        return std::clamp((y - PageGap / 2) / std::max(1, step), 0, std::max(0, m_window->report().pageCount() - 1));
    }
    // Must run after a change of zoom or report, since the scroll range follows this size. An
    // empty report still gets the room of one page.
    void relayout()
    {
        const QSize page = pageSize();
        const int pages = std::max(1, m_window->report().pageCount());
        resize(page.width() + 2 * PageGap, PageGap + pages * (page.height() + PageGap));
        update();
    }
    // The rectangle is in millimetres from the sheet's corner, so the highlight stays in place
    // when the zoom changes. Page -1 or an empty rectangle removes it.
    void setMark(int page, QRectF mm)
    {
        m_markPage = page;
        m_mark = mm;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().color(QPalette::Dark));
        const PreparedReport &report = m_window->report();
        const QSize size = pageSize();
        const double scale = pxPerMm();
        // Painting starts at the first page that can touch the exposed area and stops at the first
        // one below it, so scrolling a long report costs no more than the visible pages.
        for (int page = pageAt(event->rect().top()); page < report.pageCount(); ++page) {
            const QRect sheet(PageGap, pageTop(page), size.width(), size.height());
            if (sheet.top() > event->rect().bottom())
                break;
            painter.fillRect(sheet, Qt::white);
            painter.setPen(Qt::black);
            // drawRect covers one pixel more than the rectangle's width and height, so this shift
            // puts the border just outside the paper on all four sides.
            painter.drawRect(sheet.adjusted(-1, -1, 0, 0));
            paintPage(painter, report, page, scale, sheet.topLeft());
            if (page == m_markPage && !m_mark.isEmpty()) {
                const QRectF mark(sheet.left() + m_mark.left() * scale, sheet.top() + m_mark.top() * scale,
                                  m_mark.width() * scale, m_mark.height() * scale);
                painter.fillRect(mark, QColor(255, 200, 0, 110));
            }
        }
    }

    void wheelEvent(QWheelEvent *event) override
    {
        if (!(event->modifiers() & Qt::ControlModifier)) {
            event->ignore(); // the scroll area scrolls
            return;
        }
        // The two factors are reciprocal, so one step in and one step out return to the same zoom
        // unless a limit was reached.
        m_window->setZoom(m_window->zoom() * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
        event->accept();
    }

private:
    PreviewWindow *m_window;
    int m_markPage = -1;
    QRectF m_mark;
};

PreviewWindow::PreviewWindow(PreparedReport report, QWidget *parent)
    : QDialog(parent), m_report(std::move(report)), m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    setWindowTitle(QStringLiteral("Vista previa"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    // A new QPrinter already stands for the system's default printer; the print dialog starts there.
    m_printer->setPageLayout(QPageLayout(QPageSize(m_report.paper, QPageSize::Millimeter), QPageLayout::Portrait,
                                         m_report.margins, QPageLayout::Millimeter));
    m_exportFolder = lastExportFolder();
    buildUi();
    refresh();
}

// Defined here, where QPrinter is a complete type, which a unique_ptr needs in order to delete it.
PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::buildUi()
{
    // Two rows, so that every command shows (none is pushed into the toolbar's overflow menu) on a
    // window of ordinary width: the commands on the report, then viewing it (zoom, find, pages).
    auto *toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("tbrComandos"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto *viewBar = new QToolBar(this);
    viewBar->setObjectName(QStringLiteral("tbrVista"));
    viewBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto action = [&](const char *name, const QString &text, const QKeySequence &key, auto slot) {
        auto *a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        if (!key.isEmpty())
            a->setShortcut(key);
        connect(a, &QAction::triggered, this, [this, slot] { guarded([this, slot] { (this->*slot)(); }); });
        addAction(a);
        return a;
    };

    toolbar->addAction(action("actPrint", QStringLiteral("Imprimir"), QKeySequence::Print, &PreviewWindow::commandPrint));
    toolbar->addAction(action("actOpen", QStringLiteral("Abrir"), QKeySequence::Open, &PreviewWindow::commandOpen));
    toolbar->addAction(action("actSave", QStringLiteral("Guardar"), QKeySequence::Save, &PreviewWindow::commandSave));

    auto *exportMenu = new QMenu(this);
    const auto exportAction = [&](const char *name, const QString &text, ExportFormat format) {
        auto *a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, [this, format] { guarded([this, format] { commandExport(format); }); });
        exportMenu->addAction(a);
    };
    exportAction("actExportPdf", QStringLiteral("Archivo PDF..."), ExportFormat::Pdf);
    exportAction("actExportDocx", QStringLiteral("Documento de Word (DOCX)..."), ExportFormat::Docx);
    exportAction("actExportText", QStringLiteral("Texto plano..."), ExportFormat::Text);
    exportAction("actExportXlsx", QStringLiteral("Excel (xlsx)..."), ExportFormat::Xlsx);
    exportAction("actExportCsv", QStringLiteral("CSV..."), ExportFormat::Csv);
    auto *exportButton = new QToolButton(this);
    exportButton->setText(QStringLiteral("Exportar"));
    exportButton->setMenu(exportMenu);
    exportButton->setPopupMode(QToolButton::InstantPopup);
    toolbar->addWidget(exportButton);
    toolbar->addAction(
        action("actQuickExport", QStringLiteral("Exportación rápida"), QKeySequence(), &PreviewWindow::commandQuickExport));
    toolbar->addSeparator();

    m_zoomBox = new QComboBox(this);
    m_zoomBox->setObjectName(QStringLiteral("zoomBox"));
    m_zoomBox->setEditable(true);
    m_zoomBox->setInsertPolicy(QComboBox::NoInsert);
    connect(m_zoomBox->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const double percent = m_zoomBox->currentText().remove(QLatin1Char('%')).trimmed().toDouble(&ok);
        if (ok && percent > 0)
            setZoom(percent / 100);
    });
    for (double step : ZoomSteps)
        m_zoomBox->addItem(QStringLiteral("%1 %").arg(int(step * 100)), step);
    m_zoomBox->addItem(QStringLiteral("Ancho de página"), -1.0);
    m_zoomBox->addItem(QStringLiteral("Página completa"), -2.0);
    connect(m_zoomBox, &QComboBox::activated, this, [this](int index) {
        const double value = m_zoomBox->itemData(index).toDouble();
        if (value == -1.0)
            zoomToPageWidth();
        else if (value == -2.0)
            zoomToWholePage();
        else
            setZoom(value);
    });
    viewBar->addWidget(m_zoomBox);
    auto *zoomIn = new QAction(QStringLiteral("Acercar"), this);
    zoomIn->setObjectName(QStringLiteral("actZoomIn"));
    zoomIn->setShortcut(QKeySequence::ZoomIn);
    connect(zoomIn, &QAction::triggered, this, [this] { setZoom(m_zoom * 1.25); });
    auto *zoomOut = new QAction(QStringLiteral("Alejar"), this);
    zoomOut->setObjectName(QStringLiteral("actZoomOut"));
    zoomOut->setShortcut(QKeySequence::ZoomOut);
    connect(zoomOut, &QAction::triggered, this, [this] { setZoom(m_zoom * 0.8); });
    viewBar->addAction(zoomIn);
    viewBar->addAction(zoomOut);
    viewBar->addSeparator();

    viewBar->addAction(action("actFind", QStringLiteral("Buscar"), QKeySequence::Find, &PreviewWindow::commandFind));
    auto *findNext = new QAction(QStringLiteral("Buscar siguiente"), this);
    findNext->setObjectName(QStringLiteral("actFindNext"));
    findNext->setShortcut(QKeySequence::FindNext);
    connect(findNext, &QAction::triggered, this, [this] {
        guarded([this] {
            if (m_findText.isEmpty())
                commandFind();
            else if (!find(m_findText))
                notify(QStringLiteral("Buscar"), QStringLiteral("No se encontró el texto \"%1\".").arg(m_findText));
        });
    });
    addAction(findNext);

    m_outlineAction = new QAction(QStringLiteral("Esquema"), this);
    m_outlineAction->setObjectName(QStringLiteral("actOutline"));
    m_outlineAction->setCheckable(true);
    connect(m_outlineAction, &QAction::toggled, this, &PreviewWindow::showOutline);
    viewBar->addAction(m_outlineAction);
    viewBar->addSeparator();
    toolbar->addAction(
        action("actPageSetup", QStringLiteral("Configurar página"), QKeySequence(), &PreviewWindow::commandPageSetup));

    auto *toolsMenu = new QMenu(this);
    auto *copyPage = toolsMenu->addAction(QStringLiteral("Copiar página como imagen"));
    copyPage->setObjectName(QStringLiteral("actCopyPage"));
    connect(copyPage, &QAction::triggered, this, [this] { guarded([this] { commandCopyPage(); }); });
    auto *properties = toolsMenu->addAction(QStringLiteral("Propiedades del informe"));
    properties->setObjectName(QStringLiteral("actProperties"));
    connect(properties, &QAction::triggered, this, [this] { guarded([this] { showProperties(); }); });
    auto *toolsButton = new QToolButton(this);
    toolsButton->setText(QStringLiteral("Herramientas"));
    toolsButton->setMenu(toolsMenu);
    toolsButton->setPopupMode(QToolButton::InstantPopup);
    toolbar->addWidget(toolsButton);
    toolbar->addAction(action("actEdit", QStringLiteral("Editar"), QKeySequence(), &PreviewWindow::showDesign));

    viewBar->addAction(
        action("actFirst", QStringLiteral("|<"), QKeySequence(Qt::CTRL | Qt::Key_Home), &PreviewWindow::firstPage));
    viewBar->addAction(action("actPrior", QStringLiteral("<"), QKeySequence(Qt::Key_PageUp), &PreviewWindow::previousPage));
    m_pageBox = new QSpinBox(this);
    m_pageBox->setObjectName(QStringLiteral("pageBox"));
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int page) {
        if (page - 1 != m_current)
            setCurrentPage(page - 1);
    });
    viewBar->addWidget(m_pageBox);
    m_pageCount = new QLabel(this);
    viewBar->addWidget(m_pageCount);
    viewBar->addAction(action("actNext", QStringLiteral(">"), QKeySequence(Qt::Key_PageDown), &PreviewWindow::nextPage));
    viewBar->addAction(
        action("actLast", QStringLiteral(">|"), QKeySequence(Qt::CTRL | Qt::Key_End), &PreviewWindow::lastPage));
    toolbar->addSeparator();
    auto *close = new QAction(QStringLiteral("Cerrar"), this);
    connect(close, &QAction::triggered, this, &QDialog::accept);
    toolbar->addAction(close);

    m_outline = new QTreeWidget(this);
    m_outline->setHeaderHidden(true);
    m_outline->setVisible(false);
    connect(m_outline, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem *item) { setCurrentPage(item->data(0, Qt::UserRole).toInt()); });
    connect(m_outline, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { setCurrentPage(item->data(0, Qt::UserRole).toInt()); });

    m_view = new PageView(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidget(m_view);
    m_scroll->setAlignment(Qt::AlignHCenter);
    m_scroll->setBackgroundRole(QPalette::Dark);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int y) {
        const int page = m_view->pageAt(y + m_scroll->viewport()->height() / 3);
        if (page != m_current) {
            m_current = page;
            updateNavigation();
        }
    });

    auto *splitter = new QSplitter(this);
    splitter->addWidget(m_outline);
    splitter->addWidget(m_scroll);
    splitter->setStretchFactor(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(viewBar);
    layout->addWidget(splitter, 1);
    // Never narrower than the longer row of commands.
    setMinimumWidth(std::max(toolbar->sizeHint().width(), viewBar->sizeHint().width()));
    resize(1000, 800);
}

void PreviewWindow::setReport(PreparedReport report)
{
    m_report = std::move(report);
    m_current = 0;
    // The match and the highlight are positions in the old report and would point at unrelated
    // items in the new one. The search text is kept, so finding next starts again from the first
    // page.
    m_matchPage = m_matchItem = -1;
    m_view->setMark(-1, {});
    refresh();
}

// The view is resized first, because the scroll bar limits a value to its present range and that
// range comes from the view's size.
void PreviewWindow::refresh()
{
    m_view->relayout();
    rebuildOutline();
    updateNavigation();
    m_scroll->verticalScrollBar()->setValue(m_view->pageTop(m_current) - PageGap);
}

void PreviewWindow::updateNavigation()
{
    const int pages = m_report.pageCount();
    // Without the block, changing the range or value would call setCurrentPage and scroll the view
    // while the user is scrolling.
    const QSignalBlocker block(m_pageBox);
    // An empty report gets the range 0 to 0, which also limits the value set next to 0. The range
    // must come first, or a page beyond the old maximum would be cut.
    m_pageBox->setRange(pages > 0 ? 1 : 0, pages);
    m_pageBox->setValue(m_current + 1);
    m_pageCount->setText(QStringLiteral(" de %1 ").arg(pages));
    const QSignalBlocker blockZoom(m_zoomBox);
    // Zooms between the steps (page width, Ctrl+wheel) show their own percentage in the box.
    const int index = m_zoomBox->findData(m_zoom);
    if (index >= 0)
        m_zoomBox->setCurrentIndex(index);
    else
        m_zoomBox->setCurrentText(QStringLiteral("%1 %").arg(int(std::lround(m_zoom * 100))));
}

void PreviewWindow::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 0.1, 8.0);
    // Resizing the view can move the scroll bar, whose handler then changes m_current. The page is
    // remembered here and restored so that zooming stays on it.
    const int page = m_current;
    m_view->relayout();
    m_current = page;
    m_scroll->verticalScrollBar()->setValue(m_view->pageTop(m_current) - PageGap);
    updateNavigation();
}

void PreviewWindow::zoomToPageWidth()
{
    const double width = m_scroll->viewport()->width() - 2.0 * PageGap;
    setZoom(width / (m_report.paper.width() * logicalDpiX() / 25.4));
}

void PreviewWindow::zoomToWholePage()
{
    const double height = m_scroll->viewport()->height() - 2.0 * PageGap;
    const double width = m_scroll->viewport()->width() - 2.0 * PageGap;
    // The smaller ratio makes both dimensions fit. If the height allows 0.5 and the width allows
    // 1, the zoom is 0.5.
    setZoom(std::min(height / (m_report.paper.height() * logicalDpiY() / 25.4),
                     width / (m_report.paper.width() * logicalDpiX() / 25.4)));
}

// Out-of-range pages go to the nearest end, so callers may pass the current page plus or minus one
// without checking.
void PreviewWindow::setCurrentPage(int page)
{
    if (m_report.pageCount() == 0)
        return;
    m_current = std::clamp(page, 0, m_report.pageCount() - 1);
    m_scroll->verticalScrollBar()->setValue(m_view->pageTop(m_current) - PageGap);
    updateNavigation();
}

// Looks for the text inside single runs, ignoring case, so words divided between two runs are not
// found. A match is remembered by page and item, which lets the next call with the same text move
// on from it.
bool PreviewWindow::find(const QString &text)
{
    if (text.isEmpty() || m_report.pageCount() == 0)
        return false;
    if (text.compare(m_findText, Qt::CaseInsensitive) != 0) {
        m_findText = text;
        m_matchPage = -1;
        m_matchItem = -1;
    }
    // Search run by run from just after the last match, round to where it started.
    const int pages = m_report.pageCount();
    // A new search starts at the top of the page being viewed, and a repeated one at the run after
    // the last match.
    int page = m_matchPage < 0 ? m_current : m_matchPage;
    int item = m_matchPage < 0 ? 0 : m_matchItem + 1;
    // One visit more than there are pages lets the starting page be seen twice. With 3 pages and
    // the last match at page 2, item 5, it looks at page 2 from item 6, then pages 0 and 1, then
    // page 2 from item 0, so a sole match is found again.
    for (int visited = 0; visited <= pages; ++visited, page = (page + 1) % pages, item = 0) {
        const QVector<PageItem> &items = m_report.pages[page].items;
        for (; item < items.size(); ++item)
            if (items[item].kind == ItemKind::Text && items[item].text.contains(text, Qt::CaseInsensitive)) {
                m_matchPage = page;
                m_matchItem = item;
                // This first brings the page's top into view; the later call scrolls further if
                // the match is still hidden.
                setCurrentPage(page);
                m_view->setMark(page, items[item].rect);
                m_scroll->ensureVisible(0, m_view->pageTop(page) + int(items[item].rect.center().y() * m_view->pxPerMm()));
                return true;
            }
    }
    return false;
}

void PreviewWindow::exportTo(ExportFormat format, const QString &path)
{
    ProgressWindow progress(this, QStringLiteral("Exportando %1...").arg(QFileInfo(path).fileName()));
    switch (format) {
    case ExportFormat::Pdf: exportPdf(m_report, path, m_info, progress.callback()); break;
    case ExportFormat::Docx: exportDocx(m_report, path, m_info, progress.callback()); break;
    case ExportFormat::Text: exportText(m_report, path, progress.callback()); break;
    case ExportFormat::Xlsx:
    case ExportFormat::Csv: {
        if (!m_table)
            throw EReportError(QStringLiteral("Este informe no tiene filas para una hoja de cálculo: expórtelo a PDF, "
                                              "DOCX o texto."));
        const Table table = m_table();
        if (format == ExportFormat::Xlsx)
            exportXlsx(table, path, progress.callback());
        else
            exportCsv(table, path, progress.callback());
        break;
    }
    }
    m_exportFolder = QFileInfo(path).absolutePath();
    emit exported(path);
}

void PreviewWindow::openPrepared(const QString &path)
{
    // Loading comes first: if the file cannot be read, the exception leaves the present report and
    // its preparer untouched.
    setReport(PreparedReport::load(path));
    m_preparer = nullptr; // a report read from a file has no data to lay out again
}

void PreviewWindow::printTo(QPrinter &printer)
{
    ProgressWindow progress(this, QStringLiteral("Imprimiendo..."));
    printReport(m_report, printer, progress.callback());
}

void PreviewWindow::showOutline(bool visible)
{
    m_outline->setVisible(visible);
    // Code may call this directly as well as through the action. The check mark is then brought
    // into line with signals blocked, so that toggled does not call back.
    if (m_outlineAction->isChecked() != visible) {
        const QSignalBlocker block(m_outlineAction);
        m_outlineAction->setChecked(visible);
    }
}

void PreviewWindow::rebuildOutline()
{
    m_outline->clear();
    for (int page = 0; page < m_report.pageCount(); ++page) {
        auto *pageItem = new QTreeWidgetItem(m_outline, {QStringLiteral("Página %1").arg(page + 1)});
        pageItem->setData(0, Qt::UserRole, page);
        // Data bands in the order they print on the page, with the first and last row of each.
        int band = -1, firstRow = 0, lastRow = 0;
        // Writes the group of rows collected so far as one child of the page, and does nothing
        // before the first data row.
        const auto flush = [&] {
            if (band < 0)
                return;
            const BandInfo &info = m_report.bands[band];
            const QString name = info.caption.isEmpty() ? info.name : info.caption;
            const QString rows = firstRow == lastRow ? QStringLiteral("fila %1").arg(firstRow)
                                                     : QStringLiteral("filas %1 a %2").arg(firstRow).arg(lastRow);
            auto *child = new QTreeWidgetItem(pageItem, {QStringLiteral("%1: %2").arg(name, rows)});
            child->setData(0, Qt::UserRole, page);
        };
        for (const PageItem &item : m_report.pages[page].items) {
            // Row 0 marks items of page bands, which have no data rows to list.
            if (item.row <= 0 || item.band < 0 || item.band >= m_report.bands.size())
                continue;
            // A change of band closes the group. Rows 1 to 12 of one band followed by another band
            // give "filas 1 a 12", and a band that returns later on the page gets a second entry.
            if (item.band != band) {
                flush();
                band = item.band;
                firstRow = item.row;
            }
            lastRow = item.row;
        }
        // The last group has no following band to close it.
        flush();
        if (pageItem->childCount() == 0)
            new QTreeWidgetItem(pageItem, {QStringLiteral("Sin filas de datos")});
    }
    m_outline->expandToDepth(0);
}

void PreviewWindow::showDesign()
{
    QString details;
    for (const BandInfo &band : m_report.bands) {
        details += QStringLiteral("%1 (%2 mm)\n").arg(band.caption.isEmpty() ? band.name : band.caption).arg(band.height);
        for (const ObjectInfo &object : band.objects)
            details += QStringLiteral("    %1: %2, %3 mm; %4 x %5 mm\n")
                           .arg(object.name)
                           .arg(object.frame.left())
                           .arg(object.frame.top())
                           .arg(object.frame.width())
                           .arg(object.frame.height());
    }
    notify(QStringLiteral("Editar el informe"),
           QStringLiteral("El diseño de este informe es fijo y forma parte del programa; no se puede modificar "
                          "desde la vista previa. Los detalles muestran sus bandas y objetos."),
           details);
}

void PreviewWindow::showProperties()
{
    QString details;
    // Holds the highest row number found per band. Rows are numbered from 1, so for numbering that
    // runs on over the pages this is the row count; counting items instead would count a row once
    // for each of its runs.
    QVector<int> rows(m_report.bands.size(), 0);
    for (const Page &page : m_report.pages)
        for (const PageItem &item : page.items)
            if (item.band >= 0 && item.band < rows.size())
                rows[item.band] = std::max(rows[item.band], int(item.row));
    for (int b = 0; b < m_report.bands.size(); ++b)
        if (m_report.bands[b].type == BandType::MasterData)
            details += QStringLiteral("%1: %2 filas\n")
                           .arg(m_report.bands[b].caption.isEmpty() ? m_report.bands[b].name : m_report.bands[b].caption)
                           .arg(rows[b]);
    notify(QStringLiteral("Propiedades del informe"),
           QStringLiteral("Informe %1: %2 páginas de %3 x %4 mm.")
               .arg(m_report.name)
               .arg(m_report.pageCount())
               .arg(m_report.paper.width())
               .arg(m_report.paper.height()),
           details);
}

void PreviewWindow::notify(const QString &title, const QString &text, const QString &details)
{
    // When a notifier is set it takes the place of the message box, so no modal dialog is opened.
    if (m_notifier) {
        m_notifier(title, text, details);
        return;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

// No exception may leave a Qt event handler: a failing command tells the user and the window stays.
bool PreviewWindow::guarded(const std::function<void()> &command)
{
    // Returns true when the command ran to its end and false when it raised an error that has been
    // reported.
    try {
        command();
        return true;
    } catch (const rtl::Exception &error) {
        if (m_notifier)
            m_notifier(windowTitle(), error.message(), {});
        else
            QMessageBox::critical(this, windowTitle(), error.message());
    }
    return false;
}

void PreviewWindow::commandPrint()
{
    // The same printer object serves the page setup dialog, so choices made in one are there when
    // the other opens.
    QPrintDialog dialog(m_printer.get(), this);
    // The upper limit is at least 1, which keeps the page range valid for an empty report.
    dialog.setMinMax(1, std::max(1, m_report.pageCount()));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    if (dialog.exec() == QDialog::Accepted)
        printTo(*m_printer);
}

void PreviewWindow::commandOpen()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Abrir informe preparado"), m_exportFolder,
                                                      QStringLiteral("Informe preparado (*.qrp)"));
    // Cancelling the dialog gives an empty path, and the present report stays.
    if (!path.isEmpty())
        openPrepared(path);
}

void PreviewWindow::commandSave()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Guardar informe preparado"),
        m_exportFolder + QLatin1Char('/') + m_report.name + QStringLiteral(".qrp"),
        QStringLiteral("Informe preparado (*.qrp)"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty())
        savePrepared(path);
}

void PreviewWindow::commandExport(ExportFormat format)
{
    // The dialog opens in that folder, not in the program's working one: a fresh account may have
    // no documents folder yet.
    QDir().mkpath(m_exportFolder);
    const QString suggested = m_exportFolder + QLatin1Char('/') + m_report.name + extension(format);
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar"), suggested, fileFilter(format), nullptr,
                                                QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += extension(format);
    exportTo(format, path);
    // The next export dialog of the program starts where the user saved this one.
    setLastExportFolder(m_exportFolder);
}

// Quick export: straight to PDF beside the last export (the documents folder at first), no questions.
void PreviewWindow::commandQuickExport()
{
    // The documents folder of a fresh account may not exist yet.
    if (!QDir().mkpath(m_exportFolder))
        throw rtl::Exception(QStringLiteral("No se pudo crear la carpeta %1 para la exportación rápida: use Exportar "
                                            "para elegir otra carpeta.")
                                 .arg(QDir::toNativeSeparators(m_exportFolder)));
    const QString path = m_exportFolder + QLatin1Char('/') + m_report.name + extension(ExportFormat::Pdf);
    exportTo(ExportFormat::Pdf, path);
    notify(QStringLiteral("Exportación rápida"),
           QStringLiteral("El informe se exportó a %1").arg(QDir::toNativeSeparators(path)));
}

void PreviewWindow::commandFind()
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("Buscar"), QStringLiteral("Texto a buscar:"),
                                               QLineEdit::Normal, m_findText, &ok);
    // Cancelling and an empty text both end quietly; the message is for a real search without a
    // match.
    if (ok && !text.isEmpty() && !find(text))
        notify(QStringLiteral("Buscar"), QStringLiteral("No se encontró el texto \"%1\".").arg(text));
}

void PreviewWindow::commandPageSetup()
{
    QPageSetupDialog dialog(m_printer.get(), this);
    // Without a preparer the report cannot be laid out again, so its pages stay as they are even
    // if the dialog was accepted.
    if (dialog.exec() != QDialog::Accepted || !m_preparer)
        return;
    // The preparer builds a new report for the chosen layout, and setReport returns the view to
    // its first page.
    setReport(m_preparer(m_printer->pageLayout()));
}

void PreviewWindow::commandCopyPage()
{
    if (m_report.pageCount() == 0)
        return;
    const double pxPerMm = 150 / 25.4; // 150 dpi: readable, not huge
    QImage image(QSize(int(m_report.paper.width() * pxPerMm), int(m_report.paper.height() * pxPerMm)), QImage::Format_RGB32);
    // Resolution is stored in dots per metre, here 5905, so programs that honour it paste the page
    // at its real size.
    image.setDotsPerMeterX(int(pxPerMm * 1000));
    image.setDotsPerMeterY(int(pxPerMm * 1000));
    image.fill(Qt::white);
    QPainter painter(&image);
    paintPage(painter, m_report, m_current, pxPerMm);
    // The painter must release the image before it is handed to the clipboard.
    painter.end();
    QApplication::clipboard()->setImage(image);
}

} // namespace report
