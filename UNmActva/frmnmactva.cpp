#include "UNmActva/frmnmactva.h"

#include "DNmActva/dtmnmactva.h"
#include "UGnLibre/dtmgnlibre.h"
#include "UEstProc/gauge.h"

#include "host/application.h"
#include "host/datasource.h"
#include "host/qsdbqbe.h"
#include "host/qsfecha.h"
#include "host/sclientdataset.h"
#include "host/session.h"
#include "platform/db/datasettablemodel.h"
#include "platform/report/previewwindow.h"
#include "platform/report/tableexport.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

TFrmNmActva *FrmNmActva = nullptr;

namespace {

const QString TituloProceso = QStringLiteral(
    "GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina- Actualización Comisariato y tiquetera viaticos atrazados");
const QString NombrePrograma = QStringLiteral("QNmActva");
const QString TituloReporte = QStringLiteral("Reporte de Errores");
const QString CuentaInicial = QStringLiteral("Registros a Procesar : 0");
// A selection is shown arriving once this many of its rows have been read.
constexpr int LecturaVisibleDesde = 100000;

// Design size of the page control, from which the grid on its first tab keeps its distances.
constexpr int PageWidth = 649;
constexpr int PageHeight = 209;
constexpr int GridWidth = 628;
constexpr int GridHeight = 153;
constexpr int ColumnWidth = 64;
// The estimated time left, from its place under its caption to just before "Actualizar".
constexpr int RemainingWidth = 236;
// Rows measured for a column's width, from the first shown: the width a selection's texts need,
// at a bounded cost whatever its size.
constexpr int MeasuredRows = 200;

// One calendar month after `date`, the day clamped to the end of a shorter month (31 January
// gives 28 or 29 February); the time of day is dropped.
rtl::TDateTime nextMonth(rtl::TDateTime date)
{
    uint16_t year = 0, month = 0, day = 0;
    rtl::DecodeDate(date, year, month, day);
    int y = year, m = month + 1;
    if (m > 12) {
        m = 1;
        ++y;
    }
    return rtl::EncodeDate(y, m, std::min<int>(day, rtl::DaysInMonth(y, m)));
}

// While a large selection arrives, the count label says how many of its rows have been read and the
// form keeps painting. It takes no input meanwhile, so that nothing can close or query the selection
// again under its own fetch; the count itself is written once the last piece is in.
std::function<void(int, bool)> lecturaDeSeleccion(QLabel *label)
{
    return [label = QPointer<QLabel>(label), shown = false](int rows, bool finished) mutable {
        if (!label || (finished && !shown) || (!finished && rows < LecturaVisibleDesde))
            return;
        shown = !finished;
        label->setText(finished ? CuentaInicial : QStringLiteral("Leyendo la selección: %1 registros…").arg(rows));
        label->adjustSize();
        if (!finished)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
}

// The height a one-line label of `font` needs so that no glyph is cut, whatever text it shows: the
// accents of capitals ("Último") rise above the font's ascent and descenders reach its descent.
int labelHeight(const QFont &font)
{
    const QFontMetrics metrics(font);
    const QRect glyphs = metrics.tightBoundingRect(QStringLiteral("ÁÉÍÓÚÑÜgjpqy|"));
    const int line = metrics.ascent() + metrics.descent();
    for (int height = line;; ++height) {
        // As the label draws it: the line centred, its baseline `ascent` below the line's top.
        const int baseline = (height - line) / 2 + metrics.ascent();
        if (baseline + glyphs.top() >= 0 && baseline + glyphs.bottom() <= height - 1)
            return height;
    }
}

QLabel *label(QWidget *parent, const QString &name, const QString &text, int left, int top)
{
    auto *result = new QLabel(text, parent);
    result->setObjectName(name);
    result->move(left, top);
    result->adjustSize();
    result->resize(result->width(), std::max(result->height(), labelHeight(result->font())));
    return result;
}

constexpr int DateEditWidth = 89;

// The user's short date format as a clerk reads it: "dd/mm/aaaa" (día, mes, año).
QString dateFormHint()
{
    const rtl::TFormatSettings &settings = rtl::FormatSettings();
    QString hint;
    for (const QChar c : settings.ShortDateFormat) {
        const QChar lower = c.toLower();
        if (c == u'/')
            hint += settings.DateSeparator;
        else if (lower == u'y')
            hint += u'a';
        else if (lower == u'd' || lower == u'm')
            hint += lower;
        else
            hint += c;
    }
    return hint;
}

QLineEdit *dateEdit(QWidget *parent, const QString &name, int left, int top)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(left, top, DateEditWidth, 21);
    // The expected form before any error: in the empty edit, and on the pointer at any time.
    const QString hint = dateFormHint();
    uint16_t year = 0, month = 0, day = 0;
    rtl::DecodeDate(rtl::Date(), year, month, day);
    edit->setPlaceholderText(hint);
    edit->setToolTip(
        QStringLiteral("Fecha en la forma %1, por ejemplo %2").arg(hint, rtl::DateToStr(rtl::EncodeDate(year, 2, 15))));
    return edit;
}

// The editing shortcuts every edit keeps, whatever its key filter lets through.
bool isEditingShortcut(const QKeyEvent *event)
{
    for (const QKeySequence::StandardKey key : {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut,
                                                QKeySequence::Paste, QKeySequence::Undo, QKeySequence::Redo})
        if (event->matches(key))
            return true;
    return false;
}

// A picker starts right after its edit (edit left + width). The design put it one pixel earlier,
// on the edit's last column, where it covered the edit's right frame.
constexpr int PickerLeft(int editLeft)
{
    return editLeft + DateEditWidth;
}

// The pickers' glyph: a small calendar sheet, in a normal and a disabled (grey) state.
QIcon calendarGlyph()
{
    auto draw = [](QColor ink, QColor header) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.fillRect(1, 2, 14, 13, Qt::white);
        painter.fillRect(1, 2, 14, 4, header);
        painter.setPen(ink);
        painter.drawRect(1, 2, 13, 12);
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                painter.fillRect(3 + column * 3, 7 + row * 2, 2, 1, ink);
        painter.fillRect(4, 0, 1, 3, ink);
        painter.fillRect(11, 0, 1, 3, ink);
        return pixmap;
    };
    QIcon glyph(draw(QColor(40, 40, 40), QColor(200, 30, 30)));
    glyph.addPixmap(draw(QColor(150, 150, 150), QColor(190, 190, 190)), QIcon::Disabled);
    return glyph;
}

