// Layout of the error report on the engine's own pages: shading, bold, header and footer on every
// page, order of the bands, growing and splitting rows.

#include "reportfixture.h"

#include "platform/report/exception.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace report;
using namespace reporttest;

namespace {

// Prepares the error report from known rows and measures the resulting page items: their text,
// font, flags and position in millimetres. Most tests go through prepareErrorReport and then pick
// items by band and row, where rows count from 1 within each band, or by exact text. The last
// tests leave the layout aside and check the error for an unbound dataset, the round trip of a
// saved report and the refusal of files that are not one. The band numbers must match the order of
// the bands in the report definition.
constexpr int HeaderBand = 0, ClientBand = 1, ServerBand = 2, FooterBand = 3;
constexpr double PaperHeight = 279.4, Margin = 10, FooterHeight = 4, HeaderHeight = 25;
// Rows may use the height between these two limits: from 10 + 25 = 35 mm down to 279.4 - 10 - 4 =
// 265.4 mm. DataTop holds while the header keeps its 25 mm; a long company name makes it taller.
constexpr double DataTop = Margin + HeaderHeight, DataBottom = PaperHeight - Margin - FooterHeight;

// Numbers start at 1 to agree with the row numbers of the page items, so numbered("c%1", 2) gives
// "c1" and "c2".
QStringList numbered(const QString &pattern, int count)
{
    QStringList rows;
    for (int i = 1; i <= count; ++i)
        rows << pattern.arg(i);
    return rows;
}

// Compares the whole text of one run, so a text that was wrapped or split by bold tags is not
// found by its full wording. The pointer leads into the page and is valid as long as the report
// is; null means no such run.
const PageItem *findText(const Page &page, const QString &text)
{
    for (const PageItem &item : page.items)
        if (item.kind == ItemKind::Text && item.text == text)
            return &item;
    return nullptr;
}

// Searches all pages, so a row split by a page break yields one rectangle for each page it
// touches. The pointers lead into the report, which must outlive them.
QVector<const PageItem *> fillsOf(const PreparedReport &report, int band, int row)
{
    QVector<const PageItem *> fills;
    for (const Page &page : report.pages)
        for (const PageItem &item : page.items)
            if (item.kind == ItemKind::Rect && item.band == band && item.row == row)
                fills.append(&item);
    return fills;
}

TEST(ErrorReportLayout, OddRowsOfEachBandAreShadedAndTheCountRestartsInTheSecondBand)
{
    const PreparedReport report = prepareErrorReport({numbered("cliente %1", 5), numbered("servidor %1", 4)});
    struct Expect {
        int band;
        int row;
        bool shaded;
    };
    const Expect table[] = {
        {ClientBand, 1, true}, {ClientBand, 2, false}, {ClientBand, 3, true}, {ClientBand, 4, false}, {ClientBand, 5, true},
        {ServerBand, 1, true}, {ServerBand, 2, false}, {ServerBand, 3, true}, {ServerBand, 4, false},
    };
    const QVector<PageItem> reference = runsOfRow(report, ClientBand, 2);
    ASSERT_EQ(reference.size(), 1);
    for (const Expect &row : table) {
        SCOPED_TRACE(testing::Message() << "band " << row.band << " row " << row.row);
        const QVector<const PageItem *> fills = fillsOf(report, row.band, row.row);
        const QVector<PageItem> runs = runsOfRow(report, row.band, row.row);
        ASSERT_EQ(runs.size(), 1);
        ASSERT_EQ(fills.size(), row.shaded ? 1 : 0);
        if (row.shaded) {
            EXPECT_EQ(fills[0]->color, QColor(233, 233, 233));
            EXPECT_TRUE(fills[0]->rect.contains(runs[0].rect.center()));
            // The text frame is shaded: from the band's top + 1 mm across the printable width.
            EXPECT_NEAR(fills[0]->rect.width(), 195.9, 1e-9);
            EXPECT_NEAR(fills[0]->rect.left(), Margin, 1e-9);
        }
        // Shading never changes the font.
        EXPECT_EQ(runs[0].fontSize, reference[0].fontSize);
        EXPECT_EQ(runs[0].bold(), reference[0].bold());
        EXPECT_EQ(runs[0].fontFamily, reference[0].fontFamily);
    }
}

TEST(ErrorReportLayout, EmphasisTagsBecomeBoldRuns)
{
    struct Case {
        const char *name;
        QString text;
        QVector<std::pair<QString, bool>> runs;
    };
    const Case cases[] = {
        {"code then two blanks",
         QStringLiteral("<b>E0042</b>  Empleado sin contrato"),
         {{QStringLiteral("E0042"), true}, {QStringLiteral("  Empleado sin contrato"), false}}},
        {"no tags", QStringLiteral("Texto simple"), {{QStringLiteral("Texto simple"), false}}},
        {"two bold pieces",
         QStringLiteral("<b>a</b> y <b>b</b>"),
         {{QStringLiteral("a"), true}, {QStringLiteral(" y "), false}, {QStringLiteral("b"), true}}},
        {"unmatched close ignored", QStringLiteral("x</b>y"), {{QStringLiteral("x"), false}, {QStringLiteral("y"), false}}},
        {"other tags are text", QStringLiteral("<i>x</i> <B>y</B>"), {{QStringLiteral("<i>x</i> <B>y</B>"), false}}},
        {"bold to the end", QStringLiteral("<b>sin cierre"), {{QStringLiteral("sin cierre"), true}}},
    };
    QStringList texts;
    for (const Case &c : cases)
        texts << c.text;
    const PreparedReport report = prepareErrorReport({texts, {}});
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QVector<PageItem> runs = runsOfRow(report, ClientBand, i + 1);
        ASSERT_EQ(runs.size(), cases[i].runs.size());
        for (int r = 0; r < runs.size(); ++r) {
            EXPECT_EQ(runs[r].text, cases[i].runs[r].first);
            EXPECT_EQ(runs[r].bold(), cases[i].runs[r].second);
            if (r > 0) { // runs of one line follow each other
                EXPECT_NEAR(runs[r].rect.left(), runs[r - 1].rect.right(), 1e-6);
            }
        }
    }
}

