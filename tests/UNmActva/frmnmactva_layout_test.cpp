// The process form as designed: every control's name, parent, position, size and text, the tab
// order, the button panel, and the anchors that stretch the pages and the grid with the form.

#include "formfixture.h"

#include "UEstProc/gauge.h"

#include "host/datasource.h"
#include "host/qsdbqbe.h"
#include "host/qsfecha.h"
#include "platform/db/datasettablemodel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>

using namespace Qt::StringLiterals;

namespace {

// Rows use it for positions too: a coordinate or size set to Any is skipped instead of compared.
constexpr int Any = -1; // auto-sized: the size is the text's

// One expected control. Each of the four numbers is checked on its own, so a row can fix some and
// leave the rest open: LblRestante fixes left 32 and width 236, but neither top nor height.
struct ControlRow {
    const char *name;
    const char *parent;
    const char *kind; // class name, or a base class the control must derive from
    int left, top, width, height;
    // An empty string is not the same as nullptr: u"" demands that the control shows nothing, as
    // LblNomEmpl does before a run.
    const char16_t *text; // nullptr: no text to check
};

// Reads the text through the first matching base class, so subclasses of labels, buttons and line
// edits work as well.
QString textOf(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    // Other kinds, a group box or a grid for example, give an empty string, so a row should name a
    // text only for the three kinds above.
    return {};
}

// The widget a control is placed on, skipping the page control's internal stack.
QString parentName(const QWidget *widget)
{
    QWidget *parent = widget->parentWidget();
    // Climbs past unnamed parents. Without a named ancestor the result is empty, which matches no
    // row and so fails the comparison.
    while (parent && parent->objectName().isEmpty())
        parent = parent->parentWidget();
    return parent ? parent->objectName() : QString();
}

// Shows the form before each test. Every test gets a new form, so one that resizes it or changes
// its tab leaves nothing behind for the next.
class FormLayout : public DetachedForm {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it creates the form; until then the pointer is null.
        DetachedForm::SetUp();
        form->show(); // the base form lays out its scroll box and anchors on show
        // Delivers the events that showing has posted, so that positions and sizes are final when
        // a test reads them.
        QApplication::processEvents();
    }
};