TQsFecha *datePicker(QWidget *parent, const QString &name, int left, int top)
{
    auto *picker = new TQsFecha(parent);
    picker->setObjectName(name);
    picker->setGeometry(left, top, 28, 28);
    picker->setToolButtonStyle(Qt::ToolButtonIconOnly);
    picker->setIcon(calendarGlyph());
    return picker;
}

} // namespace

TFrmNmActva::TFrmNmActva(QWidget *parent) : TFrmFormaProcesos(parent)
{
    setObjectName(QStringLiteral("FrmNmActva"));
    setTitulo(TituloProceso);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);
    setClientSize(DesignWidth, DesignHeight);

    buildPeriod();
    buildPages();
    buildButtons();
    setTabOrderChain();

    // The form watches its controls only once every one of them exists. Exits of all three date
    // edits, key presses of the first two; and the grid follows its page, which the page control
    // sizes: it keeps its design distances to the page control's edges.
    for (QWidget *watched : {static_cast<QWidget *>(EdtFecInic), static_cast<QWidget *>(EdtFecFina),
                             static_cast<QWidget *>(EdtFecPago), static_cast<QWidget *>(PgeProceso)})
        watched->installEventFilter(this);

    // References to the selection data module, created before this form: its dataset reaches the
    // server through this form's connection.
    if (DtmNmActva) {
        DtmNmActva->QryNmActva.setRemoteServer(DCOMCnction);
        DtmNmActva->QryNmActva.OnFetchProgress = lecturaDeSeleccion(LblCanReg);
    }

    QSDBQbe1->OnSetupParametros = [this] { QSDBQbe1SetupParametros(); };
}

