#include "platform/report/render.h"

#include "platform/report/exception.h"
#include "platform/report/textlayout_p.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPrinter>
#include <QTransform>
#include <QVarLengthArray>

#include <algorithm>

namespace report {

void paintPage(QPainter &painter, const PreparedReport &report, int page, double pxPerMm, QPointF origin)
{
    const auto toDevice = [&](const QRectF &mm) {
        return QRectF(origin.x() + mm.left() * pxPerMm, origin.y() + mm.top() * pxPerMm, mm.width() * pxPerMm,
                      mm.height() * pxPerMm);
    };
    // A font of p points must come out p/72 inch tall at this scale, whatever the device resolution.
    const double pointScale = 25.4 * pxPerMm / painter.device()->logicalDpiY();
    // Laid-out glyphs are in pixels of the layout's resolution.
    const double glyphScale = pxPerMm * detail::MmPerPx;
    QGlyphRun run;
    QVarLengthArray<QPointF, 512> positions;
    QString family;
    double size = -1;
    bool bold = false;
    bool fontSet = false;
    QColor ink;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const PageItem &item : report.pages.at(page).items) {
        switch (item.kind) {
        case ItemKind::Rect: painter.fillRect(toDevice(item.rect), item.color); break;
        case ItemKind::Image: painter.drawImage(toDevice(item.rect), item.image); break;
        case ItemKind::Text:
            if (item.text.isEmpty())
                break;
            if (item.color != ink) {
                ink = item.color;
                painter.setPen(ink);
            }
            if (!item.glyphs.isEmpty()) {
                const QPointF at(origin.x() + item.rect.left() * pxPerMm, origin.y() + item.baseline * pxPerMm);
                const bool scaled = std::abs(glyphScale - 1) > 1e-9;
                const QTransform transform = painter.worldTransform();
                if (scaled)
                    painter.setWorldTransform(QTransform::fromScale(glyphScale, glyphScale)
                                              * QTransform::fromTranslate(at.x(), at.y()) * transform);
                for (const ShapedGlyphs &glyphs : item.glyphs) {
                    const qsizetype count = glyphs.indexes.size();
                    positions.resize(count);
                    for (qsizetype g = 0; g < count; ++g)
                        positions[g] = QPointF(glyphs.x[g], glyphs.y.isEmpty() ? 0.0 : glyphs.y[g]);
                    run.setRawFont(glyphs.font);
                    run.setRawData(glyphs.indexes.constData(), positions.constData(), int(count));
                    painter.drawGlyphRun(scaled ? QPointF() : at, run);
                }
                if (scaled)
                    painter.setWorldTransform(transform);
                break;
            }
            if (!fontSet || family != item.fontFamily || size != item.fontSize || bold != item.bold()) {
                family = item.fontFamily;
                size = item.fontSize;
                bold = item.bold();
                fontSet = true;
                painter.setFont(detail::reportFont(family, size * pointScale, bold));
            }
            painter.drawText(QPointF(origin.x() + item.rect.left() * pxPerMm, origin.y() + item.baseline * pxPerMm),
                             item.text);
            break;
        }
    }
    painter.restore();
}

void printReport(const PreparedReport &report, QPrinter &printer, const Progress &progress)
{
    printer.setFullPage(true);
    int first = 1, last = report.pageCount();
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = std::max(first, printer.fromPage());
        last = std::min(last, printer.toPage() > 0 ? printer.toPage() : last);
    }
    QPainter painter;
    if (!painter.begin(&printer))
        throw EReportError(QStringLiteral("No se puede imprimir en %1").arg(printer.printerName()));
    const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
    const double pxPerMm = std::min(
        {printer.resolution() / 25.4, paper.width() / report.paper.width(), paper.height() / report.paper.height()});
    for (int page = first; page <= last; ++page) {
        if (page > first)
            printer.newPage();
        paintPage(painter, report, page - 1, pxPerMm);
        if (progress && !progress(page - first + 1, last - first + 1)) {
            painter.end();
            throw EReportError(QStringLiteral("Operación cancelada"));
        }
    }
    painter.end();
}

} // namespace report
