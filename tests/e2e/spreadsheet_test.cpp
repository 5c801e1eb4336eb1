// The selection and the error report taken to a spreadsheet, for real: the module's exports written
// through its menus and the scripted host's command, then opened by LibreOffice (headless, converted
// to CSV) and compared cell by cell with what the form and the server's database hold. The status
// bar says where each export went, and the save dialog starts in the documents folder, then in the
// last folder used.

#include "hostedmodule.h"
#include "serverprocess.h"

#include "host/session.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// One CSV text split into rows of cells (quotes, doubled quotes, CR LF or LF); a byte-order mark
// at the start is dropped.
QList<QStringList> parseCsv(QString text, QChar separator)
{
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                cell += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == separator) {
            row << cell;
            cell.clear();
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            row << cell;
            rows << row;
            row.clear();
            cell.clear();
        } else {
            cell += c;
        }
    }
    if (!cell.isEmpty() || !row.isEmpty())
        rows << (row << cell);
    return rows;
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A spreadsheet as LibreOffice reads it, converted to CSV (comma, UTF-8): the cells as shown, or
// their values (numbers and dates as numbers) when `asShown` is false. Empty on failure.
QList<QStringList> sofficeCells(const QString &workbook, bool asShown)
{
    QTemporaryDir out;
    const QString filter = u"csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,%1"_s.arg(asShown ? u"true"_s
                                                                                                        : u"false"_s);
    QProcess soffice;
    soffice.start(QStandardPaths::findExecutable(u"soffice"_s),
                  {u"--headless"_s, u"-env:UserInstallation=file://"_s + out.filePath(u"perfil"_s), u"--convert-to"_s,
                   filter, u"--outdir"_s, out.path(), workbook});
    if (!soffice.waitForFinished(180000))
        return {};
    const QString csv = out.filePath(QFileInfo(workbook).completeBaseName() + u".csv"_s);
    return parseCsv(readAll(csv), u',');
}

bool sofficeMissing()
{
    return QStandardPaths::findExecutable(u"soffice"_s).isEmpty();
}

// Runs `act` on the next modal window of type T as soon as it is open.
template <typename T>
void onNextModal(std::function<void(T &)> act)
{
    auto *poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto *window = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!window)
            return;
        poll->stop();
        poll->deleteLater();
        act(*window);
    });
    poll->start();
}

// Answers the next file dialog: notes the folder it opened in, then saves to `path`.
void answerFileDialog(const QString &path, QString *openedIn)
{
    onNextModal<QFileDialog>([path, openedIn](QFileDialog &dialog) {
        *openedIn = dialog.directory().absolutePath();
        // Typed in the name box, as a user does.
        if (auto *name = dialog.findChild<QLineEdit *>(u"fileNameEdit"_s))
            name->setText(path);
        static_cast<QDialog &>(dialog).accept();
    });
}

QString statusMessage(HostedModule &host)
{
    auto *bar = host.form().window()->findChild<QStatusBar *>();
    return bar ? bar->currentMessage() : QString();
}

QString dateText(const QDate &date)
{
    return date.toString(u"dd/MM/yyyy"_s);
}

} // namespace