TFrmNmActva::~TFrmNmActva()
{
    // The selection outlives the form (the unload frees the data modules after it): it must not keep
    // the connection that goes with the form.
    if (DtmNmActva && DtmNmActva->QryNmActva.RemoteServer() == DCOMCnction) {
        DtmNmActva->QryNmActva.setRemoteServer(nullptr);
        DtmNmActva->QryNmActva.OnFetchProgress = nullptr;
    }
    QSDBQbe1->SetDataset(nullptr);
    DtsFrm->setDataSet(nullptr);
}

void TFrmNmActva::buildPeriod()
{
    QWidget *area = client();
    LblFecIniN = label(area, QStringLiteral("LblFecIniN"), QStringLiteral("Fecha Inicial"), 8, 8);
    EdtFecInic = dateEdit(area, QStringLiteral("EdtFecInic"), 8, 24);
    QsFecInic = datePicker(area, QStringLiteral("QsFecInic"), PickerLeft(8), 16);
    QsFecInic->setAutoRaise(true); // flat
    Label1 = label(area, QStringLiteral("Label1"), QStringLiteral("Fecha Final"), 136, 8);
    EdtFecFina = dateEdit(area, QStringLiteral("EdtFecFina"), 136, 24);
    QsFecFina = datePicker(area, QStringLiteral("QsFecFina"), PickerLeft(136), 16);
    Label2 = label(area, QStringLiteral("Label2"), QStringLiteral("Fecha de Pago"), 264, 8);
    EdtFecPago = dateEdit(area, QStringLiteral("EdtFecPago"), 264, 24);
    QsFecPago = datePicker(area, QStringLiteral("QsFecPago"), PickerLeft(264), 16);

    QsFecInic->OnMouseDown = [this](QObject *s, Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
        QsFecInicMouseDown(s, b, m, x, y);
    };
    QsFecInic->OnClick = [this](QObject *s) { QsFecInicClick(s); };
    QsFecFina->OnMouseDown = [this](QObject *s, Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
        QsFecFinaMouseDown(s, b, m, x, y);
    };
    QsFecFina->OnClick = [this](QObject *s) { QsFecFinaClick(s); };
    QsFecPago->OnClick = [this](QObject *s) { QsFecPagoClick(s); };
}

