// The desktop the forms are drawn for: Tahoma available with the metrics the layouts assume, the
// toolkit's own texts (calendar, standard buttons, file dialog, command-line help) in Spanish, and
// the label that cuts a long text with "…".

#include "host/desktop.h"
#include "host/elidedlabel.h"
#include "host/qsfecha.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/formatters.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCommandLineParser>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Readable failures: texts as they are shown.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

TEST(Desktop, TahomaIsTheFamilyTheToolkitDrawsWith)
{
    EXPECT_TRUE(desktop::installFormFonts());
    QFont tahoma(u"Tahoma"_s);
    tahoma.setPixelSize(11);
    EXPECT_EQ(QFontInfo(tahoma).family(), u"Tahoma"_s);
    // A substitute of other metrics (DejaVu Sans) draws this text 150 px wide; Tahoma's own metrics
    // keep it within the 144 px the statistics tab gives it.
    EXPECT_LE(QFontMetrics(tahoma).horizontalAdvance(u"Último Empleado Liquidado:"_s), 144);
    QFont bold = tahoma;
    bold.setBold(true);
    EXPECT_EQ(QFontInfo(bold).family(), u"Tahoma"_s);
    EXPECT_TRUE(QFontInfo(bold).bold());
}

TEST(Desktop, TheInterfaceLocaleIsTheChosenSpanishOneOrSpanish)
{
    const struct {
        const char *name;
        QLocale::Language language;
        QLocale::Territory territory;
    } rows[] = {
        {"es_CO", QLocale::Spanish, QLocale::Colombia},
        {"es_MX", QLocale::Spanish, QLocale::Mexico},
        {"es", QLocale::Spanish, QLocale::Spain},
        {"en_US", QLocale::Spanish, QLocale::Spain}, // the application speaks Spanish only
        {"de_DE", QLocale::Spanish, QLocale::Spain},
        {"C", QLocale::Spanish, QLocale::Spain},
    };
    for (const auto &row : rows) {
        const QLocale locale = desktop::interfaceLocale(QString::fromLatin1(row.name));
        EXPECT_EQ(locale.language(), row.language) << row.name;
        EXPECT_EQ(locale.territory(), row.territory) << row.name;
    }
}

TEST(Desktop, StandardButtonsAndTheFileDialogSpeakSpanish)
{
    ASSERT_TRUE(desktop::installTranslations());
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save | QDialogButtonBox::Yes
                         | QDialogButtonBox::No);
    const struct {
        QDialogButtonBox::StandardButton button;
        const char16_t *text;
    } buttons[] = {
        {QDialogButtonBox::Ok, u"Aceptar"}, {QDialogButtonBox::Cancel, u"Cancelar"}, {QDialogButtonBox::Save, u"Guardar"},
        {QDialogButtonBox::Yes, u"&Sí"},    {QDialogButtonBox::No, u"&No"},
    };
    for (const auto &row : buttons)
        EXPECT_EQ(box.button(row.button)->text(), QString::fromUtf16(row.text));

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto *lookIn = dialog.findChild<QLabel *>(u"lookInLabel"_s);
    const auto *fileName = dialog.findChild<QLabel *>(u"fileNameLabel"_s);
    ASSERT_NE(lookIn, nullptr);
    ASSERT_NE(fileName, nullptr);
    EXPECT_EQ(lookIn->text(), u"Ver en:"_s);
    EXPECT_EQ(fileName->text(), u"&Nombre de archivo:"_s);
}

// Every text a file dialog shows, once its folder is listed: labels, buttons, tool tips, the names a
// screen reader says, actions,
// list entries, the column titles and every cell of the detail view.
QStringList fileDialogTexts(QFileDialog &dialog)
{
    QStringList texts;
    for (const QWidget *widget : dialog.findChildren<QWidget *>()) {
        texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            texts << label->text();
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            texts << button->text();
        if (const auto *combo = qobject_cast<const QComboBox *>(widget))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
    }
    for (const QAction *action : dialog.findChildren<QAction *>())
        texts << action->text() << action->toolTip();
    const auto *view = dialog.findChild<QTreeView *>(u"treeView"_s);
    if (view) {
        const QAbstractItemModel *model = view->model();
        for (int column = 0; column < model->columnCount(); ++column)
            texts << model->headerData(column, Qt::Horizontal).toString();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < model->rowCount(root); ++row)
            for (int column = 0; column < model->columnCount(root); ++column)
                texts << model->index(row, column, root).data().toString();
    }
    texts.removeAll(QString());
    return texts;
}