TEST(ErrorReportLayout, HeaderAndFooterOnEveryPage)
{
    const PreparedReport report = prepareErrorReport({numbered("<b>C%1</b>  error de cliente", 150), {}});
    ASSERT_GE(report.pageCount(), 3);
    for (int p = 0; p < report.pageCount(); ++p) {
        SCOPED_TRACE(p + 1);
        const Page &page = report.pages[p];
        const struct {
            QString text;
            double left; // of the object's frame on the sheet
            double top;
        } header[] = {
            {QStringLiteral("Comercializadora Andina S.A.S."), 50, 13},
            {QStringLiteral("NIT: 900.123.456-7"), 120, 18},
            {QStringLiteral("Reporte de Errores"), 50, 21.97},
            {QStringLiteral("Fecha: 15/03/2024"), 180, 22},
            {QStringLiteral("Hora: 14:05:09"), 180, 26},
        };
        for (const auto &object : header) {
            const PageItem *item = findText(page, object.text);
            ASSERT_NE(item, nullptr) << object.text.toStdString();
            EXPECT_TRUE(item->bold());
            EXPECT_GE(item->rect.left(), object.left);
            EXPECT_LT(item->rect.left(), object.left + 1);
            EXPECT_GE(item->rect.top(), object.top);
        }
        // "Página: " and the number are two runs so that word processors can put a page field there.
        const PageItem *pageLabel = findText(page, QStringLiteral("Página: "));
        const PageItem *pageNumber = findText(page, QString::number(p + 1));
        ASSERT_NE(pageLabel, nullptr);
        ASSERT_NE(pageNumber, nullptr);
        EXPECT_TRUE(pageNumber->flags & PageNumber);
        EXPECT_EQ(pageLabel->fontSize, 6);
        // Vertically centred in its 4 mm frame at 18 mm.
        EXPECT_NEAR(pageLabel->rect.center().y(), 20, 0.3);

        const PageItem *program = findText(page, QStringLiteral("Qantor: QNmActva"));
        const PageItem *user = findText(page, QStringLiteral("Usuario: ADMIN"));
        ASSERT_NE(program, nullptr);
        ASSERT_NE(user, nullptr);
        EXPECT_FALSE(program->bold());
        EXPECT_EQ(program->fontSize, 8);
        EXPECT_NEAR(program->rect.right(), Margin + 40 - 0.5, 0.05); // right-aligned in its frame
        EXPECT_NEAR(user->rect.left(), Margin + 60 + 0.5, 1e-9);
        EXPECT_GE(program->rect.top(), DataBottom);
        EXPECT_LE(program->rect.bottom(), PaperHeight - Margin + 0.01);

        const auto logo = std::find_if(page.items.begin(), page.items.end(),
                                       [](const PageItem &item) { return item.kind == ItemKind::Image; });
        ASSERT_NE(logo, page.items.end());
        // 2:1 picture in a 40 x 25 frame: 40 x 20, centred, so 2.5 mm from the frame's top.
        EXPECT_NEAR(logo->rect.left(), Margin, 1e-9);
        EXPECT_NEAR(logo->rect.width(), 40, 1e-9);
        EXPECT_NEAR(logo->rect.top(), Margin + 2.5, 1e-9);
        EXPECT_FALSE(logo->image.hasAlphaChannel());
        EXPECT_EQ(logo->image.pixelColor(299, 0), QColor(Qt::white)); // transparency printed as paper

        for (const PageItem &item : page.items)
            if (item.band == ClientBand) {
                EXPECT_GE(item.rect.top(), DataTop - 1e-9);
                EXPECT_LE(item.rect.bottom(), DataBottom + 1e-9);
            }
    }
}