void TFrmNmActva::buildPages()
{
    PgeProceso = new QTabWidget(client());
    PgeProceso->setObjectName(QStringLiteral("PgeProceso"));
    PgeProceso->setGeometry(8, 56, PageWidth, PageHeight);

    TbsGrdEmpl = new QWidget;
    TbsGrdEmpl->setObjectName(QStringLiteral("TbsGrdEmpl"));
    PgeProceso->addTab(TbsGrdEmpl, QStringLiteral("Empleados a Procesar"));
    LblCanReg = label(TbsGrdEmpl, QStringLiteral("LblCanReg"), CuentaInicial, 8, 8);
    DBGrid1 = new QTableView(TbsGrdEmpl);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(8, 24, GridWidth, GridHeight);
    DBGrid1->setModel(DtsFrm->model());
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setWordWrap(false);
    // Every row has the same height, so the view never measures rows it does not show: a selection
    // of any size opens at once and rows are read as they are scrolled to.
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 6);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    DBGrid1->horizontalHeader()->setResizeContentsPrecision(MeasuredRows);
    ActExportarSeleccion = new QAction(QStringLiteral("Exportar la selección a Excel o CSV..."), this);
    ActExportarSeleccion->setObjectName(QStringLiteral("ActExportarSeleccion"));
    connect(ActExportarSeleccion, &QAction::triggered, this, guarded([this] { ActExportarSeleccionClick(); }));
    DBGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);
    DBGrid1->addAction(ActExportarSeleccion);
    addAction(ActExportarSeleccion);
    connect(DtsFrm->model(), &QAbstractItemModel::modelReset, this, [this] { applyColumnWidths(); });
    connect(DtsFrm->model(), &QAbstractItemModel::layoutChanged, this, [this] { applyColumnWidths(); });
    connect(DtsFrm->model(), &QAbstractItemModel::columnsInserted, this, [this] { applyColumnWidths(); });

    TbsProgreso = new QWidget;
    TbsProgreso->setObjectName(QStringLiteral("TbsProgreso"));
    PgeProceso->addTab(TbsProgreso, QStringLiteral("Estadísticas del proceso"));
    GroupBox2 = new QGroupBox(TbsProgreso);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(16, 22, 616, 94);
    Label3 = label(GroupBox2, QStringLiteral("Label3"), QStringLiteral("Último Empleado Liquidado:"), 16, 18);
    LblNomEmpl = label(GroupBox2, QStringLiteral("LblNomEmpl"), QString(), 160, 18);
    LblNomEmpl->resize(440, std::max(13, labelHeight(LblNomEmpl->font())));
    Label4 = label(GroupBox2, QStringLiteral("Label4"), QStringLiteral("Tiempo Transcurrido:"), 16, 38);
    LblEllapsed = label(GroupBox2, QStringLiteral("LblEllapsed"), QString(), 160, 38);
    LblEllapsed->resize(200, std::max(13, labelHeight(LblEllapsed->font())));
    LblItemActual = label(GroupBox2, QStringLiteral("LblItemActual"), QStringLiteral("0 de 0"), 400, 38);
    LblItemActual->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LblItemActual->resize(200, std::max(13, labelHeight(LblItemActual->font())));
    GgePorProc = new TGauge(GroupBox2);
    GgePorProc->setObjectName(QStringLiteral("GgePorProc"));
    GgePorProc->setGeometry(16, 60, 584, 20);
    BitBtnActualizar = new QPushButton(QStringLiteral("Actualizar"), TbsProgreso);
    BitBtnActualizar->setObjectName(QStringLiteral("BitBtnActualizar"));
    BitBtnActualizar->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    BitBtnActualizar->setGeometry(273, 131, 94, 29);
    connect(BitBtnActualizar, &QPushButton::clicked, this, guarded([this] { BitBtnActualizarClick(BitBtnActualizar); }));
    // Under the group, in line with "Tiempo Transcurrido:", left of the buttons: the caption, and
    // the estimate on the line below it. The stop button beside "Actualizar".
    Label5 = label(TbsProgreso, QStringLiteral("Label5"), QStringLiteral("Tiempo restante estimado: "), 32, 121);
    LblRestante = label(TbsProgreso, QStringLiteral("LblRestante"), QString(), 32, 123 + Label5->height());
    LblRestante->resize(RemainingWidth, Label5->height());
    BitBtnDetener = new QPushButton(QStringLiteral("Detener"), TbsProgreso);
    BitBtnDetener->setObjectName(QStringLiteral("BitBtnDetener"));
    BitBtnDetener->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    BitBtnDetener->setGeometry(377, 131, 94, 29);
    BitBtnDetener->setEnabled(false);
    connect(BitBtnDetener, &QPushButton::clicked, this, guarded([this] { BitBtnDetenerClick(BitBtnDetener); }));
    m_stopRetry = new QTimer(this);
    m_stopRetry->setSingleShot(true);
    m_stopRetry->setInterval(100);
    connect(m_stopRetry, &QTimer::timeout, this, guarded([this] { pedirDetencion(); }));

    PgeProceso->setCurrentWidget(TbsGrdEmpl);
    setAnchors(PgeProceso, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
}

void TFrmNmActva::buildButtons()
{
    PnlOkCancel->setGeometry(176, 272, 311, 49);
    BitBtnAcepta->setGeometry(16, BitBtnAcepta->y(), 89, 31);
    QSDBQbe1->setGeometry(112, QSDBQbe1->y(), QSDBQbe1->width(), 31);
    QSDBQbe1->setFlat(false);
    QSDBQbe1->Tag = 1;

    btnReporte = new QPushButton(QStringLiteral("&Errores"), PnlOkCancel);
    btnReporte->setObjectName(QStringLiteral("btnReporte"));
    btnReporte->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    btnReporte->setGeometry(208, 9, 89, 31);
    btnReporte->setToolTip(QStringLiteral("Errores Ultima Liquidación"));
    btnReporte->setEnabled(false);

    // The panel keeps its distance to the bottom, so the page control never grows over it.
    setAnchors(PnlOkCancel, Qt::BottomEdge);

    // Help and cancel stay on the panel, below its visible height.
    BitBtnAyuda->move(BitBtnAyuda->x(), 57);
    BitBtnCancela->move(BitBtnCancela->x(), 57);

    connect(BitBtnAcepta, &QPushButton::clicked, this, guarded([this] { BitBtnAceptaClick(BitBtnAcepta); }));
    connect(btnReporte, &QPushButton::clicked, this, guarded([this] { btnReporteClick(btnReporte); }));
}

