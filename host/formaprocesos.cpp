#include "host/formaprocesos.h"

#include "host/application.h"
#include "host/datasource.h"
#include "host/elidedlabel.h"
#include "host/qsdbqbe.h"
#include "host/sclientdataset.h"
#include "host/sdcomconnection.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkInterface>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Compared exactly, case included: any other value of gStProtocolo takes the forwarding route in
// configureConnection().
const QString ProtocoloClasico = QStringLiteral("DCOM");
const QString ProveedorEmpresas = QStringLiteral("DtsPGnEmpre");

// The address the server sees for this client: the loopback one for a server on this computer,
// otherwise the first address of an interface that is up and not the loopback.
QString clientAddress(const QString &serverHost)
{
    // Only a literal address parses here. A host name gives a null address, which is not loopback,
    // so it goes on to the interface search unless it is "localhost".
    const QHostAddress server(serverHost);
    if (serverHost.isEmpty() || serverHost.compare(u"localhost", Qt::CaseInsensitive) == 0 || server.isLoopback())
        return QStringLiteral("127.0.0.1");
    // IPv6 addresses are passed over; a computer with no other IPv4 address reports the loopback
    // one.
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    return QStringLiteral("127.0.0.1");
}

QPushButton *panelButton(QWidget *panel, const QString &text, QStyle::StandardPixmap icon, int left)
{
    auto *button = new QPushButton(text, panel);
    button->setIcon(panel->style()->standardIcon(icon));
    button->setGeometry(left, 9, 89, 31);
    return button;
}

} // namespace

TFrmFormaProcesos::TFrmFormaProcesos(QWidget *parent)
    : QWidget(parent), DCOMCnction(new SDCOMConnection(this)), DtsFrm(new TDataSource(this)), QryGnEmpre(new SClientDataSet)
{
    QryGnEmpre->setName(QStringLiteral("QryGnEmpre"));
    QryGnEmpre->setProviderName(ProveedorEmpresas);
    QryGnEmpre->setRemoteServer(DCOMCnction);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PnlTitulo = new QFrame(this);
    PnlTitulo->setObjectName(QStringLiteral("PnlTitulo"));
    PnlTitulo->setFrameShape(QFrame::StyledPanel);
    PnlTitulo->setFixedHeight(TitleHeight);
    auto *titleLayout = new QHBoxLayout(PnlTitulo);
    titleLayout->setContentsMargins(8, 2, 8, 2);
    // The title shrinks before the company selector does: cut with "…", whole in its tool tip.
    LblTitulo = new ElidedLabel(PnlTitulo);
    LblTitulo->setObjectName(QStringLiteral("LblTitulo"));
    QFont bold = LblTitulo->font();
    bold.setBold(true);
    LblTitulo->setFont(bold);
    LblEmpresa = new QLabel(QStringLiteral("Empresa"), PnlTitulo);
    cmbEmpresa = new QComboBox(PnlTitulo);
    cmbEmpresa->setObjectName(QStringLiteral("cmbEmpresa"));
    cmbEmpresa->setMinimumWidth(220);
    LblEmpresa->setBuddy(cmbEmpresa);
    titleLayout->addWidget(LblTitulo, 1);
    titleLayout->addWidget(LblEmpresa);
    titleLayout->addWidget(cmbEmpresa);
    layout->addWidget(PnlTitulo);

    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setFrameShape(QFrame::NoFrame);
    ScrollBox->setWidgetResizable(true);
    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("ScrollBoxClient"));
    ScrollBox->setWidget(area);
    area->installEventFilter(this);
    layout->addWidget(ScrollBox, 1);

    PnlOkCancel = new QFrame(area);
    PnlOkCancel->setObjectName(QStringLiteral("PnlOkCancel"));
    PnlOkCancel->setFrameShape(QFrame::StyledPanel);
    PnlOkCancel->setGeometry(8, 8, 400, 49);
    BitBtnAcepta = panelButton(PnlOkCancel, QStringLiteral("&Aceptar"), QStyle::SP_DialogOkButton, 16);
    BitBtnAcepta->setObjectName(QStringLiteral("BitBtnAcepta"));
    QSDBQbe1 = new TQSDBQbe(PnlOkCancel);
    QSDBQbe1->setObjectName(QStringLiteral("QSDBQbe1"));
    QSDBQbe1->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    QSDBQbe1->setGeometry(112, 9, 89, 31);
    BitBtnAyuda = panelButton(PnlOkCancel, QStringLiteral("A&yuda"), QStyle::SP_DialogHelpButton, 208);
    BitBtnAyuda->setObjectName(QStringLiteral("BitBtnAyuda"));
    BitBtnCancela = panelButton(PnlOkCancel, QStringLiteral("&Cancelar"), QStyle::SP_DialogCancelButton, 304);
    BitBtnCancela->setObjectName(QStringLiteral("BitBtnCancela"));

    connect(cmbEmpresa, &QComboBox::currentIndexChanged, this, guarded([this] { cmbEmpresaChange(cmbEmpresa); }));
    connect(BitBtnAyuda, &QPushButton::clicked, this, guarded([this] { showHelp(); }));
    connect(BitBtnCancela, &QPushButton::clicked, this, [this] { emit closeRequested(); });
}