TEST(ErrorReportLayout, AskesTheCallbackForTheFourVariables)
{
    QStringList asked;
    prepareErrorReport({}, &asked);
    // A variable may be asked for more than once and in any order; what counts is the set of
    // names.
    asked.removeDuplicates();
    asked.sort();
    EXPECT_EQ(asked, QStringList({"gStCodUsua", "gStNomProg", "gStRptDefinicion", "gStTituloReporte"}));
}

TEST(ErrorReportLayout, EmptyReportIsOnePageWithHeaderAndFooterOnly)
{
    const PreparedReport report = prepareErrorReport({});
    ASSERT_EQ(report.pageCount(), 1);
    int header = 0, footer = 0;
    for (const PageItem &item : report.pages[0].items) {
        EXPECT_TRUE(item.band == HeaderBand || item.band == FooterBand) << item.text.toStdString();
        (item.band == HeaderBand ? header : footer)++;
    }
    EXPECT_GT(header, 0);
    // The two footer items are the program and the user.
    EXPECT_EQ(footer, 2);
}

TEST(ErrorReportLayout, ClientRowsPrintBeforeServerRowsInTheirOrder)
{
    const PreparedReport report = prepareErrorReport({{"c1", "c2", "c3"}, {"s1", "s2"}});
    QStringList order;
    // Items are read in the order in which the page stores them, so this checks the printing order
    // and not the positions.
    for (const PageItem &item : report.pages[0].items)
        if (item.kind == ItemKind::Text && (item.band == ClientBand || item.band == ServerBand))
            order << item.text;
    EXPECT_EQ(order, QStringList({"c1", "c2", "c3", "s1", "s2"}));
}

