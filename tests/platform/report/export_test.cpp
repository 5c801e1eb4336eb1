// The exports read back with outside tools: poppler for PDF, libzip and an XML parser for DOCX.

#include "reportfixture.h"

#include "platform/report/exception.h"
#include "platform/report/export.h"
#include "platform/report/render.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QHash>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <zip.h>

using namespace report;
using namespace reporttest;

namespace {

// Writes prepared reports to PDF, to text, to DOCX and through a QPrinter, then reads the files
// back and compares their content with the rows that went in. A report is built from two lists,
// client rows and server rows, and the expected rows come from the same numbered patterns, so
// order and completeness can be checked. The prepared report also supplies the expected page
// count. The DOCX test goes through a zip reader and a small parser that flattens WordprocessingML
// into paragraph records before comparing.
QStringList numbered(const QString &pattern, int count)
{
    QStringList rows;
    // Numbers start at 1, and arg() replaces all copies of the marker: "<b>C%1</b>  acción número
    // %1" at 1 becomes "<b>C1</b>  acción número 1".
    for (int i = 1; i <= count; ++i)
        rows << pattern.arg(i);
    return rows;
}

// The test framework builds a new fixture for each test, so each one gets its own temporary
// folder, removed with its files when the fixture is destroyed.
class Exports : public ::testing::Test {
protected:
    // Only joins the names and creates nothing, which lets a test ask for a path in a folder that
    // does not exist. The name must be Latin-1.
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    QTemporaryDir m_dir;
};

// Takes one string per page. An empty list would pass without checking anything, so the callers
// assert the number of pages first. The checks are non-fatal, so one run reports each text that is
// absent.
void expectHeaderAndFooter(const QStringList &pages)
{
    for (int p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(p + 1);
        // The page number is the one text that changes from page to page: index 2 must carry
        // "Página: 3".
        for (const QString &text : {QStringLiteral("Comercializadora Andina S.A.S."), QStringLiteral("NIT: 900.123.456-7"),
                                    QStringLiteral("Reporte de Errores"), QStringLiteral("Página: %1").arg(p + 1),
                                    QStringLiteral("Fecha: 15/03/2024"), QStringLiteral("Hora: 14:05:09"),
                                    QStringLiteral("Qantor: QNmActva"), QStringLiteral("Usuario: ADMIN")})
            EXPECT_TRUE(pages[p].contains(text)) << text.toStdString();
    }
}

TEST_F(Exports, PdfCarriesTheDocumentPropertiesAndEveryPageItsHeaderAndFooter)
{
    const PreparedReport report = prepareErrorReport(
        {numbered("<b>C%1</b>  error del cliente", 80), numbered("error del servidor %1", 30)});
    ASSERT_GE(report.pageCount(), 3);
    exportPdf(report, path("r.pdf"), ErrorReport::documentInfo());

    const QMap<QString, QString> info = pdfInfo(path("r.pdf"));
    EXPECT_EQ(info.value("Title"), QStringLiteral("Reporte de Errores Qantor HCM"));
    EXPECT_EQ(info.value("Subject"), QStringLiteral("Reporte de Errores Qantor HCM"));
    EXPECT_EQ(info.value("Author"), QStringLiteral("Brevant"));
    EXPECT_EQ(info.value("Creator"), QStringLiteral("Brevant"));
    EXPECT_EQ(info.value("Encrypted"), QStringLiteral("no"));
    EXPECT_EQ(info.value("Pages"), QString::number(report.pageCount()));
    EXPECT_TRUE(info.value("Page size").startsWith(QStringLiteral("612 x 792 pts")))
        << info.value("Page size").toStdString();

    const QStringList pages = pdfPages(path("r.pdf"));
    ASSERT_EQ(pages.size(), report.pageCount());
    expectHeaderAndFooter(pages);

    // Client rows, in order, then the server rows (pdftotext reads the two blanks as one word gap;
    // the blanks themselves are checked on the laid-out pages).
    const QString all = pages.join(QLatin1Char('\n'));
    qsizetype last = -1;
    for (const QString &row : numbered("C%1 error del cliente", 80) + numbered("error del servidor %1", 30)) {
        const qsizetype at = all.indexOf(QRegularExpression(QRegularExpression::escape(row) + QStringLiteral("\\b")),
                                         last + 1);
        ASSERT_GT(at, last) << row.toStdString();
        last = at;
    }

    // Bold is a bold face in the file.
    const QString fonts = run(QStringLiteral("pdffonts"), {path("r.pdf")});
    EXPECT_TRUE(fonts.contains(QRegularExpression(QStringLiteral("(Arial|LiberationSans)-Bold")))) << fonts.toStdString();
    EXPECT_TRUE(fonts.contains(QRegularExpression(QStringLiteral("(ArialMT|LiberationSans) ")))) << fonts.toStdString();
}

TEST_F(Exports, EmptyReportIsOnePdfPageWithHeaderAndFooterOnly)
{
    exportPdf(prepareErrorReport({}), path("empty.pdf"), ErrorReport::documentInfo());
    const QStringList pages = pdfPages(path("empty.pdf"));
    ASSERT_EQ(pages.size(), 1);
    expectHeaderAndFooter(pages);
    QStringList lines = pages[0].split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const char *known : {"Comercializadora Andina S.A.S.", "NIT: 900.123.456-7", "Reporte de Errores", "Página: 1",
                              "Fecha: 15/03/2024", "Hora: 14:05:09", "Qantor: QNmActva", "Usuario: ADMIN"})
        lines.removeAll(QString::fromUtf8(known));
    EXPECT_TRUE(lines.isEmpty()) << lines.join('|').toStdString();
}