TFrmFormaProcesos::~TFrmFormaProcesos()
{
    delete QryGnEmpre; // before the connection it names
}

QWidget *TFrmFormaProcesos::client() const
{
    return ScrollBox->widget();
}

QString TFrmFormaProcesos::Titulo() const
{
    return LblTitulo->text();
}

void TFrmFormaProcesos::setTitulo(const QString &titulo)
{
    LblTitulo->setText(titulo);
    setWindowTitle(titulo);
}

int TFrmFormaProcesos::Mensaje(const QString &text, unsigned flags, const QString &details) const
{
    return Application->MessageBox(text, Titulo(), flags, details);
}

void TFrmFormaProcesos::AvisoEstado(const QString &text)
{
    emit statusMessage(text);
}

void TFrmFormaProcesos::CambiarTamano(int ancho, int alto)
{
    resize(ancho, alto);
}

void TFrmFormaProcesos::CambiarAltura(int alto)
{
    resize(width(), alto);
}

// The height includes the title bar, so the client area gets what remains. Its minimum size makes
// a smaller window scroll instead of squeezing the controls. Call this before setAnchors(), which
// measures against the client size of that moment.
void TFrmFormaProcesos::setClientSize(int width, int height)
{
    resize(width, height);
    const QSize area(width, std::max(0, height - TitleHeight));
    client()->setMinimumSize(area);
    client()->resize(area);
}

void TFrmFormaProcesos::setAnchors(QWidget *control, Qt::Edges edges)
{
    // Stores the distances from the control to the right and bottom edges. QRect::right() is left
    // + width - 1, hence the extra 1: a control at 400, 100 wide, in an area of 600 has right()
    // 499 and a distance of 100.
    const QSize area = client()->size();
    const QRect g = control->geometry();
    // Anchoring a control again replaces its entry, so no control is laid out twice.
    for (Anchor &anchor : m_anchors)
        if (anchor.control == control) {
            anchor = {control, edges, area.width() - g.right() - 1, area.height() - g.bottom() - 1};
            return;
        }
    m_anchors.append({control, edges, area.width() - g.right() - 1, area.height() - g.bottom() - 1});
}

void TFrmFormaProcesos::layoutAnchors()
{
    const QSize area = client()->size();
    // A control freed since it was anchored leaves a null guard behind; it is dropped here rather
    // than from its destroyed signal, which also fires while this form's own children are freed.
    m_anchors.removeIf([](const Anchor &a) { return a.control.isNull(); });
    for (const Anchor &anchor : std::as_const(m_anchors)) {
        QRect g = anchor.control->geometry();
        // With a stored distance of 100 and an area grown from 600 to 700, a control at 400, 100
        // wide, moves to 500 when only the right edge is anchored, and widens to 200 when both
        // are. Without the right edge its horizontal geometry stays. The vertical case works
        // alike, and a stretched size stops at 0.
        if (anchor.edges & Qt::RightEdge) {
            if (anchor.edges & Qt::LeftEdge)
                g.setWidth(std::max(0, area.width() - anchor.right - g.left()));
            else
                g.moveLeft(area.width() - anchor.right - g.width());
        }
        if (anchor.edges & Qt::BottomEdge) {
            if (anchor.edges & Qt::TopEdge)
                g.setHeight(std::max(0, area.height() - anchor.bottom - g.top()));
            else
                g.moveTop(area.height() - anchor.bottom - g.height());
        }
        anchor.control->setGeometry(g);
    }
}

