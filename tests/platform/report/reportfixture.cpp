#include "reportfixture.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/formatsettings.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Fonts, images and widgets need the application object; the tests share one for the whole run.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QApplication keeps references to argc and argv for its whole lifetime, so they are
        // static rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "report_test";
        static char *argv[] = {name, nullptr};
        // The platform plugin is chosen while QApplication is constructed, so the variable has to
        // be set first; "offscreen" needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app = new QApplication(argc, argv);
    }
    void TearDown() override { delete m_app; }

private:
    QApplication *m_app = nullptr;
};

// GoogleTest takes ownership of the environment and deletes it. The variable exists just so that
// its initializer registers the environment before the tests run.
[[maybe_unused]] ::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

namespace reporttest {

using namespace report;

QByteArray logoPng()
{
    QImage logo(300, 150, QImage::Format_ARGB32);
    // A new QImage has undefined pixels; without this fill the columns from 200 to 299, which the
    // rectangle leaves out, would hold garbage.
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.fillRect(QRect(0, 0, 200, 150), QColor(20, 60, 160));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    return png;
}

PreparedReport prepareErrorReport(const ErrorRows &rows, QStringList *asked)
{
    const rtl::ScopedFormatSettings settings(rtl::TFormatSettings::invariant());
    rtl::setClock([] { return rtl::EncodeDate(2024, 3, 15) + rtl::EncodeTime(14, 5, 9, 0); });
    ListRowSource company({QStringLiteral("NOM_EMPR"), QStringLiteral("NIT_EMPR"), QStringLiteral("BMP_REPO")},
                          {{rows.companyName, rows.nit, rows.logo.isEmpty() ? logoPng() : rows.logo}});
    ListRowSource client = ListRowSource::singleColumn(QStringLiteral("TXT_ERRO"), rows.client);
    ListRowSource server = ListRowSource::singleColumn(QStringLiteral("TXT_ERRO"), rows.server);
    ReportEngine engine(ErrorReport::definition());
    engine.setDataSource(QLatin1String(ErrorReport::Company), &company);
    engine.setDataSource(QLatin1String(ErrorReport::ClientRows), &client);
    engine.setDataSource(QLatin1String(ErrorReport::ServerRows), &server);
    engine.setValueCallback([&](const QString &name, rtl::Variant &value) {
        if (asked)
            asked->append(name);
        if (name == QLatin1String("gStTituloReporte"))
            value = rtl::Variant(rows.title);
        else if (name == QLatin1String("gStRptDefinicion"))
            value = rtl::Variant(QString());
        else if (name == QLatin1String("gStNomProg"))
            value = rtl::Variant(QStringLiteral("QNmActva"));
        else if (name == QLatin1String("gStCodUsua"))
            value = rtl::Variant(rows.user);
    });
    PreparedReport prepared = engine.prepare();
    rtl::setClock({});
    return prepared;
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    // Exit status and code mean something just once the process has finished, hence the order of
    // the tests.
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList pdfPages(const QString &path)
{
    QStringList pages = run(QStringLiteral("pdftotext"),
                            {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")})
                            .split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

QMap<QString, QString> pdfInfo(const QString &path)
{
    QMap<QString, QString> info;
    const QStringList lines = run(QStringLiteral("pdfinfo"), {path}).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Splitting at the first colon leaves a value such as 14:05:09 whole; lines with no colon
        // (-1) or no key (0) are skipped.
        if (colon > 0)
            info.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return info;
}

QVector<PageItem> runsOfRow(const PreparedReport &report, int band, int row)
{
    QVector<PageItem> runs;
    for (const Page &page : report.pages)
        for (const PageItem &item : page.items)
            if (item.kind == ItemKind::Text && item.band == band && item.row == row)
                runs.append(item);
    return runs;
}

QString joinedText(const QVector<PageItem> &runs)
{
    QString text;
    for (const PageItem &run : runs)
        text += run.text;
    return text;
}

} // namespace reporttest
