#pragma once
// The login the host hands a process module: what the desktop product asks its user for when the
// session starts. It comes from the options, from a login file (the [Demo] section that the
// application server writes for its demo user) or from the login dialog.
//
// The password is kept only here and passed only to the module's load; describe() never shows it.

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QSpinBox;

struct Login {
    QString user;
    QString password;
    QString computer; // the application-server computer (load argument 4)
    quint16 port = 0; // with a "host:port" server: registered for the session by the host
    QString protocol = QStringLiteral("DCOM");
    QString alias = QStringLiteral("QANTOR");
    int company = 1;
    QString extra;        // the extra parameter (load argument 8)
    QString versionFecha; // "version;date" (load argument 9)

    bool complete() const { return !user.isEmpty() && !password.isEmpty(); }
    // "usuario DEMO, servidor 127.0.0.1:5050, protocolo DCOM, alias QANTOR, empresa 1": no password.
    QString describe() const;
    QString server() const; // "host:port", or the computer alone

    // "host:port" sets computer and port; anything else is a computer name. false for a port that
    // is not a number from 1 to 65535.
    bool setServer(const QString &text);
    // Reads Usuario, Clave and Empresa of [Demo]; false when the file has no such login, or when
    // others than its owner may read or change it (as ssh refuses such a key): `why` then says so.
    bool readLoginFile(const QString &path, QString *why = nullptr);
};

// Asks for the login, prefilled with what is known.
class LoginDialog : public QDialog {
    Q_OBJECT

public:
    explicit LoginDialog(const Login &login, QWidget *parent = nullptr);
    Login login() const;

private:
    void check();

    Login m_login;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QLineEdit *m_server;
    QComboBox *m_protocol;
    QLineEdit *m_alias;
    QSpinBox *m_company;
};