TEST_F(FormLayout, EveryControlHasItsNameParentPlaceSizeAndText)
{
    // Positions count from the immediate parent. The pickers touch their edits: EdtFecInic starts
    // at 8 and is 89 wide, so QsFecInic starts at 8 + 89 = 97; likewise 136 + 89 = 225 and 264 +
    // 89 = 353.
    const ControlRow rows[] = {
        {"LblFecIniN", "ScrollBoxClient", "QLabel", 8, 8, Any, Any, u"Fecha Inicial"},
        {"EdtFecInic", "ScrollBoxClient", "QLineEdit", 8, 24, 89, 21, nullptr},
        {"QsFecInic", "ScrollBoxClient", "TQsFecha", 97, 16, 28, 28, nullptr}, // right after its edit
        {"Label1", "ScrollBoxClient", "QLabel", 136, 8, Any, Any, u"Fecha Final"},
        {"EdtFecFina", "ScrollBoxClient", "QLineEdit", 136, 24, 89, 21, nullptr},
        {"QsFecFina", "ScrollBoxClient", "TQsFecha", 225, 16, 28, 28, nullptr},
        {"Label2", "ScrollBoxClient", "QLabel", 264, 8, Any, Any, u"Fecha de Pago"},
        {"EdtFecPago", "ScrollBoxClient", "QLineEdit", 264, 24, 89, 21, nullptr},
        {"QsFecPago", "ScrollBoxClient", "TQsFecha", 353, 16, 28, 28, nullptr},
        {"PgeProceso", "ScrollBoxClient", "QTabWidget", 8, 56, 649, 209, nullptr},
        {"LblCanReg", "TbsGrdEmpl", "QLabel", 8, 8, Any, Any, u"Registros a Procesar : 0"},
        {"DBGrid1", "TbsGrdEmpl", "QTableView", 8, 24, 628, 153, nullptr},
        {"GroupBox2", "TbsProgreso", "QGroupBox", 16, 22, 616, 94, nullptr},
        {"GgePorProc", "GroupBox2", "TGauge", Any, Any, Any, Any, nullptr},
        {"Label3", "GroupBox2", "QLabel", Any, Any, Any, Any, u"Último Empleado Liquidado:"},
        {"LblNomEmpl", "GroupBox2", "QLabel", Any, Any, Any, Any, u""},
        {"Label4", "GroupBox2", "QLabel", Any, Any, Any, Any, u"Tiempo Transcurrido:"},
        {"LblEllapsed", "GroupBox2", "QLabel", Any, Any, Any, Any, u""},
        {"LblItemActual", "GroupBox2", "QLabel", Any, Any, Any, Any, u"0 de 0"},
        {"BitBtnActualizar", "TbsProgreso", "QPushButton", 273, 131, 94, 29, u"Actualizar"},
        {"BitBtnDetener", "TbsProgreso", "QPushButton", 377, 131, 94, 29, u"Detener"},
        {"Label5", "TbsProgreso", "QLabel", 32, 121, Any, Any, u"Tiempo restante estimado: "},
        {"LblRestante", "TbsProgreso", "QLabel", 32, Any, 236, Any, u""},
        {"PnlOkCancel", "ScrollBoxClient", "QFrame", 176, 272, 311, 49, nullptr},
        {"BitBtnAcepta", "PnlOkCancel", "QPushButton", 16, 9, 89, 31, nullptr},
        {"QSDBQbe1", "PnlOkCancel", "TQSDBQbe", 112, 9, 89, 31, nullptr},
        {"btnReporte", "PnlOkCancel", "QPushButton", 208, 9, 89, 31, u"&Errores"},
        {"BitBtnAyuda", "PnlOkCancel", "QPushButton", Any, 57, Any, Any, nullptr},
        {"BitBtnCancela", "PnlOkCancel", "QPushButton", Any, 57, Any, Any, nullptr},
    };
    for (const ControlRow &row : rows) {
        SCOPED_TRACE(row.name);
        const auto *widget = form->findChild<QWidget *>(QString::fromLatin1(row.name));
        // A missing control ends the test here, since the checks below would read through a null
        // pointer; the rows after it are then not checked.
        ASSERT_NE(widget, nullptr);
        // Accepts the named class or one derived from it, and prints the actual class on failure.
        EXPECT_TRUE(widget->inherits(row.kind)) << widget->metaObject()->className();
        EXPECT_EQ(parentName(widget), QString::fromLatin1(row.parent));
        if (row.left != Any) {
            EXPECT_EQ(widget->x(), row.left);
        }
        if (row.top != Any) {
            EXPECT_EQ(widget->y(), row.top);
        }
        if (row.width != Any) {
            EXPECT_EQ(widget->width(), row.width);
        }
        if (row.height != Any) {
            EXPECT_EQ(widget->height(), row.height);
        }
        // Tests the pointer, not the length, so the rows with u"" are still compared.
        if (row.text) {
            EXPECT_EQ(textOf(widget), QString::fromUtf16(row.text));
        }
    }
}