TEST_F(Exports, MemoSplitAcrossPagesReadsInOrder)
{
    const QStringList lines = numbered("Detalle %1 del proceso", 100);
    // The client list is empty and the hundred lines form a single server row, so the page break
    // has to fall inside one memo.
    exportPdf(prepareErrorReport({{}, {lines.join('\n')}}), path("memo.pdf"), ErrorReport::documentInfo());
    const QStringList pages = pdfPages(path("memo.pdf"));
    ASSERT_EQ(pages.size(), 2);
    // The words after the number matter: "Detalle 1 del" does not match "Detalle 10 del" or
    // "Detalle 100 del".
    EXPECT_TRUE(pages[0].contains("Detalle 1 del proceso"));
    EXPECT_FALSE(pages[0].contains("Detalle 100 del proceso"));
    EXPECT_TRUE(pages[1].contains("Detalle 100 del proceso"));
    const QString all = pages.join('\n');
    qsizetype last = -1;
    for (const QString &line : lines) {
        // The line break in the search text requires each memo line to end a line of the page, so
        // two lines run together would be caught.
        const qsizetype at = all.indexOf(line + QLatin1Char('\n'), last + 1);
        ASSERT_GT(at, last) << line.toStdString();
        last = at;
    }
}

TEST_F(Exports, PrinterGetsTheSamePages)
{
    const PreparedReport report = prepareErrorReport({numbered("fila %1", 70), {}});
    QPrinter printer(QPrinter::HighResolution);
    // PDF output sends the print job to a file, so the printed pages can be read with the same
    // tools as the exported ones.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path("printed.pdf"));
    printer.setPageSize(QPageSize(QPageSize::Letter));
    int reported = 0;
    // Progress must arrive once per page, counting 1, 2, 3 without gaps, with the total unchanged.
    // Returning true lets the printing go on.
    printReport(report, printer, [&](int done, int total) {
        EXPECT_EQ(done, reported + 1);
        EXPECT_EQ(total, report.pageCount());
        reported = done;
        return true;
    });
    // Equality here shows that the last page was reported too; the checks inside the callback
    // cannot notice calls that never came.
    EXPECT_EQ(reported, report.pageCount());
    const QStringList pages = pdfPages(path("printed.pdf"));
    ASSERT_EQ(pages.size(), report.pageCount());
    expectHeaderAndFooter(pages);
    EXPECT_TRUE(pages.last().contains(QStringLiteral("fila 70")));
}

TEST_F(Exports, ProgressCanStopAnExport)
{
    const PreparedReport report = prepareErrorReport({numbered("fila %1", 120), {}});
    // The callback stops at page 2, so a third page is needed for the stop to leave work undone.
    ASSERT_GE(report.pageCount(), 3);
    using Export = std::function<void(const Progress &)>;
    // The text exporter takes no document properties, so lambdas give the three exporters one
    // signature and the loop can apply the same checks to each.
    const std::pair<const char *, Export> exports[] = {
        {"pdf", [&](const Progress &p) { exportPdf(report, path("x.pdf"), ErrorReport::documentInfo(), p); }},
        {"docx", [&](const Progress &p) { exportDocx(report, path("x.docx"), ErrorReport::documentInfo(), p); }},
        {"text", [&](const Progress &p) { exportText(report, path("x.txt"), p); }},
    };
    for (const auto &[name, exporter] : exports) {
        int calls = 0;
        try {
            exporter([&](int done, int total) {
                ++calls;
                EXPECT_EQ(total, report.pageCount()) << name;
                // True for page 1 and false for page 2, so the second call asks the exporter to
                // stop.
                return done < 2;
            });
            // Reached only when the exporter returns normally: a cancelled export has to leave by
            // exception, not by a quiet return.
            ADD_FAILURE() << name << " ran to the end";
        } catch (const EReportError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Operación cancelada")) << name;
        }
        // Two calls exactly: the refusal takes effect at once and no further page is reported.
        EXPECT_EQ(calls, 2) << name;
    }
}

