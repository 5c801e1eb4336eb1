#pragma once
// Exports of a prepared report. Each writes `path` whether or not it exists (callers never ask before
// overwriting), reports progress page by page and raises EReportError when the file cannot be
// written ("No se puede crear el archivo <path>") or when progress asks to stop ("Operación cancelada").

#include "platform/report/engine.h"
#include "platform/report/pagemodel.h"

#include <QString>

namespace report {

// Document properties written into the exported file.
struct DocumentInfo {
    QString title;
    QString subject;
    QString author;
    QString creator; // the application that made the document
};

// PDF, one sheet per page, drawn by the same code as the preview. Fonts embedded, no encryption (so
// printing, changing, copying and annotating are all allowed), no outline, no page background.
// The document information dictionary carries all four DocumentInfo fields.
void exportPdf(const PreparedReport &report, const QString &path, const DocumentInfo &info, const Progress &progress = {});

// Office Open XML word-processing document. The page header and footer bands become the document's
// header and footer (the page number as a page field, the pictures as PNG); each printed row of a data
// band becomes one paragraph with its bold runs and its fill as paragraph shading. Word processors
// paginate the rows themselves.
void exportDocx(const PreparedReport &report, const QString &path, const DocumentInfo &info, const Progress &progress = {});

// Plain UTF-8 text without a byte-order mark: every page's texts on a character grid, no frames,
// no empty lines, and the columns that no text touches on a page removed.
QString textExport(const PreparedReport &report, const Progress &progress = {});
void exportText(const PreparedReport &report, const QString &path, const Progress &progress = {});

} // namespace report
