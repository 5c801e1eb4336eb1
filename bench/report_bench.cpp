// The error report with 10,000 rows to PDF, beside a baseline that draws the very same runs, fills
// and logo on the same pages with QPainter and no layout engine. The baseline's input (the positioned
// lines) is computed before its clock starts, so the difference is the engine's whole cost: reading
// rows, expanding templates, breaking lines, paging, and its drawing code.
//
// Counters: pages, and peak_rss_mb (the process's peak resident set so far, from getrusage). Run one
// case per process (--benchmark_filter) to read each case's own peak.

#include "bench/report_rows.h"
#include "platform/report/engine.h"
#include "platform/report/errortemplate.h"
#include "platform/report/export.h"
#include "platform/report/pagemodel.h"
#include "platform/rtl/variant.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

using namespace report;

using reportbench::ClientRows;
using reportbench::errorTexts;
using reportbench::ServerRows;

double peakRssMb()
{
    // Zeroed first because the call's result is not checked: if it failed, the counter would read
    // 0 and not garbage.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

QString outputPath(const char *name)
{
    return QDir::temp().filePath(QLatin1String(name));
}

QByteArray logo()
{
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(QColor(20, 60, 160));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Owns the rows that prepare() hands to the engine by address, so it must outlive that call. The
// benchmarks build it before their loops, which keeps the making of texts and logo off the clock.
struct Data {
    ListRowSource company{{QStringLiteral("NOM_EMPR"), QStringLiteral("NIT_EMPR"), QStringLiteral("BMP_REPO")},
                          {{QStringLiteral("Comercializadora Andina S.A.S."), QStringLiteral("900.123.456-7"), logo()}}};
    ListRowSource client = ListRowSource::singleColumn(QStringLiteral("TXT_ERRO"), errorTexts(ClientRows, "C"));
    ListRowSource server = ListRowSource::singleColumn(QStringLiteral("TXT_ERRO"), errorTexts(ServerRows, "S"));
};

PreparedReport prepare(Data &data)
{
    ReportEngine engine(ErrorReport::definition());
    engine.setDataSource(QLatin1String(ErrorReport::Company), &data.company);
    engine.setDataSource(QLatin1String(ErrorReport::ClientRows), &data.client);
    engine.setDataSource(QLatin1String(ErrorReport::ServerRows), &data.server);
    // Fills the three names by exact match; for any other name the value stays as it came in.
    engine.setValueCallback([](const QString &name, rtl::Variant &value) {
        if (name == QLatin1String("gStTituloReporte"))
            value = rtl::Variant(QStringLiteral("Reporte de Errores"));
        else if (name == QLatin1String("gStNomProg"))
            value = rtl::Variant(QStringLiteral("QNmActva"));
        else if (name == QLatin1String("gStCodUsua"))
            value = rtl::Variant(QStringLiteral("ADMIN"));
    });
    return engine.prepare();
}

// Times preparing and exporting together; set against BM_EnginePrepareOnly, the difference is the
// cost of the export. Each iteration prepares afresh from the same Data and writes to the same
// path.
void BM_EngineToPdf(benchmark::State &state)
{
    Data data;
    int pages = 0;
    for (auto _ : state) {
        const PreparedReport report = prepare(data);
        exportPdf(report, outputPath("report_bench_engine.pdf"), ErrorReport::documentInfo());
        pages = report.pageCount();
    }
    state.counters["pages"] = pages;
    state.counters["peak_rss_mb"] = peakRssMb();
}

void BM_EnginePrepareOnly(benchmark::State &state)
{
    Data data;
    int pages = 0;
    for (auto _ : state) {
        const PreparedReport report = prepare(data);
        benchmark::DoNotOptimize(report.pages.data());
        pages = report.pageCount();
    }
    state.counters["pages"] = pages;
    state.counters["peak_rss_mb"] = peakRssMb();
}

// What the baseline is given: per page, the fills, the logo and the text runs with their positions.
struct Line {
    // Positions are in millimetres and size in points, as the drawing loop's scaling takes them.
    double x, baseline, size;
    bool bold;
    QString text;
};
struct Fill {
    QRectF rect;
    QColor color;
};
// Has room for one logo per page: a second image item would replace the first. The picture itself
// is held once for all pages.
struct PlainPage {
    QVector<Fill> fills;
    QRectF logoRect;
    QVector<Line> lines;
};

void BM_BaselinePainterToPdf(benchmark::State &state)
{
    QVector<PlainPage> plain;
    QImage logoImage;
    {
        Data data;
        const PreparedReport report = prepare(data);
        for (const Page &page : report.pages) {
            PlainPage out;
            for (const PageItem &item : page.items) {
                if (item.kind == ItemKind::Rect)
                    out.fills.append({item.rect, item.color});
                else if (item.kind == ItemKind::Image)
                    out.logoRect = item.rect, logoImage = item.image;
                else if (!item.text.isEmpty())
                    out.lines.append({item.rect.left(), item.baseline, item.fontSize, item.bold(), item.text});
            }
            plain.append(out);
        }
    }
    const QString family = QStringLiteral("Liberation Sans");
    for (auto _ : state) {
        QPdfWriter writer(outputPath("report_bench_baseline.pdf"));
        writer.setResolution(1200);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF()));
        QPainter painter(&writer);
        const double px = 1200 / 25.4;
        const double pointScale = 25.4 * px / writer.logicalDpiY();
        for (qsizetype p = 0; p < plain.size(); ++p) {
            if (p > 0)
                writer.newPage();
            for (const Fill &fill : plain[p].fills)
                painter.fillRect(
                    QRectF(fill.rect.x() * px, fill.rect.y() * px, fill.rect.width() * px, fill.rect.height() * px),
                    fill.color);
            const QRectF &l = plain[p].logoRect;
            painter.drawImage(QRectF(l.x() * px, l.y() * px, l.width() * px, l.height() * px), logoImage);
            for (const Line &line : plain[p].lines) {
                QFont font(family);
                font.setPointSizeF(line.size * pointScale);
                font.setBold(line.bold);
                painter.setFont(font);
                painter.drawText(QPointF(line.x * px, line.baseline * px), line.text);
            }
        }
        painter.end();
        state.counters["pages"] = double(plain.size());
    }
    state.counters["peak_rss_mb"] = peakRssMb();
}

// A fixed count of three takes the place of the library's own choice of iterations, so a minimum
// time option does not change these cases.
BENCHMARK(BM_EngineToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BaselinePainterToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EnginePrepareOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // Must come before the application object, which picks its platform plugin when constructed. A
    // platform already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt takes its own arguments out first, then the benchmark library does the same; anything
    // still left is reported and ends the run with 1.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
