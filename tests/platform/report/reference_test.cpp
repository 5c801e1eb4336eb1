// The pages of two reports kept as they were printed when the references in data/ were written:
// the benchmark's 10,000 error rows and the demo run's error report. Per page the reference holds
// the rows it carries, a digest of its items (kind, band, row, box, baseline, font, text) and a
// digest of the text pdftotext reads from the exported PDF; then the PDF's properties. A change to
// how text is shaped, measured or drawn must leave all of it as it is.
//
// QANTOR_WRITE_REPORT_REFERENCE=1 writes the references again from the code at hand.

#include "reportfixture.h"

#include "bench/report_rows.h"
#include "platform/report/export.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

using namespace report;
using namespace reporttest;

namespace {

QString millimetres(double value)
{
    return QString::number(value, 'f', 3);
}

QString itemLine(const PageItem &item)
{
    const QRectF &r = item.rect;
    QString line = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                       .arg(int(item.kind))
                       .arg(item.flags)
                       .arg(int(item.align))
                       .arg(item.band)
                       .arg(item.object)
                       .arg(item.row)
                       .arg(millimetres(r.left()), millimetres(r.top()))
                       .arg(millimetres(r.width()) + u' ' + millimetres(r.height()));
    if (item.kind == ItemKind::Text)
        line += u' ' + millimetres(item.baseline) + u' ' + QString::number(item.fontSize) + u' ' + item.fontFamily + u' '
                + item.color.name() + u' ' + item.text;
    else if (item.kind == ItemKind::Rect)
        line += u' ' + item.color.name();
    else
        line += QStringLiteral(" %1x%2").arg(item.image.width()).arg(item.image.height());
    return line;
}

QString digest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// The reference lines of a report: one per page, then the PDF's properties that do not change with
// the moment it was written.
QStringList describe(const PreparedReport &report, const QStringList &pdfText, const QMap<QString, QString> &info)
{
    QStringList lines{QStringLiteral("pages %1").arg(report.pageCount())};
    for (int p = 0; p < report.pageCount(); ++p) {
        QString items;
        QString rows;
        int first = 0, last = 0, band = -1;
        const auto flushRows = [&] {
            if (band >= 0)
                rows += QStringLiteral(" %1:%2-%3").arg(band).arg(first).arg(last);
        };
        for (const PageItem &item : report.pages[p].items) {
            items += itemLine(item) + u'\n';
            if (item.row == 0)
                continue;
            if (item.band != band) {
                flushRows();
                band = item.band;
                first = last = item.row;
            }
            first = std::min(first, item.row);
            last = std::max(last, item.row);
        }
        flushRows();
        lines << QStringLiteral("page %1 items %2 rows%3 layout %4 pdf %5")
                     .arg(p + 1)
                     .arg(report.pages[p].items.size())
                     .arg(rows.isEmpty() ? QStringLiteral(" -") : rows, digest(items),
                          digest(p < pdfText.size() ? pdfText[p] : QString()));
    }
    lines << QStringLiteral("pdf pages %1").arg(pdfText.size());
    for (auto it = info.begin(); it != info.end(); ++it)
        if (it.key() != u"CreationDate" && it.key() != u"ModDate" && it.key() != u"File size")
            lines << QStringLiteral("info %1: %2").arg(it.key(), it.value());
    return lines;
}

ErrorRows benchmarkRows()
{
    return {reportbench::errorTexts(reportbench::ClientRows, "C"), reportbench::errorTexts(reportbench::ServerRows, "S")};
}

// What the demo run of the module leaves in the server's log, as the host prints it.
ErrorRows demoRows()
{
    ErrorRows rows;
    rows.server = {
        QStringLiteral("<b>11000204</b>  Contrato X1-13, encargo 1: el contrato no existe en la empresa."),
        QStringLiteral("<b>11000663</b>  Contrato C1-000040, encargo 1: el encargo no tiene valor mensual."),
        QStringLiteral("<b>11001105</b>  Contrato C1-000066, encargo 1: la fecha final del encargo (12/03/2026) es "
                       "anterior a la inicial (11/04/2026)."),
        QStringLiteral("<b>11001547</b>  Contrato C1-000092, encargo 1: el contrato terminó el 12/12/2026, antes del "
                       "periodo."),
        QStringLiteral("<b>11002006</b>  Contrato X1-119, encargo 1: el contrato no existe en la empresa."),
        QStringLiteral("<b>11002448</b>  Contrato C1-000145, encargo 1: el encargo no tiene valor mensual."),
    };
    rows.companyName = QStringLiteral("QANTOR DEMOSTRACIÓN S.A.S.");
    rows.nit = QStringLiteral("900123456-7");
    rows.user = QStringLiteral("DEMO");
    QFile logo(QStringLiteral(REPORT_TEST_DATA "/demo-logo.png"));
    if (logo.open(QIODevice::ReadOnly))
        rows.logo = logo.readAll();
    return rows;
}

class ReportReference : public ::testing::TestWithParam<const char *> {};

TEST_P(ReportReference, PagesPdfTextAndPropertiesStayAsTheReferenceHasThem)
{
    const QString name = QLatin1String(GetParam());
    const ErrorRows rows = name == u"benchmark" ? benchmarkRows() : demoRows();
    if (name == u"demo") {
        ASSERT_FALSE(rows.logo.isEmpty()) << "data/demo-logo.png";
    }
    const PreparedReport report = prepareErrorReport(rows);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("reporte.pdf"));
    exportPdf(report, pdf, ErrorReport::documentInfo());
    const QStringList pdfText = pdfPages(pdf);
    const QStringList actual = describe(report, pdfText, pdfInfo(pdf));

    QFile file(QStringLiteral(REPORT_TEST_DATA "/reference-%1.txt").arg(name));
    if (qEnvironmentVariableIntValue("QANTOR_WRITE_REPORT_REFERENCE") == 1) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.fileName().toStdString();
        file.write((actual.join(u'\n') + u'\n').toUtf8());
        file.close();
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QStringList expected = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!expected.isEmpty() && expected.last().isEmpty())
        expected.removeLast();

    int shown = 0;
    for (qsizetype i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const QString want = i < expected.size() ? expected[i] : QString();
        const QString got = i < actual.size() ? actual[i] : QString();
        if (want == got)
            continue;
        ADD_FAILURE() << "reference line " << i + 1 << "\n  expected: " << want.toStdString()
                      << "\n  actual:   " << got.toStdString()
                      << (i >= 1 && i <= pdfText.size() ? "\n  pdftotext of the page:\n" + pdfText[i - 1].toStdString()
                                                        : std::string());
        if (++shown == 3)
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportReference, ::testing::Values("benchmark", "demo"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