bool TFrmFormaProcesos::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ScrollBox->widget() && event->type() == QEvent::Resize)
        layoutAnchors();
    // The event is only observed: it still reaches the client area unless the base class filters
    // it.
    return QWidget::eventFilter(watched, event);
}

// CreateForm calls this once the global reference is set. A failure here makes it clear the
// reference, free the form and pass the exception on.
void TFrmFormaProcesos::AfterConstruction()
{
    FormCreate(this);
}

HWND TFrmFormaProcesos::Handle()
{
    // Asking for the handle creates the native window when there is none yet.
    return TApplication::HandleOf(this);
}

// Each step needs the one before: login uses the open connection, and loadCompanies() selects the
// company the login returned. The last call is made by hand because loadCompanies() blocks the
// selector's signals.
void TFrmFormaProcesos::FormCreate(QObject *)
{
    configureConnection();
    login(rtl::StrToInt(gStParEmp));
    loadCompanies();
    cmbEmpresaChange(cmbEmpresa);
}

void TFrmFormaProcesos::cmbEmpresaChange(QObject *)
{
    if (cmbEmpresa->currentIndex() < 0) { // no company to choose: the session's one stands
        Application->Tag = m_sessionCompany;
        return;
    }
    const int company = cmbEmpresa->currentData().toInt();
    if (!m_loggedIn || company != m_sessionCompany) {
        try {
            login(company);
        } catch (...) {
            // The selector goes back to the company the session still belongs to.
            const QSignalBlocker blocker(cmbEmpresa);
            cmbEmpresa->setCurrentIndex(cmbEmpresa->findData(m_sessionCompany));
            throw;
        }
    }
    Application->Tag = company;
    gStCodiEmpr = rtl::IntToStr(company);
    if (QryGnEmpre->Active())
        QryGnEmpre->Locate(QStringLiteral("COD_EMPR"), rtl::Variant(int32_t(company)));
    emit companyChanged(company);
}

void TFrmFormaProcesos::configureConnection()
{
    DCOMCnction->Close();
    DCOMCnction->setComputerName(gStParSrv);
    DCOMCnction->setServerGUID(gStServerGUID);
    DCOMCnction->setServerName(gStServerName);
    // Blanked for both protocols, so values from an earlier .NET configuration do not remain when
    // the classic one is used.
    DCOMCnction->setSServerGUID(QString());
    DCOMCnction->setSServerName(QString());
    DCOMCnction->setPublicKeyToken(QString());
    const bool clasico = gStProtocolo == ProtocoloClasico;
    if (!clasico) {
        // The .NET edition runs on this computer and forwards to the server named by the session.
        DCOMCnction->setComputerName(QString());
        DCOMCnction->setServerGUID(gStServerGUIDNet);
        DCOMCnction->setServerName(gStServerNameNet);
        DCOMCnction->setSServerGUID(gStServerGUIDNet);
        DCOMCnction->setSServerName(gStServerNameNet);
        DCOMCnction->setPublicKeyToken(gStPublicKeyToken);
    }
    DCOMCnction->Open();
    if (!clasico) {
        // By reference on the server side: copies, so the session globals stay as the host set them.
        QString protocolo = gStProtocolo;
        QString servidor = gStParSrv;
        // Sent before login(), which FormCreate runs next, so the local server already knows the
        // protocol and the server name.
        DCOMCnction->AppServer().Call(QStringLiteral("Set_Appserver"), protocolo, servidor);
    }
}