// A run whose characters the report's font lacks is drawn in pieces of other fonts; the PDF text
// still reads as the source text, a file-loaded copy (which draws the text itself) reads the same.
TEST_F(Exports, CharactersFromAFallbackFontReadBackFromThePdf)
{
    const QString row = QStringLiteral("<b>C1</b>  revisado ✓ según Ω ⇒ listo");
    const PreparedReport report = prepareErrorReport({{row}, {}});
    exportPdf(report, path("fallback.pdf"), ErrorReport::documentInfo());
    report.save(path("fallback.qrp"));
    exportPdf(PreparedReport::load(path("fallback.qrp")), path("loaded.pdf"), ErrorReport::documentInfo());
    const QStringList pages = pdfPages(path("fallback.pdf"));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("C1 revisado ✓ según Ω ⇒ listo"))) << pages[0].toStdString();
    EXPECT_EQ(pdfPages(path("loaded.pdf")), pages);
}

// Wherever a page is drawn (preview sizes, printers), every dark pixel lies inside the box of a text
// run or of the logo: the glyphs are scaled and placed with their runs.
TEST_F(Exports, DrawnTextStaysInsideItsRunsAtEveryScale)
{
    const PreparedReport report = prepareErrorReport({numbered("<b>C%1</b>  error del cliente con un texto que ocupa "
                                                               "más de una línea del renglón de errores",
                                                               6),
                                                      {}});
    for (const double pxPerMm : {2.0, 3.78, 8.0}) {
        SCOPED_TRACE(pxPerMm);
        QImage image(qCeil(report.paper.width() * pxPerMm), qCeil(report.paper.height() * pxPerMm), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        paintPage(painter, report, 0, pxPerMm);
        painter.end();
        QVector<QRectF> boxes;
        for (const PageItem &item : report.pages[0].items)
            if (item.kind != ItemKind::Rect && !(item.kind == ItemKind::Text && item.text.trimmed().isEmpty()))
                boxes.append(QRectF(item.rect.topLeft() * pxPerMm, item.rect.size() * pxPerMm).adjusted(-2, -2, 2, 2));
        int dark = 0, outside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) >= 128)
                    continue;
                ++dark;
                if (std::none_of(boxes.begin(), boxes.end(), [&](const QRectF &box) { return box.contains(x, y); }))
                    ++outside;
            }
        EXPECT_GT(dark, 500);
        EXPECT_EQ(outside, 0);
    }
}