void TFrmNmActva::setTabOrderChain()
{
    QWidget *const order[] = {EdtFecInic,    EdtFecFina,   EdtFecPago, PgeProceso, DBGrid1,     BitBtnActualizar,
                              BitBtnDetener, BitBtnAcepta, QSDBQbe1,   btnReporte, BitBtnAyuda, BitBtnCancela};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TFrmNmActva::applyColumnWidths()
{
    // Every column but the employee's identification has the grid's design width; a column whose
    // title or rows need more takes what they need (the user may still resize it). The rows are
    // measured up to the header's precision, never the whole selection.
    const db::DataSetTableModel *model = DtsFrm->model();
    const db::TDataSet *dataSet = model->dataSet();
    if (!dataSet)
        return;
    QHeaderView *header = DBGrid1->horizontalHeader();
    const QAbstractItemView *view = DBGrid1; // where the rows' measure is public
    for (int column = 0; column < model->columnCount(); ++column) {
        const db::TField *field = dataSet->Fields().Fields(column);
        const bool identificacion = field->FieldName().compare(u"COD_EMPL", Qt::CaseInsensitive) == 0;
        const int designed = identificacion ? header->defaultSectionSize() : ColumnWidth;
        header->resizeSection(column,
                              std::max({designed, header->sectionSizeHint(column), view->sizeHintForColumn(column)}));
    }
}

TDtmGnLibre &TFrmNmActva::library() const
{
    if (!DtmGnLibre)
        throw rtl::Exception(QStringLiteral("El módulo de datos DtmGnLibre no existe."));
    return *DtmGnLibre;
}

bool TFrmNmActva::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == PgeProceso && event->type() == QEvent::Resize) {
        const QSize size = static_cast<QResizeEvent *>(event)->size();
        DBGrid1->resize(std::max(0, GridWidth + size.width() - PageWidth),
                        std::max(0, GridHeight + size.height() - PageHeight));
    } else if ((watched == EdtFecInic || watched == EdtFecFina || watched == EdtFecPago)
               && event->type() == QEvent::FocusIn) {
        m_enteredEdit = static_cast<QLineEdit *>(watched);
    } else if ((watched == EdtFecInic || watched == EdtFecFina || watched == EdtFecPago)
               && event->type() == QEvent::FocusOut) {
        // Leaving the edit for another control of the form; the window losing the focus (a message
        // box, another window, a menu) is no exit. Only the edit that was entered is left: when an
        // exit puts the focus back on its edit, the control the focus was moving to loses a focus it
        // never had, and must not validate (two invalid dates would send it back and forth forever).
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && watched == m_enteredEdit) {
            m_enteredEdit = nullptr;
            Application->RunHandler([&] {
                if (watched == EdtFecInic)
                    EdtFecInicExit(EdtFecInic);
                else if (watched == EdtFecFina)
                    EdtFecFinaExit(EdtFecFina);
                else
                    EdtFecPagoExit(EdtFecPago);
            });
        }
    } else if ((watched == EdtFecInic || watched == EdtFecFina) && event->type() == QEvent::KeyPress) {
        // Only keys that type a character reach the key filter, as on the platform; arrows, Delete
        // and the like edit as usual.
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        if (!keyEvent->text().isEmpty() && !isEditingShortcut(keyEvent)) {
            const QChar typed = keyEvent->text().at(0);
            QChar key = typed;
            Application->RunHandler([&] {
                if (watched == EdtFecInic)
                    EdtFecInicKeyPress(EdtFecInic, key);
                else
                    EdtFecFinaKeyPress(EdtFecFina, key);
            });
            if (key.isNull())
                return true;
            if (key != typed) {
                static_cast<QLineEdit *>(watched)->insert(QString(key));
                return true;
            }
        }
    }
    return TFrmFormaProcesos::eventFilter(watched, event);
}