void TFrmFormaProcesos::login(int company)
{
    // The first login uses the start parameters. Later ones use the user code the server returned
    // and the password that was last accepted.
    const QString user = m_loggedIn ? gStCodiUsua : gStParUsu;
    const QString password = m_loggedIn ? gStPassUsua : gStParPas;
    const QString address = clientAddress(DCOMCnction->connection().endpoint().host);
    rtl::Variant datos = rtl::Variant::arrayOf({
        rtl::Variant::oleStr(gStAliasCnx),
        rtl::Variant::oleStr(user),
        rtl::Variant::oleStr(password),
        rtl::Variant::oleStr(gStTipoUsuario),
        rtl::Variant(int32_t(company)),
        rtl::Variant::oleStr(gStNombProg),
        rtl::Variant::oleStr(address),
        rtl::Variant::oleStr(gStProtocolo),
        rtl::Variant::oleStr(QStringLiteral("N")),
    });
    // Copied before the call, which receives datos itself and may write to it; KeepSession needs
    // the values as they were sent.
    const rtl::Variant valores = datos;
    rtl::Variant salida = rtl::Variant::array({});
    QString error;
    const int32_t result = DCOMCnction->AppServer().Call(QStringLiteral("ProgramLogin"), datos, salida, error).toInt();
    // Nothing of the session is stored until the result and the shape of the reply have been
    // checked, so after a refused login the previous user, company and login flag still stand. The
    // catch in cmbEmpresaChange relies on that.
    if (result != 0)
        throw rtl::Exception(QStringLiteral("Error al iniciar sesión: ") + error);
    // The session: id, user code as stored, user name, user type, company, company name, program.
    if (!salida.isArray() || salida.arrayCount() < 5)
        throw rtl::Exception(QStringLiteral("Error al iniciar sesión: el servidor no devolvió los datos de la sesión."));
    // Positions 0, 1, 3 and 4 are read, which is why five elements are enough; the user name at 2
    // is not kept.
    gInSessionID = salida[0].toInt();
    gStCodiUsua = rtl::VarToStr(salida[1]);
    gStPassUsua = password;
    gStTipoUsuario = rtl::VarToStr(salida[3]);
    gStCodiEmpr = rtl::IntToStr(salida[4].toInt());
    gStDirIP = address;
    // The company comes from the server's reply, not from the argument.
    m_sessionCompany = salida[4].toInt();
    m_loggedIn = true;
    // A server that comes back after a failure has forgotten the session: the connection logs in
    // again with these values on the next action.
    SessionLogin session;
    session.datos = valores;
    session.setAppserver = gStProtocolo != ProtocoloClasico;
    session.protocolo = gStProtocolo;
    session.servidor = gStParSrv;
    DCOMCnction->KeepSession(session);
}

void TFrmFormaProcesos::loadCompanies()
{
    QryGnEmpre->Close();
    QryGnEmpre->Open();
    // Clearing and filling the selector changes its index, and each change would otherwise start a
    // login.
    const QSignalBlocker blocker(cmbEmpresa);
    cmbEmpresa->clear();
    for (QryGnEmpre->First(); !QryGnEmpre->Eof(); QryGnEmpre->Next()) {
        const int code = QryGnEmpre->FieldByName(QStringLiteral("COD_EMPR"))->AsInteger();
        const QString name = QryGnEmpre->FieldByName(QStringLiteral("NOM_EMPR"))->AsString();
        // The code is also stored as item data, which findData() and cmbEmpresaChange read; the
        // label is only for display.
        cmbEmpresa->addItem(QStringLiteral("%1 - %2").arg(code).arg(name), code);
    }
    const int index = cmbEmpresa->findData(m_sessionCompany);
    // When the session's company is not listed the first one is selected, and FormCreate's next
    // call logs in to it. With an empty list the index stays at -1 and the session's company
    // stands.
    cmbEmpresa->setCurrentIndex(index >= 0 ? index : 0);
}

void TFrmFormaProcesos::showHelp()
{
    Mensaje(Titulo() + u'\r' + QStringLiteral("Programa: ") + gStNombProg
                + (gStVersionCliente.isEmpty() ? QString() : u'\r' + QStringLiteral("Versión: ") + gStVersionCliente),
            MB_OK | MB_ICONINFORMATION);
}
