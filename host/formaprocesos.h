#pragma once
// TFrmFormaProcesos: the base of every process form the host shows in its task area.
//
//   +-----------------------------------------------------------------------------------+
//   | LblTitulo (the process title)                          Empresa [cmbEmpresa     v] |  PnlTitulo
//   +-----------------------------------------------------------------------------------+
//   | ScrollBox: the process form's own controls, placed at fixed positions inside      |
//   | ScrollBox->widget() (client()), and the button panel PnlOkCancel:                 |
//   |     [BitBtnAcepta] [QSDBQbe1] [BitBtnAyuda] [BitBtnCancela]                       |
//   +-----------------------------------------------------------------------------------+
//
// Creation (FormCreate, run by the application's create-form service once the object exists):
//  1. DCOMCnction is pointed at the application server of the session: the classic edition
//     (gStServerGUID, gStServerName) on gStParSrv when gStProtocolo is exactly "DCOM", otherwise
//     the .NET edition on this computer (gStServerGUIDNet, gStServerNameNet, gStPublicKeyToken),
//     which is then told the protocol and server computer through Set_Appserver.
//  2. The session logs in once through "ProgramLogin" with gStAliasCnx, the user (gStParUsu), the
//     password (gStParPas), gStTipoUsuario, the company (gStParEmp, a decimal integer), gStNombProg,
//     this client's address, gStProtocolo and "N". A refusal raises "Error al iniciar sesión: "
//     followed by the server's text. Afterwards gStCodiUsua (as the server stores it), gStPassUsua,
//     gStCodiEmpr, gStTipoUsuario, gStDirIP and gInSessionID hold the session. DCOMCnction keeps
//     the login and re-establishes the session when the server has lost it (SDCOMConnection).
//  3. The company dataset QryGnEmpre opens on the companies provider "DtsPGnEmpre" (the companies
//     the user may run the program for) and fills cmbEmpresa ("código - nombre"); the session's
//     company is selected and cmbEmpresaChange runs once.
//
// Company change (cmbEmpresaChange, also run when the user picks another company): Application->Tag
// and gStCodiEmpr take the selected company code, QryGnEmpre is positioned on its row, and when it
// differs from the session's company the session logs in again for it (a new gInSessionID).
//
// A process form derives from this class, builds its controls in its constructor and overrides
// FormCreate and cmbEmpresaChange, calling the base ones from its own. Handlers bound to the
// widgets here run inside the application's guard; FormCreate is not guarded, so a failure reaches
// whoever created the form (the module's load).
//
// Message boxes of a process are captioned with Titulo(): see Mensaje().

#include "host/hostexport.h"
#include "host/session.h"

#include <QString>
#include <QVector>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class SClientDataSet;
class SDCOMConnection;
class TDataSource;
class TQSDBQbe;

class QANTOR_HOST_EXPORT TFrmFormaProcesos : public QWidget {
    Q_OBJECT
public:
    explicit TFrmFormaProcesos(QWidget *parent = nullptr);
    ~TFrmFormaProcesos() override;

    // --- inherited components
    SDCOMConnection *DCOMCnction;
    TDataSource *DtsFrm;
    SClientDataSet *QryGnEmpre; // the company dataset, positioned on the selected company
    QFrame *PnlTitulo;
    QLabel *LblTitulo;
    QLabel *LblEmpresa;
    QComboBox *cmbEmpresa;
    QScrollArea *ScrollBox;
    QFrame *PnlOkCancel;
    QPushButton *BitBtnAcepta;
    TQSDBQbe *QSDBQbe1;
    QPushButton *BitBtnAyuda;
    QPushButton *BitBtnCancela;

    // The widget inside the scroll box that the process form's controls are placed on.
    QWidget *client() const;

    // The process title: the title label, the window title and the caption of the module's boxes.
    QString Titulo() const;
    void setTitulo(const QString &titulo);

    // Shows a box captioned with the title, with the flags' buttons and icon (MB_ICONINFORMATION
    // for notices, MB_ICONSTOP for failures); returns the button pressed.
    int Mensaje(const QString &text, unsigned flags, const QString &details = QString()) const;

    // A short notice for the host's status bar ("Reporte guardado en ..."): the host shows it.
    void AvisoEstado(const QString &text);

    // Resizing by the host: width and height, or the height alone.
    virtual void CambiarTamano(int ancho, int alto);
    virtual void CambiarAltura(int alto);

    // Height of the title panel above the scroll box.
    static constexpr int TitleHeight = 33;
    // The form's client area at design time: the form takes this size and the scroll box's client
    // the rest below the title panel, which is also the least it shows before scrolling.
    void setClientSize(int width, int height);

    // Keeps `control`'s distances to the client's edges named in `edges` as the client resizes:
    // with Left and Right it stretches, with Right alone it moves (the platform's anchors). The
    // distances are taken from the client's size at the call, so set the client size first.
    void setAnchors(QWidget *control, Qt::Edges edges);

    // --- creation and company change
    virtual void FormCreate(QObject *Sender);
    virtual void cmbEmpresaChange(QObject *Sender);

    // Run by the application's create-form service once the object is complete: FormCreate(this).
    void AfterConstruction();

    // The host's window handle of this form (the native window is created when needed).
    HWND Handle();

signals:
    // The user pressed the cancel button: the host closes the task (and unloads the module).
    void closeRequested();
    // The selected company changed (the session logged in again for it): the host's status bar
    // follows it.
    void companyChanged(int company);
    // A notice for the host's status bar (AvisoEstado).
    void statusMessage(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Anchor {
        QPointer<QWidget> control;
        Qt::Edges edges;
        int right;  // distance to the client's right edge at design time
        int bottom; // distance to the client's bottom edge at design time
    };
    void configureConnection();
    void login(int company);
    void loadCompanies();
    void layoutAnchors();
    void showHelp();

    int m_sessionCompany = 0;
    bool m_loggedIn = false;
    QVector<Anchor> m_anchors;
};