TEST(Desktop, TheFileDialogHasNoEnglishTextAndEveryWordSpelledRight)
{
    ASSERT_TRUE(desktop::installTranslations());
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"informes"_s));
    QFile file(folder.filePath(u"reporte.pdf"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QFileDialog dialog(nullptr, u"Exportar"_s, folder.path(), u"PDF (*.pdf)"_s);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    const auto *view = dialog.findChild<QTreeView *>(u"treeView"_s);
    ASSERT_NE(view, nullptr);
    QDeadlineTimer listed(10000);
    while (view->model()->rowCount(view->rootIndex()) < 2 && !listed.hasExpired())
        QTest::qWait(20);
    ASSERT_EQ(view->model()->rowCount(view->rootIndex()), 2);
    const QStringList texts = fileDialogTexts(dialog);
    dialog.close();

    // Words Qt leaves in English here, and what its Spanish gets wrong.
    const QRegularExpression english(u"\\b(Folder|Drive|File|Files|Name|Size|Type|Date|Modified|Open|Cancel|Look|Back|"
                                     u"Forward|Parent|Detail|List|View|Show|Hidden|Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|"
                                     u"Sep|Oct|Nov|Dec)\\b"_s);
    const QRegularExpression wrong(u"^r al |\\bUltima\\b|\\bfichero|el modo de vista de la lista"_s);
    for (const QString &text : texts) {
        EXPECT_FALSE(english.match(text).hasMatch()) << text.toStdString();
        EXPECT_FALSE(wrong.match(text).hasMatch()) << text.toStdString();
    }
    EXPECT_TRUE(texts.contains(u"Carpeta"_s)) << texts.join(u" | "_s).toStdString();
    EXPECT_TRUE(texts.contains(u"Ir a la carpeta superior"_s)) << texts.join(u" | "_s).toStdString();
    // The file's date in the application's date form, with its time.
    const QDateTime modified = QFileInfo(file).lastModified();
    const QString date = rtl::DateToStr(
                             rtl::EncodeDate(modified.date().year(), modified.date().month(), modified.date().day()))
                         + u' ' + modified.time().toString(u"HH:mm"_s);
    EXPECT_TRUE(texts.contains(date)) << date.toStdString() << " en " << texts.join(u" | "_s).toStdString();
}

TEST(Desktop, CommandLineHelpSpeaksSpanish)
{
    // The toolkit's own words of a program's help (the help option's description the program
    // gives itself: the toolkit's translations have none for it).
    QCommandLineParser parser;
    parser.addVersionOption();
    parser.addPositionalArgument(u"archivo"_s, u"El archivo."_s);
    const QString help = parser.helpText();
    EXPECT_TRUE(help.startsWith(u"Uso: "_s)) << help.toStdString();
    EXPECT_TRUE(help.contains(u"Opciones:"_s)) << help.toStdString();
    EXPECT_TRUE(help.contains(u"Argumentos:"_s)) << help.toStdString();
    EXPECT_TRUE(help.contains(u"Muestra la información de versión."_s)) << help.toStdString();
    EXPECT_FALSE(help.contains(u"Usage"_s)) << help.toStdString();
}

TEST(Desktop, ThePickersCalendarNamesMonthsAndDaysInSpanish)
{
    TQsFecha picker;
    picker.setFecha(rtl::DateToStr(rtl::EncodeDate(2026, 12, 25)));
    QString month, firstDay;
    bool seenCalendar = false;
    // The calendar is modal: it is read and closed from the event loop it runs.
    QTimer::singleShot(0, [&] {
        QWidget *popup = QApplication::activePopupWidget();
        auto *calendar = popup ? popup->findChild<QCalendarWidget *>() : nullptr;
        if (calendar) {
            seenCalendar = true;
            if (auto *button = calendar->findChild<QToolButton *>(u"qt_calendar_monthbutton"_s))
                month = button->text();
            if (auto *view = calendar->findChild<QTableView *>(u"qt_calendar_calendarview"_s))
                firstDay = view->model()->index(0, 1).data().toString();
        }
        if (popup)
            popup->close();
    });
    picker.click();
    ASSERT_TRUE(seenCalendar);
    EXPECT_EQ(month, u"diciembre"_s);
    EXPECT_EQ(firstDay, u"lun"_s);
    EXPECT_EQ(QLocale().monthName(1), u"enero"_s);
}

TEST(Desktop, AnElidedLabelCutsWithAnEllipsisAndKeepsTheWholeTextInItsToolTip)
{
    const QString text = u"GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina- Actualización"_s;
    ElidedLabel label;
    label.setText(text);
    label.show();
    const int full = label.fontMetrics().horizontalAdvance(text);
    const struct {
        const char *name;
        int width;
        bool cut;
    } rows[] = {
        {"room to spare", full + 40, false},
        {"exactly wide enough", full + label.contentsMargins().left() + label.contentsMargins().right(), false},
        {"half", full / 2, true},
        {"back to room to spare", full + 40, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        label.resize(row.width, label.sizeHint().height());
        QApplication::processEvents();
        const QString shown = label.displayedText();
        EXPECT_EQ(label.text(), text);
        if (row.cut) {
            ASSERT_TRUE(shown.endsWith(u'…')) << shown.toStdString();
            EXPECT_TRUE(text.startsWith(shown.chopped(1)));
            EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), row.width);
            EXPECT_EQ(label.toolTip(), text);
        } else {
            EXPECT_EQ(shown, text);
            EXPECT_TRUE(label.toolTip().isEmpty());
        }
    }
    // It never holds its layout wider than an ellipsis.
    EXPECT_LT(label.minimumSizeHint().width(), 30);
}

} // namespace
