// The process form read as a user reads it, in the font it is designed for: at its design size and
// resized, on each of its tabs, every text fits its control and no two controls overlap; the grid's
// columns are wide enough for their titles and rows; the long title is cut with "…" and whole in
// its tool tip.

#include "formfixture.h"
#include "tests/layout/layoutcheck.h"

#include "host/datasource.h"
#include "platform/db/clientdataset.h"
#include "platform/db/datasettablemodel.h"
#include "platform/rtl/formatters.h"

#include <QApplication>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>

using namespace Qt::StringLiterals;

namespace {

class ReadableForm : public DetachedForm {
protected:
    void SetUp() override
    {
        DetachedForm::SetUp();
        form->show();
        QApplication::processEvents();
    }

    // The statistics tab as a run under way fills it.
    void fillStatistics()
    {
        form->LblNomEmpl->setText(u"1020304050 MARÍA FERNANDA DE LOS ÁNGELES"_s);
        form->LblEllapsed->setText(u"0D:1H:23M:45S"_s);
        form->LblItemActual->setText(u"12345 de 100000"_s);
        form->LblRestante->setText(u"12D:23H:59M:59S."_s);
    }

    // Faults on every tab of the page control, each tab shown in turn.
    QStringList faultsOnEveryTab()
    {
        QStringList found;
        for (int tab = 0; tab < form->PgeProceso->count(); ++tab) {
            form->PgeProceso->setCurrentIndex(tab);
            QApplication::processEvents();
            for (const QString &fault : layoutcheck::faults(form))
                found << form->PgeProceso->tabText(tab) + u": "_s + fault;
        }
        form->PgeProceso->setCurrentIndex(0);
        return found;
    }
};

TEST_F(ReadableForm, TheFormIsDrawnInTahoma)
{
    // The family the toolkit actually uses, not only the one asked for.
    EXPECT_EQ(QFontInfo(form->font()).family(), u"Tahoma"_s);
    EXPECT_EQ(QFontInfo(form->Label3->font()).family(), u"Tahoma"_s);
}

TEST_F(ReadableForm, EveryTextFitsAndNothingOverlapsAtEverySize)
{
    fillStatistics();
    const struct {
        const char *name;
        QSize size;
    } sizes[] = {
        {"design", {676, 480}},
        {"larger", {1024, 720}},
        {"smaller (scrolled)", {560, 380}},
    };
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.name);
        form->CambiarTamano(size.size.width(), size.size.height());
        QApplication::processEvents();
        const QStringList found = faultsOnEveryTab();
        EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    }
}

TEST_F(ReadableForm, ALabelNarrowerThanItsTextOrLyingOnAnotherIsFound)
{
    // The check itself: one label cut, then one label moved over its neighbour.
    ASSERT_TRUE(layoutcheck::faults(form).isEmpty());
    form->Label1->resize(form->Label1->width() - 6, form->Label1->height());
    QStringList found = layoutcheck::faults(form);
    ASSERT_EQ(found.size(), 1) << found.join(u'\n').toStdString();
    EXPECT_TRUE(found[0].contains(u"Label1"_s) && found[0].contains(u"Fecha Final"_s)) << found[0].toStdString();
    form->Label1->adjustSize();

    form->PgeProceso->setCurrentWidget(form->TbsProgreso);
    QApplication::processEvents();
    form->Label3->move(form->Label3->x(), form->Label4->y());
    found = layoutcheck::faults(form);
    ASSERT_FALSE(found.isEmpty());
    EXPECT_TRUE(found.join(u'\n').contains(u"Label3 (QLabel) and "_s)) << found.join(u'\n').toStdString();
}

TEST_F(ReadableForm, TheLastEmployeeLabelEndsBeforeTheEmployeeCode)
{
    // "Último Empleado Liquidado:" and "Tiempo Transcurrido:" in front of the values they name.
    EXPECT_LT(form->Label3->geometry().right(), form->LblNomEmpl->x());
    EXPECT_LT(form->Label4->geometry().right(), form->LblEllapsed->x());
    const QFontMetrics metrics(form->Label3->font());
    EXPECT_LE(form->Label3->x() + metrics.horizontalAdvance(form->Label3->text()), form->LblNomEmpl->x());
}