TEST_F(FormLayout, FormTitleClientAreaAndPages)
{
    EXPECT_EQ(form->Titulo(),
              u"GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina- Actualización Comisariato y tiquetera viaticos atrazados"_s);
    EXPECT_EQ(form->windowTitle(), form->Titulo());
    // The design size, from which the resizing test at the end starts and to which it returns.
    EXPECT_EQ(form->size(), QSize(676, 480));
    EXPECT_EQ(form->font().family(), u"Tahoma"_s);

    // The checks below address the pages by index, so a wrong count stops the test first.
    ASSERT_EQ(form->PgeProceso->count(), 2);
    EXPECT_EQ(form->PgeProceso->widget(0), form->TbsGrdEmpl);
    EXPECT_EQ(form->PgeProceso->tabText(0), u"Empleados a Procesar"_s);
    EXPECT_EQ(form->PgeProceso->widget(1), form->TbsProgreso);
    EXPECT_EQ(form->PgeProceso->tabText(1), u"Estadísticas del proceso"_s);
    EXPECT_EQ(form->PgeProceso->currentWidget(), form->TbsGrdEmpl);
    // Left as designed until the first company change hides it.
    EXPECT_TRUE(form->PgeProceso->isTabVisible(1));
    // The mask drops the vertical flags, which a label's alignment usually carries too and which
    // would make a plain comparison with AlignRight fail.
    EXPECT_EQ(form->LblItemActual->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

// Covers what the table of controls can't express: enabled state, tool tip, flatness and the two
// buttons kept out of view.
TEST_F(FormLayout, ButtonPanelSettings)
{
    EXPECT_FALSE(form->btnReporte->isEnabled());
    EXPECT_EQ(form->btnReporte->toolTip(), u"Errores Ultima Liquidación"_s);
    EXPECT_EQ(form->QSDBQbe1->Tag, 1);
    EXPECT_FALSE(form->QSDBQbe1->isFlat());
    EXPECT_TRUE(form->QsFecInic->autoRaise());
    // Help and cancel sit below the panel's visible height.
    EXPECT_GE(form->BitBtnAyuda->y(), form->PnlOkCancel->height());
    // Both positions count from the panel's top: at 57 in a panel 49 high, the button starts 8
    // pixels below its edge and is clipped.
    EXPECT_GE(form->BitBtnCancela->y(), form->PnlOkCancel->height());
}

TEST_F(FormLayout, TabOrderFollowsTheDesign)
{
    const QStringList expected = {u"EdtFecInic"_s, u"EdtFecFina"_s,       u"EdtFecPago"_s,    u"PgeProceso"_s,
                                  u"DBGrid1"_s,    u"BitBtnActualizar"_s, u"BitBtnDetener"_s, u"BitBtnAcepta"_s,
                                  u"QSDBQbe1"_s,   u"btnReporte"_s};
    QStringList seen;
    QWidget *widget = form->EdtFecInic;
    do {
        if (expected.contains(widget->objectName()) && !seen.contains(widget->objectName()))
            seen << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != form->EdtFecInic);
    EXPECT_EQ(seen, expected);
    // The pickers never take the focus, so pressing one is no exit of its edit.
    for (const TQsFecha *picker : {form->QsFecInic, form->QsFecFina, form->QsFecPago}) {
        EXPECT_EQ(picker->focusPolicy(), Qt::NoFocus) << picker->objectName().toStdString();
    }
}

TEST_F(FormLayout, TheStatisticsTabHoldsItsControlsApartAndTheirTextsFit)
{
    // Qt may put off laying out a page that is not shown, so the tab is brought to the front
    // before its geometry is read.
    form->PgeProceso->setCurrentWidget(form->TbsProgreso);
    QApplication::processEvents();
    // The tab's own controls, each inside the page and none over another.
    const QList<QWidget *> controls = {form->GroupBox2, form->Label5, form->LblRestante, form->BitBtnActualizar,
                                       form->BitBtnDetener};
    // In the page's own coordinates, the same ones its direct children's geometry uses.
    const QRect page = form->TbsProgreso->rect();
    for (qsizetype i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(controls[i]->objectName().toStdString());
        // The overlap test below compares geometries directly, which only makes sense while all
        // the controls share this parent.
        EXPECT_EQ(controls[i]->parentWidget(), form->TbsProgreso);
        EXPECT_TRUE(page.contains(controls[i]->geometry())) << page.height();
        // Starting after i compares each pair once: five controls make ten pairs.
        for (qsizetype j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                << controls[j]->objectName().toStdString();
    }
    // The estimate sits under the elapsed time: its caption under the group, in line with "Tiempo
    // Transcurrido:", its text on the line below, both left of the buttons.
    EXPECT_EQ(form->Label5->x(), form->GroupBox2->x() + form->Label4->x());
    EXPECT_EQ(form->LblRestante->x(), form->Label5->x());
    // QRect's bottom() is the last row inside, y + height - 1. The group ends at 22 + 94 - 1 = 115
    // and the caption starts at 121.
    EXPECT_GT(form->Label5->y(), form->GroupBox2->geometry().bottom());
    EXPECT_GT(form->LblRestante->y(), form->Label5->geometry().bottom());
    // The estimate's last column is 32 + 236 - 1 = 267, left of the button at 273.
    EXPECT_LT(form->LblRestante->geometry().right(), form->BitBtnActualizar->x());
    // Their texts fit, an estimate of more than a hundred days included.
    const QFontMetrics metrics(form->LblRestante->font());
    // A three-digit day count stands for the longest estimate; its width in the label's own font
    // must stay within 236 pixels.
    EXPECT_LE(metrics.horizontalAdvance(u"999D:23H:59M:59S."_s), form->LblRestante->width());
    EXPECT_LE(metrics.height(), form->LblRestante->height());
    EXPECT_LE(form->Label5->sizeHint().width(), form->Label5->width());
    EXPECT_LE(form->Label5->sizeHint().height(), form->Label5->height());
    // A button's size hint includes its frame and margins, so this asks for more room than the
    // bare text needs.
    EXPECT_LE(form->BitBtnDetener->sizeHint().width(), form->BitBtnDetener->width());
    // Until a run is under way there is nothing to stop.
    EXPECT_FALSE(form->BitBtnDetener->isEnabled());
    EXPECT_EQ(form->LblRestante->text(), u""_s);
}

TEST_F(FormLayout, PagesAndGridStretchWithTheForm)
{
    struct Size {
        const char *name;
        int width, height;
        QSize page, grid;
    };
    // The second row adds 200 to the width and 100 to the height, and page and grid must grow by
    // just that: 649 + 200 = 849 and 153 + 100 = 253. The third row shows that shrinking undoes it
    // without leftover pixels.
    const Size sizes[] = {
        {"design", 676, 480, {649, 209}, {628, 153}},
        {"wider and taller", 876, 580, {849, 309}, {828, 253}},
        {"back to the design", 676, 480, {649, 209}, {628, 153}},
    };
    for (const Size &size : sizes) {
        SCOPED_TRACE(size.name);
        form->CambiarTamano(size.width, size.height);
        QApplication::processEvents();
        EXPECT_EQ(form->PgeProceso->size(), size.page);
        // The top left corners stay put, so all the growth is at the right and bottom edges.
        EXPECT_EQ(form->PgeProceso->pos(), QPoint(8, 56));
        EXPECT_EQ(form->DBGrid1->size(), size.grid);
        EXPECT_EQ(form->DBGrid1->pos(), QPoint(8, 24));
    }
}

TEST_F(FormLayout, TheGridShowsTheSelectionWithTheFieldTitles)
{
    // Before the creation handler binds it, the grid's source holds nothing.
    EXPECT_EQ(form->DBGrid1->model(), form->DtsFrm->model());
    form->DtsFrm->setDataSet(&DtmNmActva->QryNmActva);
    const QAbstractItemModel *model = form->DBGrid1->model();
    const QStringList titles = {
        u"Identificación"_s,     u"Nombres"_s, u"Apellidos"_s, u"Nro. Contrato"_s, u"Fecha Inicio Encargo"_s,
        u"Fecha Final Encargo"_s};
    ASSERT_EQ(model->columnCount(), titles.size());
    for (int column = 0; column < titles.size(); ++column) {
        EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString(), titles[column]) << column;
    }
}

} // namespace