// --- creation and company change -------------------------------------------------------------

void TFrmNmActva::FormCreate(QObject *Sender)
{
    if (!DtmNmActva)
        throw rtl::Exception(QStringLiteral("El módulo de datos DtmNmActva no existe."));
    TDtmGnLibre &gnLibre = library();

    // The selection feeds the query button and the grid.
    QSDBQbe1->SetDataset(&DtmNmActva->QryNmActva);
    DtsFrm->setDataSet(&DtmNmActva->QryNmActva);
    DtmNmActva->QryNmActva.setRemoteServer(DCOMCnction); // a form created before the data module
    DtmNmActva->QryNmActva.OnFetchProgress = lecturaDeSeleccion(LblCanReg);
    applyColumnWidths();

    // The program name the session's log rows carry.
    gStNombProg = NombrePrograma;

    // The default period: the current month, paid on its last day.
    const rtl::TDateTime hoy = rtl::Date();
    EdtFecInic->setText(rtl::DateToStr(gnLibre.PrimerDiaDelMes(hoy)));
    EdtFecFina->setText(rtl::DateToStr(gnLibre.UltimoDiaDelMes(hoy)));
    EdtFecPago->setText(rtl::DateToStr(gnLibre.UltimoDiaDelMes(hoy)));

    // Logs in, fills the company selector and runs the company change.
    TFrmFormaProcesos::FormCreate(Sender);

    // The log context and the error report's texts.
    gnLibre.gStCodUsua = gStCodiUsua;
    gnLibre.gStCodProg = gStNombProg;
    gnLibre.gStTituloRpt = TituloReporte;
    gnLibre.gStRptDefinicion = QString();
}

void TFrmNmActva::cmbEmpresaChange(QObject *Sender)
{
    TFrmFormaProcesos::cmbEmpresaChange(Sender);
    setStatisticsTabVisible(false);
    library().gSmCodigoEmpresa = static_cast<int16_t>(Application->Tag & 0xFFFF);
    clearSelection();
}

void TFrmNmActva::clearSelection()
{
    // What the screen shows is what the next run processes: another company's selection and the
    // error report of its last run (kept under the previous session) no longer apply.
    vaciarSeleccion();
    btnReporte->setEnabled(false);
}

void TFrmNmActva::vaciarSeleccion()
{
    m_periodoConsultado = {};
    if (DtmNmActva)
        DtmNmActva->QryNmActva.Close();
    LblCanReg->setText(CuentaInicial);
    LblCanReg->adjustSize();
}

void TFrmNmActva::periodoEditado()
{
    // The selection shown is the one of the period it was queried for: a date left or picked that
    // reads another date leaves nothing to run until the next query. Rewriting a date in full keeps
    // it; a text that reads no date is the exit's own error, and changes nothing here.
    // During a run the selection stays as it was run; the run's end looks again.
    if (!m_periodoConsultado.consultado || m_runWorker)
        return;
    auto same = [](const QLineEdit *edit, rtl::TDateTime queried) {
        rtl::TDateTime date = 0;
        return !rtl::TryStrToDate(edit->text(), date) || date == queried;
    };
    if (!same(EdtFecInic, m_periodoConsultado.inicial) || !same(EdtFecFina, m_periodoConsultado.fin)
        || !same(EdtFecPago, m_periodoConsultado.pago))
        vaciarSeleccion();
}

void TFrmNmActva::comprobarPeriodo(rtl::TDateTime inicial, rtl::TDateTime fin)
{
    if (fin < inicial)
        throw rtl::EConvertError(
            QStringLiteral("La fecha final (%1) es anterior a la fecha inicial (%2): corrija el periodo y pulse "
                           "Aceptar de nuevo.")
                .arg(rtl::DateToStr(fin), rtl::DateToStr(inicial)));
}

