#pragma once
// Shared pieces of the report tests: the error report prepared from given rows with a pinned clock
// and locale, and the poppler tools that read PDFs back.

#include "platform/report/engine.h"
#include "platform/report/errortemplate.h"
#include "platform/report/pagemodel.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace reporttest {

// The company of the page header; the logo is a 300 x 150 PNG with a transparent corner.
QByteArray logoPng();

struct ErrorRows {
    QStringList client;
    QStringList server;
    QString title = QStringLiteral("Reporte de Errores");
    QString companyName = QStringLiteral("Comercializadora Andina S.A.S.");
    QString nit = QStringLiteral("900.123.456-7");
    QString user = QStringLiteral("ADMIN");
    QByteArray logo{}; // logoPng() when empty
};

// Prepares the error report at 15/03/2024 14:05:09 (invariant format settings), program "QNmActva".
// `asked` receives each variable name the callback got.
report::PreparedReport prepareErrorReport(const ErrorRows &rows, QStringList *asked = nullptr);

// Runs a tool and answers its standard output (UTF-8); fails the test when it does not exit with 0.
QString run(const QString &program, const QStringList &arguments);
// The text of each page of a PDF (pdftotext splits pages with form feeds).
QStringList pdfPages(const QString &path);
// pdfinfo's "Key: value" lines as a map.
QMap<QString, QString> pdfInfo(const QString &path);

// Text items of a page in painting order, and the runs of one data row.
QVector<report::PageItem> runsOfRow(const report::PreparedReport &report, int band, int row);
QString joinedText(const QVector<report::PageItem> &runs);

} // namespace reporttest