TEST(ErrorReportLayout, MemoOfManyLinesGrowsAsOneBlockAndSplitsAcrossPages)
{
    QStringList lines = numbered("Línea %1 del detalle", 90);
    const PreparedReport report = prepareErrorReport({{"antes"}, {lines.join('\n'), "después"}});
    ASSERT_EQ(report.pageCount(), 2);

    const QVector<PageItem> runs = runsOfRow(report, ServerBand, 1);
    ASSERT_EQ(runs.size(), lines.size());
    for (int i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].text, lines[i]);
        EXPECT_TRUE(runs[i].flags & LineEnd);
        EXPECT_EQ(bool(runs[i].flags & HardBreak), i + 1 < runs.size());
    }
    // One block: consecutive lines, no gap on a page; the page break falls between two whole lines.
    int firstOnPage2 = -1;
    for (int i = 0; i < report.pages[1].items.size(); ++i)
        if (report.pages[1].items[i].text == lines[0])
            ADD_FAILURE() << "first line repeated on page 2";
    for (const PageItem &item : report.pages[1].items)
        if (item.band == ServerBand && item.row == 1 && item.kind == ItemKind::Text) {
            firstOnPage2 = int(lines.indexOf(item.text));
            break;
        }
    ASSERT_GT(firstOnPage2, 0);
    const PageItem &lastOnPage1 = runs[firstOnPage2 - 1];
    const PageItem &firstPage2 = runs[firstOnPage2];
    EXPECT_LE(lastOnPage1.rect.bottom(), DataBottom + 1e-9);
    EXPECT_GT(lastOnPage1.rect.bottom() + firstPage2.rect.height(), DataBottom); // the next line did not fit
    EXPECT_NEAR(firstPage2.rect.top(), DataTop, 1e-9);                           // continues right under the header
    for (int i = 1; i < firstOnPage2; ++i)
        EXPECT_NEAR(runs[i].rect.top(), runs[i - 1].rect.bottom(), 1e-6);

    // The row is odd: its shading continues on the second page; "después" follows the block there.
    EXPECT_EQ(fillsOf(report, ServerBand, 1).size(), 2u);
    const PageItem *after = findText(report.pages[1], QStringLiteral("después"));
    ASSERT_NE(after, nullptr);
    EXPECT_GT(after->rect.top(), runs.last().rect.bottom());
}

TEST(ErrorReportLayout, LongTextWrapsInsideTheRowAndKeepsEveryCharacter)
{
    // 1024 characters is the longest error row; one word of 300 letters must still be cut to fit.
    QString text;
    // Stops at the first length of 714 or more. Ten words of 9 characters and 63 of 10 give 720,
    // and the 300 letters bring the text to 1020, so the cut to 1024 below removes nothing.
    for (int i = 0; text.size() < 1024 - 310; ++i)
        text += QStringLiteral("palabra%1 ").arg(i);
    text += QString(300, QLatin1Char('x'));
    text = text.left(1024);
    const PreparedReport report = prepareErrorReport({{text, "siguiente"}, {}});
    const QVector<PageItem> runs = runsOfRow(report, ClientBand, 1);
    EXPECT_GE(runs.size(), 6);
    // Equality with the input shows that blanks at the line ends are kept and that cutting the
    // long word loses no letter.
    EXPECT_EQ(joinedText(runs), text);
    for (const PageItem &run : runs)
        EXPECT_LE(run.rect.left() + run.rect.width(), Margin + 195.9 - 0.5 + 0.2) << run.text.toStdString();
    // The row grew: the next row starts below its last line, and its shading covers all lines.
    const QVector<PageItem> next = runsOfRow(report, ClientBand, 2);
    ASSERT_EQ(next.size(), 1);
    EXPECT_GE(next[0].rect.top(), runs.last().rect.bottom());
    const QVector<const PageItem *> fill = fillsOf(report, ClientBand, 1);
    ASSERT_EQ(fill.size(), 1);
    EXPECT_GE(fill[0]->rect.bottom(), runs.last().rect.bottom());
}