void TFrmNmActva::setStatisticsTabVisible(bool visible)
{
    PgeProceso->setTabVisible(PgeProceso->indexOf(TbsProgreso), visible);
}

// --- period entry ----------------------------------------------------------------------------

rtl::TDateTime TFrmNmActva::exitDate(QLineEdit *edit)
{
    rtl::TDateTime date = 0;
    if (!rtl::TryStrToDate(edit->text(), date)) {
        edit->setFocus(Qt::OtherFocusReason);
        throw rtl::EConvertError(QStringLiteral("Formato de fecha no válido."));
    }
    // An accepted date is shown as it was read, in full ("15/2" becomes "15/02/2027").
    const QString full = rtl::DateToStr(date);
    if (edit->text() != full)
        edit->setText(full);
    return date;
}

void TFrmNmActva::EdtFecInicExit(QObject *)
{
    // The initial date proposes a month-long period, paid at the end of its month.
    const rtl::TDateTime inicial = exitDate(EdtFecInic);
    EdtFecFina->setText(rtl::DateToStr(nextMonth(inicial) - 1));
    EdtFecPago->setText(rtl::DateToStr(library().UltimoDiaDelMes(inicial)));
    periodoEditado();
}

void TFrmNmActva::EdtFecFinaExit(QObject *)
{
    exitDate(EdtFecFina);
    periodoEditado();
}

void TFrmNmActva::EdtFecPagoExit(QObject *)
{
    exitDate(EdtFecPago);
    periodoEditado();
}

void TFrmNmActva::filterDateKey(QChar &Key)
{
    // Digits, the date separator and the editing controls (bell, backspace, tab, return).
    const char16_t code = Key.unicode();
    const bool allowed = (code >= u'0' && code <= u'9') || code == 7 || code == 8 || code == 9 || code == 13
                         || Key == rtl::FormatSettings().DateSeparator;
    if (!allowed)
        Key = QChar();
}

void TFrmNmActva::EdtFecInicKeyPress(QObject *, QChar &Key)
{
    filterDateKey(Key);
}

void TFrmNmActva::EdtFecFinaKeyPress(QObject *, QChar &Key)
{
    filterDateKey(Key);
}

namespace {

// The date text of an edit when it reads as a date, else today's.
QString dateTextOrToday(const QString &text)
{
    rtl::TDateTime date = 0;
    return rtl::DateToStr(rtl::TryStrToDate(text, date) ? date : rtl::Date());
}

} // namespace

void TFrmNmActva::QsFecInicMouseDown(QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    QsFecInic->setFecha(dateTextOrToday(EdtFecInic->text()));
}

void TFrmNmActva::QsFecInicClick(QObject *)
{
    // Written without the edit's exit: no period is derived from a picked date.
    EdtFecInic->setText(dateTextOrToday(QsFecInic->Fecha()));
    periodoEditado();
}

void TFrmNmActva::QsFecFinaMouseDown(QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    QsFecFina->setFecha(dateTextOrToday(EdtFecFina->text()));
}

void TFrmNmActva::QsFecFinaClick(QObject *)
{
    EdtFecFina->setText(dateTextOrToday(QsFecFina->Fecha()));
    periodoEditado();
}

void TFrmNmActva::QsFecPagoClick(QObject *)
{
    EdtFecPago->setText(QsFecPago->Fecha());
    periodoEditado();
}

// --- selection -------------------------------------------------------------------------------

