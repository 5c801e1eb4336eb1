#pragma once
// The one drawing code of prepared pages: the preview, the printer and the PDF export all come here.

#include "platform/report/engine.h"
#include "platform/report/pagemodel.h"

#include <QPointF>

class QPainter;
class QPrinter;

namespace report {

// Draws page `page` with the sheet's top-left corner at `origin` (device pixels) and `pxPerMm`
// device pixels to the millimetre. Draws no paper background: the device's own paper shows through.
void paintPage(QPainter &painter, const PreparedReport &report, int page, double pxPerMm, QPointF origin = {});

// Prints the pages in the printer's page range (all when it has none), one sheet per page, scaled
// down only when the printer's paper is smaller than the report's. EReportError when the printer
// cannot start; progress as in the exports.
void printReport(const PreparedReport &report, QPrinter &printer, const Progress &progress = {});

} // namespace report