TEST(SpreadsheetExports, TheWholeSelectionGoesToExcelAndCsvCellByCell)
{
    // More rows than the grid shows at once.
    const Watchdog bound(240, "la exportación de la selección");
    ServerProcess server(QStringLiteral(QNMACTVA_SERVER_PATH),
                         ServerProcess::Options{QStringLiteral(E2E_SEED_PATH), {u"300"_s}, {}});
    ASSERT_TRUE(server.ready()) << server.error().toStdString();
    HostedModule host(server);
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_EQ(host.selectionCount(), 300);

    // The command is in the grid's context menu and in the window's menu for the task.
    auto &grid = host.control<QAbstractItemView>(u"DBGrid1"_s);
    ASSERT_EQ(grid.contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction *command = nullptr;
    for (QAction *action : grid.actions())
        if (action->objectName() == u"ActExportarSeleccion"_s)
            command = action;
    ASSERT_NE(command, nullptr);
    auto *taskMenu = host.form().window()->findChild<QMenu *>(u"MenuTarea"_s);
    ASSERT_NE(taskMenu, nullptr);
    EXPECT_TRUE(taskMenu->actions().contains(command));

    // The rows as the form holds them (the grid's texts), header first.
    QList<QStringList> expected;
    const QAbstractItemModel *model = grid.model();
    QStringList header;
    for (int column = 0; column < model->columnCount(); ++column)
        header << model->headerData(column, Qt::Horizontal).toString();
    expected << header;
    for (int row = 0; row < 300; ++row)
        expected << host.gridRow(row);
    EXPECT_EQ(header, QStringList({u"Identificación"_s, u"Nombres"_s, u"Apellidos"_s, u"Nro. Contrato"_s,
                                   u"Fecha Inicio Encargo"_s, u"Fecha Final Encargo"_s}));

    QTemporaryDir dir;
    const QString xlsx = dir.filePath(u"seleccion.xlsx"_s), csv = dir.filePath(u"seleccion.csv"_s);
    QString firstFolder, secondFolder;
    host.boxes.clear();
    answerFileDialog(xlsx, &firstFolder);
    command->trigger();
    EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.first().text.toStdString();
    EXPECT_EQ(firstFolder, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    EXPECT_EQ(statusMessage(host), u"Selección exportada a %1 (300 registros)."_s.arg(QDir::toNativeSeparators(xlsx)));
    answerFileDialog(csv, &secondFolder);
    command->trigger();
    EXPECT_EQ(secondFolder, dir.path()) << "el diálogo no empezó en la última carpeta usada";
    EXPECT_EQ(statusMessage(host), u"Selección exportada a %1 (300 registros)."_s.arg(QDir::toNativeSeparators(csv)));

    // The CSV as written: every cell as the form shows it (the test's settings: '.' decimals, so ',').
    EXPECT_EQ(parseCsv(readAll(csv), u','), expected);
    QFile written(csv);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("\xEF\xBB\xBF")); // UTF-8, said at the start

    if (sofficeMissing())
        GTEST_SKIP() << "LibreOffice (soffice) no está instalado: el libro no se puede abrir";
    // The workbook as LibreOffice shows it: the same cells.
    EXPECT_EQ(sofficeCells(xlsx, true), expected);
    // And its values, each in LibreOffice's own form for its type: the identification a number, the
    // dates real dates (written month first, whatever form they were shown in), the texts as they
    // are.
    const QList<QStringList> values = sofficeCells(xlsx, false);
    ASSERT_EQ(values.size(), 301);
    for (int row = 1; row <= 300; ++row) {
        SCOPED_TRACE(row);
        const QStringList &cells = values[row];
        ASSERT_EQ(cells.size(), 6);
        EXPECT_EQ(cells[0], QString::number(expected[row][0].toLongLong()));
        for (int column : {4, 5}) {
            const QDate shown = QDate::fromString(expected[row][column], u"dd/MM/yyyy"_s);
            EXPECT_EQ(cells[column], shown.toString(u"MM/dd/yyyy"_s)) << dateText(shown).toStdString();
        }
        EXPECT_EQ(cells[1], expected[row][1]);
        EXPECT_EQ(cells[3], expected[row][3]);
    }
}

TEST(SpreadsheetExports, TheErrorReportGoesToExcelAndCsvRowByRow)
{
    // Company 2 keeps the demo's broken assignments: a run with errors, whose log the report shows.
    const Watchdog bound(240, "la exportación del reporte");
    HostedModule host(tenServer(false), 2);
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_TRUE(host.press(u"BitBtnAcepta"_s));
    ServerDatabase db(tenServer(false));
    QList<QStringList> expected{{u"Nro. Error"_s, u"Fecha Proceso"_s, u"Error"_s}};
    for (const QVariant &row : db.column(u"SELECT RMT_ERRO || '|' || FEC_PROC || '|' || TXT_ERRO FROM GN_DLOGE WHERE"
                                         u" COD_EMPR = 2 AND RMT_LOGP = ? ORDER BY RMT_THRD, RMT_ERRO"_s,
                                         {gInSessionID})) {
        const QStringList parts = row.toString().split(u'|');
        const QDate day = QDate::fromString(parts[1].left(10), u"yyyy-MM-dd"_s);
        expected << QStringList{parts[0], dateText(day), parts.mid(2).join(u'|').remove(u"<b>"_s).remove(u"</b>"_s)};
    }
    ASSERT_GT(expected.size(), 1);

    QTemporaryDir dir;
    const QString xlsx = dir.filePath(u"errores.xlsx"_s), csv = dir.filePath(u"errores.csv"_s);
    ASSERT_TRUE(host.exportReport(csv));
    EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.first().text.toStdString();
    EXPECT_EQ(parseCsv(readAll(csv), u','), expected);
    EXPECT_EQ(statusMessage(host), u"Reporte de errores exportado a %1."_s.arg(QDir::toNativeSeparators(csv)));

    // From the preview, as the clerk does it: "Exportar", "Excel (xlsx)...", a file; the status bar
    // says where it went. Twice: the second dialog starts in the folder of the first.
    const QString other = dir.filePath(u"otra"_s);
    ASSERT_TRUE(QDir().mkpath(other));
    const QString first = other + u"/primero.xlsx"_s;
    for (const QString &path : {first, xlsx}) {
        SCOPED_TRACE(path.toStdString());
        QString openedIn;
        onNextModal<QDialog>([&](QDialog &preview) {
            QAction *excel = preview.findChild<QAction *>(u"actExportXlsx"_s);
            if (!excel) {
                preview.reject();
                return;
            }
            EXPECT_EQ(excel->text(), u"Excel (xlsx)..."_s);
            answerFileDialog(path, &openedIn);
            excel->trigger();
            preview.reject();
        });
        host.boxes.clear();
        ASSERT_TRUE(host.press(u"btnReporte"_s));
        EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.first().text.toStdString();
        if (path == xlsx) {
            EXPECT_EQ(openedIn, other) << "el diálogo no empezó en la última carpeta usada";
        }
        EXPECT_EQ(statusMessage(host), u"Reporte de errores exportado a %1."_s.arg(QDir::toNativeSeparators(path)));
    }
    if (sofficeMissing())
        GTEST_SKIP() << "LibreOffice (soffice) no está instalado: el libro no se puede abrir";
    EXPECT_EQ(sofficeCells(xlsx, true), expected);
}