void TFrmNmActva::QSDBQbe1SetupParametros()
{
    rtl::TDateTime inicial = 0, fin = 0, pago = 0;
    if (!rtl::TryStrToDate(EdtFecInic->text(), inicial))
        throw rtl::EConvertError(QStringLiteral("Debe establecer un valor válido de fecha inicial"));
    if (!rtl::TryStrToDate(EdtFecFina->text(), fin))
        throw rtl::EConvertError(QStringLiteral("Debe establecer un valor válido de fecha final"));
    if (!rtl::TryStrToDate(EdtFecPago->text(), pago))
        throw rtl::EConvertError(QStringLiteral("Debe establecer un valor válido de fecha de pago"));
    comprobarPeriodo(inicial, fin);
    // A run whose end was not seen is told first, now that the server may answer again.
    revisarEjecucionPendiente();

    // Assignments must have begun by the end of the month before the payment, to the millisecond.
    const rtl::TDateTime finMesAnterior = library().PrimerDiaDelMes(pago) - 1;
    const rtl::TDateTime corte = rtl::ComposeDateTime(finMesAnterior, rtl::EncodeTime(23, 59, 59, 999));

    db::TParams &params = DtmNmActva->QryNmActva.Params();
    params.ParamByName(QStringLiteral("FEC_PAGD"))->setAsDateTime(inicial);
    params.ParamByName(QStringLiteral("FEC_PAGH"))->setAsDateTime(fin);
    params.ParamByName(QStringLiteral("FEC_IPER"))->setAsDateTime(corte);
    m_periodoConsultado = {true, inicial, fin, pago};
}

// --- the selection to a spreadsheet ------------------------------------------------------------

namespace {

report::CellKind kindOf(db::TFieldType type)
{
    using db::TFieldType;
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftAutoInc:
    case TFieldType::ftShortint:
    case TFieldType::ftByte:
    case TFieldType::ftLongWord:
    case TFieldType::ftSingle: return report::CellKind::Number;
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: return report::CellKind::Date;
    default: return report::CellKind::Text;
    }
}

// Every row of an open dataset as a table: its fields' titles, its values by row, whatever row the
// grid shows.
report::Table tablaDe(const db::TDataSet &dataSet, const QString &hoja)
{
    report::Table table;
    table.sheet = hoja;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        const db::TField *field = dataSet.Fields()[i];
        table.columns.append({field->DisplayLabel(), kindOf(field->DataType())});
    }
    table.rowCount = dataSet.RecordCount();
    table.cell = [&dataSet, kinds = table.columns](int row, int column) -> QVariant {
        const rtl::Variant value = dataSet.viewValue(row, column);
        if (value.isNull() || value.isEmpty())
            return QVariant();
        if (kinds[column].kind == report::CellKind::Text)
            return value.toString();
        return value.toDouble();
    };
    return table;
}

} // namespace

void TFrmNmActva::ActExportarSeleccionClick()
{
    const QString carpeta = report::lastExportFolder();
    QDir().mkpath(carpeta);
    QString selectedFilter;
    const QString archivo = QFileDialog::getSaveFileName(
        this, QStringLiteral("Exportar la selección"), carpeta + QStringLiteral("/seleccion.xlsx"),
        QStringLiteral("Libro de Excel (*.xlsx);;Valores separados (*.csv)"), &selectedFilter,
        QFileDialog::DontConfirmOverwrite);
    if (archivo.isEmpty())
        return;
    QString conExtension = archivo;
    if (QFileInfo(archivo).suffix().isEmpty())
        conExtension += selectedFilter.contains(QStringLiteral("csv")) ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
    ExportarSeleccion(conExtension);
    // The next export dialog of the program starts where the user saved this one.
    report::setLastExportFolder(QFileInfo(conExtension).absolutePath());
}

void TFrmNmActva::ExportarSeleccion(const QString &archivo)
{
    const db::TDataSet *seleccion = DtmNmActva ? &DtmNmActva->QryNmActva : nullptr;
    if (!seleccion || !seleccion->Active())
        throw rtl::Exception(QStringLiteral("No hay selección que exportar: pulse Consultar primero."));
    const QString extension = QFileInfo(archivo).suffix().toLower();
    const report::Table tabla = tablaDe(*seleccion, QStringLiteral("Empleados a Procesar"));
    if (extension == u"xlsx")
        report::exportXlsx(tabla, archivo);
    else if (extension == u"csv")
        report::exportCsv(tabla, archivo);
    else
        throw rtl::Exception(
            QStringLiteral("No se puede exportar la selección a %1: use un archivo .xlsx o .csv.").arg(archivo));
    const QString ruta = QDir::toNativeSeparators(QFileInfo(archivo).absoluteFilePath());
    AvisoEstado(QStringLiteral("Selección exportada a %1 (%2 registros).").arg(ruta).arg(tabla.rowCount));
}
