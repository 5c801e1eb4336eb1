#pragma once
// A table (a header row and rows of typed cells) written as a spreadsheet: Excel's xlsx through
// libxlsxwriter, or CSV. What goes into a spreadsheet from the error report and from a selection
// grid: every row, not only those on screen.
//
//     report::Table table;
//     table.columns = {{"Identificación", report::CellKind::Number}, {"Nombres", report::CellKind::Text},
//                      {"Fecha Inicio Encargo", report::CellKind::Date}};
//     table.rowCount = dataset.RecordCount();
//     table.cell = [&](int row, int column) { ... };     // QString, a number, or a TDateTime (Date)
//     table.sheet = "Encargos";
//     report::exportXlsx(table, "encargos.xlsx");
//
// xlsx: one sheet; the header row in bold, frozen; each column as wide as its longest text (within
// bounds); numbers are numbers, dates are dates shown in the user's short date format
// (rtl::FormatSettings()), texts are texts. Written row by row (libxlsxwriter's constant-memory
// mode), so a sheet of any length holds one row in memory.
//
// CSV: UTF-8 with a byte-order mark (spreadsheets then read the accents right), one line per row
// ended by CR LF, the header first. The separator is ';' where the decimal separator is ',' (as
// Spanish spreadsheets expect), ',' otherwise. Numbers are written with the decimal separator,
// dates in the short date format, texts quoted when they hold the separator, a quote or a line break.
//
// Both write `path` whether or not it exists, report progress every so many rows, and raise
// EReportError when the file cannot be written or progress asks to stop.

#include "platform/report/engine.h"

#include <QString>
#include <QVariant>
#include <QVector>
#include <functional>

namespace report {

enum class CellKind { Text, Number, Date };

struct TableColumn {
    QString title;
    CellKind kind = CellKind::Text;
};

struct Table {
    QString sheet; // the xlsx sheet's name
    QVector<TableColumn> columns;
    int rowCount = 0;
    // The value of a cell (rows and columns from 0): text for Text, a number (int or double) for
    // Number, a TDateTime (double, days since 30/12/1899) for Date; a null QVariant is an empty cell.
    std::function<QVariant(int row, int column)> cell;
};

// The most rows an xlsx sheet holds, the header included.
constexpr int XlsxMaxRows = 1048576;

void exportXlsx(const Table &table, const QString &path, const Progress &progress = {});
void exportCsv(const Table &table, const QString &path, const Progress &progress = {});

// The CSV separator for the current format settings.
QChar csvSeparator();

} // namespace report