TEST(ErrorReportLayout, GrowingCompanyNamePushesTheTextsBelowItAndTheHeaderGrowsWhenFull)
{
    const PreparedReport base = prepareErrorReport({{"fila"}, {}});
    const auto top = [](const PreparedReport &r, const QString &text) {
        const PageItem *item = findText(r.pages[0], text);
        return item ? item->rect.top() : -1.0;
    };
    const struct {
        const char *name;
        int repeat; // copies of a 40-character name piece
        int lines;  // at least this many lines of the name in its 120 mm frame
    } cases[] = {{"two lines", 3, 2}, {"six lines", 12, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ErrorRows rows{{"fila"}, {}};
        rows.companyName = QStringLiteral("Compañía de Servicios Profesionales SAS ").repeated(c.repeat).trimmed();
        const PreparedReport grown = prepareErrorReport(rows);
        QVector<PageItem> nameRuns;
        for (const PageItem &item : grown.pages[0].items)
            if (item.band == HeaderBand && item.object == 0)
                nameRuns.append(item);
        ASSERT_GE(nameRuns.size(), c.lines);
        const double growth = nameRuns.last().rect.bottom() + 0.25 - (Margin + 3 + 5);
        ASSERT_GT(growth, 0.5);
        for (const QString &text : {QStringLiteral("NIT: 900.123.456-7"), QStringLiteral("Reporte de Errores")})
            EXPECT_NEAR(top(grown, text) - top(base, text), growth, 1e-6) << text.toStdString();
        // The date column is not under the name: it stays where it is.
        EXPECT_EQ(top(grown, QStringLiteral("Fecha: 15/03/2024")), top(base, QStringLiteral("Fecha: 15/03/2024")));
        // The band grows only when the pushed definition line passes its 25 mm.
        const double definitionBottom = 15.97 + 4 + growth;
        EXPECT_NEAR(top(grown, QStringLiteral("fila")) - top(base, QStringLiteral("fila")),
                    std::max(0.0, definitionBottom - HeaderHeight), 1e-6);
    }
}

TEST(ReportEngine, UnboundDataSetIsAnError)
{
    ReportEngine engine(ErrorReport::definition());
    ListRowSource client = ListRowSource::singleColumn(QStringLiteral("TXT_ERRO"), {});
    // The company row is left unbound as well, so the exact message also fixes which of the
    // missing datasets is reported.
    engine.setDataSource(QLatin1String(ErrorReport::ClientRows), &client);
    try {
        engine.prepare();
        FAIL() << "prepared without the server rows";
    } catch (const EReportError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Conjunto de datos no asignado: QryGnDloge"));
    }
}

TEST(PreparedReportFile, SavesAndLoadsTheSamePages)
{
    // The sample mixes bold and plain runs, several rows in both bands and a memo with a line
    // break, so that the comparison covers varied items and flags.
    const PreparedReport report = prepareErrorReport({numbered("<b>%1</b> uno", 60), {"memo\nde dos líneas"}});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("informe.qrp"));
    report.save(path);
    const PreparedReport loaded = PreparedReport::load(path);
    // The page count must agree before the loop below may index both reports with the same number.
    ASSERT_EQ(loaded.pageCount(), report.pageCount());
    EXPECT_EQ(loaded.name, report.name);
    EXPECT_EQ(loaded.paper, report.paper);
    ASSERT_EQ(loaded.bands.size(), report.bands.size());
    EXPECT_EQ(loaded.bands[1].caption, report.bands[1].caption);
    for (int p = 0; p < report.pageCount(); ++p)
        EXPECT_TRUE(loaded.pages[p].items == report.pages[p].items) << "page " << p + 1;
}

TEST(PreparedReportFile, RefusesWhatIsNotAPreparedReport)
{
    QTemporaryDir dir;
    const struct {
        const char *name;
        QByteArray content;
    } cases[] = {{"text", "no soy un informe"}, {"truncated", QByteArray::fromHex("51525054000100")}};
    for (const auto &c : cases) {
        const QString path = dir.filePath(QLatin1String(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        // Closing writes out buffered bytes, so load() sees the full content.
        file.close();
        try {
            PreparedReport::load(path);
            // Reached when load() accepts the file; the failure is recorded and the remaining
            // cases still run.
            ADD_FAILURE() << c.name;
        } catch (const EReportError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("El archivo %1 no es un informe preparado").arg(path));
        }
    }
}

} // namespace