TEST_F(Exports, WritesOverAnExistingFileAndReportsAFileItCannotCreate)
{
    const PreparedReport report = prepareErrorReport({{"nuevo"}, {}});
    QFile old(path("old.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("contenido anterior\n");
    // Closing flushes the old text to disk, so the export really meets a file with content.
    old.close();
    exportText(report, path("old.txt"));
    QFile reread(path("old.txt"));
    ASSERT_TRUE(reread.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(reread.readAll());
    // Together these two checks tell replacing from appending: the old words are gone and the new
    // row is there.
    EXPECT_FALSE(text.contains("anterior"));
    EXPECT_TRUE(text.contains("nuevo"));

    // Neither "no" nor "existe" is created in the temporary folder, so no file can be opened at
    // this path.
    const QString missing = path("no/existe/informe");
    using Export = std::function<void(const QString &)>;
    const std::pair<const char *, Export> exports[] = {
        {".pdf", [&](const QString &p) { exportPdf(report, p, ErrorReport::documentInfo()); }},
        {".docx", [&](const QString &p) { exportDocx(report, p, ErrorReport::documentInfo()); }},
        {".txt", [&](const QString &p) { exportText(report, p); }},
    };
    for (const auto &[suffix, exporter] : exports) {
        const QString target = missing + QLatin1String(suffix);
        try {
            exporter(target);
            ADD_FAILURE() << suffix;
        } catch (const EReportError &error) {
            // The message must hold the full path with its suffix, exactly as it was passed to the
            // exporter.
            EXPECT_EQ(error.message(), QStringLiteral("No se puede crear el archivo %1").arg(target));
        }
    }
}

TEST_F(Exports, TextHasNoEmptyLinesNoFramesAndDropsEmptyColumns)
{
    const PreparedReport report = prepareErrorReport(
        {numbered("<b>C%1</b>  acción número %1", 70), {"primera línea\n\nsegunda tras una vacía"}});
    exportText(report, path("r.txt"));
    QFile file(path("r.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(bytes);
    EXPECT_EQ(text.toUtf8(), bytes); // valid UTF-8
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.last(), QString()); // ends with a line break
    for (int i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_FALSE(lines[i].trimmed().isEmpty()) << "empty line " << i + 1;
        EXPECT_FALSE(lines[i].contains(QRegularExpression(QStringLiteral("[\\x{2500}-\\x{257F}|+]-{3}"))))
            << lines[i].toStdString();
        EXPECT_FALSE(lines[i].endsWith(QLatin1Char(' ')));
    }
    EXPECT_TRUE(lines.contains(QStringLiteral("C1  acción número 1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("primera línea")));
    EXPECT_TRUE(lines.contains(QStringLiteral("segunda tras una vacía")));
    EXPECT_EQ(text.count(QStringLiteral("Usuario: ADMIN")), report.pageCount());

    // On a page without rows nothing covers the logo's columns: the texts move to the left edge.
    const QString empty = textExport(prepareErrorReport({}));
    const QStringList emptyLines = empty.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(std::any_of(emptyLines.begin(), emptyLines.end(), [](const QString &l) { return !l.startsWith(' '); }))
        << empty.toStdString();
    EXPECT_EQ(emptyLines.size(), 5) << empty.toStdString(); // name; NIT+page; title+date; time; footer
}

// ---- DOCX ---------------------------------------------------------------------------------------

class DocxPackage {
public:
    explicit DocxPackage(const QString &path)
    {
        int error = 0;
        // ZIP_CHECKCONS adds consistency checks on the archive, so a damaged package fails to open
        // and leaves a null handle, which isOpen() reports.
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    }
    ~DocxPackage()
    {
        // The archive is only read, so it is discarded: that frees the handle without writing
        // anything back.
        if (m_zip)
            zip_discard(m_zip);
    }
    // Must be true before names() or read() is called, since both hand the handle to libzip
    // without testing it.
    bool isOpen() const { return m_zip; }
    QStringList names() const
    {
        QStringList out;
        for (zip_int64_t i = 0; i < zip_get_num_entries(m_zip, 0); ++i)
            out << QString::fromUtf8(zip_get_name(m_zip, i, 0));
        return out;
    }
    // Returns the whole uncompressed entry. A name that is not in the archive and a short read
    // both give an empty array, so a caller's content check fails in either case.
    QByteArray read(const QString &name) const
    {
        zip_stat_t stat;
        if (zip_stat(m_zip, name.toUtf8().constData(), 0, &stat) != 0)
            return {};
        zip_file_t *file = zip_fopen(m_zip, name.toUtf8().constData(), 0);
        // The buffer is left uninitialized because zip_fread fills it, and it is returned only
        // when the full size was read.
        QByteArray data(qsizetype(stat.size), Qt::Uninitialized);
        const zip_int64_t got = zip_fread(file, data.data(), stat.size);
        zip_fclose(file);
        return got == zip_int64_t(stat.size) ? data : QByteArray();
    }

private:
    // Owned by this object; null when the archive could not be opened.
    zip_t *m_zip = nullptr;
};

// Paragraph texts of a part with, per paragraph, its bold texts and its shading.
struct Paragraph {
    // Line breaks appear as '\n', and text inside a field appears as '#'.
    QString text;
    // One entry for each text element in a bold run, so a bold phrase split over two runs gives
    // two entries.
    QStringList bold;
    // Stays empty when the paragraph has no shading element.
    QString fill;
    bool pageField = false;
};

// Makes one pass over the XML, adding what it meets to the latest paragraph. Elements are matched
// by qualified name, so the part must use the "w" prefix.
QVector<Paragraph> paragraphs(const QByteArray &xml, QString *error)
{
    QVector<Paragraph> out;
    QXmlStreamReader reader(xml);
    // Reading is flat, with no tree to look up in, so these flags remember which run or field the
    // current text belongs to.
    bool inRun = false, runBold = false, inField = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // This view points into the reader's own data and holds only until the next read. The text
        // branch below moves the reader on, so the name must not be used after that.
        const QStringView name = reader.qualifiedName();
        if (reader.isStartElement()) {
            if (name == u"w:p")
                out.append(Paragraph());
            else if (name == u"w:r")
                inRun = true, runBold = false;
            else if (name == u"w:b" && inRun)
                runBold = true;
            else if (name == u"w:shd" && !out.isEmpty())
                out.last().fill = reader.attributes().value(QStringLiteral("w:fill")).toString();
            else if (name == u"w:fldSimple") {
                inField = true;
                // Field instructions are often padded with blanks, so " PAGE " has to count as
                // PAGE.
                if (reader.attributes().value(QStringLiteral("w:instr")).trimmed() == u"PAGE" && !out.isEmpty())
                    out.last().pageField = true;
            } else if (name == u"w:br" && !out.isEmpty())
                out.last().text += QLatin1Char('\n');
            else if (name == u"w:t" && !out.isEmpty()) {
                const QString text = reader.readElementText();
                // A field stores the last computed number as its text. Replacing it with '#' turns
                // "Página: 1" into "Página: #", whatever number was stored.
                out.last().text += inField ? QStringLiteral("#") : text;
                if (runBold)
                    out.last().bold << text;
            }
        } else if (reader.isEndElement()) {
            if (name == u"w:r")
                inRun = false;
            else if (name == u"w:fldSimple")
                inField = false;
        }
    }
    // The error is written only on failure, so a caller can reuse one string for several parts as
    // long as it checks it after each.
    if (reader.hasError())
        *error = reader.errorString();
    return out;
}

// The placement of every paragraph of a part, by its text: the space before it, the least height
// of its lines and its indentation, in twips (-1: not stated).
struct Placement {
    int before = -1, line = -1, indent = -1;
    QString rule;
};
QHash<QString, Placement> placements(const QByteArray &xml)
{
    QHash<QString, Placement> out;
    QXmlStreamReader reader(xml);
    Placement current;
    QString text;
    while (!reader.atEnd()) {
        reader.readNext();
        const QStringView name = reader.qualifiedName();
        if (reader.isStartElement()) {
            const QXmlStreamAttributes a = reader.attributes();
            if (name == u"w:p") {
                current = {};
                text.clear();
            } else if (name == u"w:spacing") {
                current.before = a.value(QStringLiteral("w:before")).toInt();
                if (a.hasAttribute(QStringLiteral("w:line")))
                    current.line = a.value(QStringLiteral("w:line")).toInt();
                current.rule = a.value(QStringLiteral("w:lineRule")).toString();
            } else if (name == u"w:ind") {
                current.indent = a.value(QStringLiteral("w:left")).toInt();
            } else if (name == u"w:t") {
                text += reader.readElementText();
            }
        } else if (reader.isEndElement() && name == u"w:p" && !text.isEmpty()) {
            out.insert(text, current);
        }
    }
    return out;
}

TEST_F(Exports, DocxPlacesTheHeaderLinesAndShadesTheRowsAsThePdfDoes)
{
    const PreparedReport report = prepareErrorReport({numbered("fila %1 del cliente", 3), {}});
    exportDocx(report, path("r.docx"), ErrorReport::documentInfo());
    DocxPackage package(path("r.docx"));
    ASSERT_TRUE(package.isOpen());
    const auto mm = [](double v) { return int(std::lround(v * 1440 / 25.4)); };

    // The header's lines where the page has them: the tax number at 110 mm, 70 mm right of the
    // company name's left, below it; each line from its own top and as tall as its frame.
    const QHash<QString, Placement> header = placements(package.read(QStringLiteral("word/header1.xml")));
    const Placement name = header.value(QStringLiteral("Comercializadora Andina S.A.S."));
    const Placement nit = header.value(QStringLiteral("NIT: 900.123.456-7"));
    const Placement title = header.value(QStringLiteral("Reporte de Errores"));
    EXPECT_EQ(name.indent, -1);
    EXPECT_EQ(name.before, mm(3));
    EXPECT_EQ(name.line, mm(5));
    EXPECT_EQ(nit.indent, mm(70));
    EXPECT_EQ(nit.before, 0); // right below the name (3 + 5 = 8 mm)
    EXPECT_EQ(nit.line, mm(4));
    EXPECT_EQ(title.indent, -1);
    EXPECT_EQ(title.line, mm(4));
    EXPECT_EQ(header.value(QStringLiteral("Fecha: 15/03/2024")).line, mm(4));

    // A row's shading covers its band's whole height (6 mm), with no unshaded space before it.
    const QHash<QString, Placement> body = placements(package.read(QStringLiteral("word/document.xml")));
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const Placement row = body.value(QStringLiteral("fila %1 del cliente").arg(i));
        EXPECT_EQ(row.before, 0);
        EXPECT_EQ(row.line, mm(6));
        EXPECT_EQ(row.rule, QStringLiteral("atLeast"));
    }
}

TEST_F(Exports, DocxIsAWellFormedPackageWithBoldRunsShadingHeaderFooterAndLogo)
{
    const PreparedReport report = prepareErrorReport(
        {numbered("<b>C%1</b>  error & <detalle> del cliente", 60), {"servidor\nsegunda línea"}});
    exportDocx(report, path("r.docx"), ErrorReport::documentInfo());
    DocxPackage package(path("r.docx"));
    ASSERT_TRUE(package.isOpen());
    const QStringList names = package.names();
    for (const char *part : {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels",
                             "word/styles.xml", "word/header1.xml", "word/footer1.xml", "word/_rels/header1.xml.rels",
                             "docProps/core.xml", "word/media/image1.png"})
        EXPECT_TRUE(names.contains(QLatin1String(part))) << part;

    // Every XML part parses.
    for (const QString &name : names) {
        if (!name.endsWith(QLatin1String(".xml")) && !name.endsWith(QLatin1String(".rels")))
            continue;
        QXmlStreamReader reader(package.read(name));
        while (!reader.atEnd())
            reader.readNext();
        EXPECT_FALSE(reader.hasError()) << name.toStdString() << ": " << reader.errorString().toStdString();
    }
    EXPECT_TRUE(package.read(QStringLiteral("word/media/image1.png")).startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_TRUE(package.read(QStringLiteral("[Content_Types].xml")).contains("Extension=\"png\" ContentType=\"image/png\""));
    EXPECT_TRUE(package.read(QStringLiteral("word/_rels/header1.xml.rels")).contains("Target=\"media/image1.png\""));
    EXPECT_TRUE(
        package.read(QStringLiteral("docProps/core.xml")).contains("<dc:title>Reporte de Errores Qantor HCM</dc:title>"));

    QString error;
    const QVector<Paragraph> body = paragraphs(package.read(QStringLiteral("word/document.xml")), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(body.size(), 61);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(body[i].text, QStringLiteral("C%1  error & <detalle> del cliente").arg(i + 1));
        EXPECT_EQ(body[i].bold, QStringList{QStringLiteral("C%1").arg(i + 1)});
        EXPECT_EQ(body[i].fill, i % 2 == 0 ? QStringLiteral("E9E9E9") : QString());
    }
    EXPECT_EQ(body[60].text, QStringLiteral("servidor\nsegunda línea")); // one paragraph, its line break kept
    EXPECT_EQ(body[60].fill, QStringLiteral("E9E9E9"));                  // first row of its band

    const QVector<Paragraph> header = paragraphs(package.read(QStringLiteral("word/header1.xml")), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QStringList headerTexts;
    bool pageField = false;
    for (const Paragraph &p : header) {
        headerTexts << p.text;
        pageField = pageField || (p.pageField && p.text == QStringLiteral("Página: #"));
    }
    EXPECT_TRUE(pageField) << headerTexts.join('|').toStdString();
    for (const QString &text :
         {QStringLiteral("Comercializadora Andina S.A.S."), QStringLiteral("NIT: 900.123.456-7"),
          QStringLiteral("Reporte de Errores"), QStringLiteral("Fecha: 15/03/2024"), QStringLiteral("Hora: 14:05:09")})
        EXPECT_TRUE(headerTexts.contains(text)) << text.toStdString();
    EXPECT_TRUE(package.read(QStringLiteral("word/header1.xml")).contains("r:embed=\"rIdImage1\""));

    const QByteArray footerXml = package.read(QStringLiteral("word/footer1.xml"));
    const QVector<Paragraph> footer = paragraphs(footerXml, &error);
    QStringList footerTexts;
    for (const Paragraph &p : footer)
        footerTexts << p.text;
    EXPECT_TRUE(footerTexts.contains(QStringLiteral("Qantor: QNmActva")));
    EXPECT_TRUE(footerTexts.contains(QStringLiteral("Usuario: ADMIN")));
    EXPECT_TRUE(footerXml.contains("<w:jc w:val=\"right\"/>"));
}

} // namespace