TEST_F(ReadableForm, TheLongTitleIsCutWithAnEllipsisAndWholeInItsToolTip)
{
    const QString title = form->Titulo();
    QLabel *label = form->LblTitulo;
    const QString shown = label->property("displayedText").toString();
    ASSERT_FALSE(shown.isEmpty());
    if (QFontMetrics(label->font()).horizontalAdvance(title) > label->contentsRect().width()) {
        EXPECT_TRUE(shown.endsWith(u'…')) << shown.toStdString();
        EXPECT_TRUE(title.startsWith(shown.chopped(1))) << shown.toStdString();
        EXPECT_EQ(label->toolTip(), title);
    }
    // Wide enough, the whole title shows and the tool tip has nothing to add.
    form->CambiarTamano(1600, 480);
    QApplication::processEvents();
    EXPECT_EQ(label->property("displayedText").toString(), title);
    EXPECT_TRUE(label->toolTip().isEmpty());
    EXPECT_EQ(label->text(), title);
}

TEST_F(ReadableForm, GridColumnsTakeTheWidthOfTheirTitlesAndRowsNeverLessThanDesigned)
{
    db::TClientDataSet rows;
    for (int i = 0; i < DtmNmActva->QryNmActva.FieldDefs().Count(); ++i)
        rows.FieldDefs().Add(DtmNmActva->QryNmActva.FieldDefs().Items(i));
    rows.CreateDataSet();
    const struct {
        double code;
        const char16_t *nombres, *apellidos, *contrato;
    } data[] = {
        {1020304050, u"MARÍA FERNANDA DE LOS ÁNG", u"GÓMEZ RESTREPO DE LA CRUZ", u"C1-000123456"},
        {7, u"ANA", u"RUIZ", u"C1-7"},
    };
    for (const auto &row : data) {
        rows.Append();
        rows.FieldByName(u"COD_EMPL"_s)->setAsFloat(row.code);
        rows.FieldByName(u"NOM_EMPL"_s)->setAsString(QString::fromUtf16(row.nombres));
        rows.FieldByName(u"APE_EMPL"_s)->setAsString(QString::fromUtf16(row.apellidos));
        rows.FieldByName(u"NRO_CONT"_s)->setAsString(QString::fromUtf16(row.contrato));
        rows.FieldByName(u"FEC_IENC"_s)->setAsDateTime(rtl::EncodeDate(2026, 11, 1));
        rows.FieldByName(u"FEC_FENC"_s)->setAsDateTime(rtl::EncodeDate(2026, 11, 30));
        rows.Post();
    }
    form->DtsFrm->setDataSet(&rows);
    QApplication::processEvents();

    const QHeaderView *header = form->DBGrid1->horizontalHeader();
    const QAbstractItemModel *model = form->DBGrid1->model();
    const QFontMetrics metrics(form->DBGrid1->font());
    ASSERT_EQ(model->columnCount(), 6);
    for (int column = 0; column < model->columnCount(); ++column) {
        SCOPED_TRACE(model->headerData(column, Qt::Horizontal).toString().toStdString());
        const int width = header->sectionSize(column);
        EXPECT_GE(width, column == 0 ? header->defaultSectionSize() : 64);
        EXPECT_GE(width, header->sectionSizeHint(column));
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString text = model->index(row, column).data().toString();
            // The item's text margins: the focus frame's on both sides.
            EXPECT_LE(metrics.horizontalAdvance(text) + 6, width) << text.toStdString();
        }
    }
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Interactive); // the user may still resize
    const QStringList found = layoutcheck::faults(form);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    form->DtsFrm->setDataSet(nullptr);
}

} // namespace
