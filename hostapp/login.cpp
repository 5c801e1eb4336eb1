/*
 * Fills and checks a login from a server text, an ini file or a dialog. setServer() and
 * readLoginFile() assign fields only after their checks have passed, so refused input leaves the
 * login unchanged. The dialog keeps the login it was given and tests the typed values in check();
 * login() then builds the result from the widgets and relies on that test having passed.
 */
#include "hostapp/login.h"

#include "platform/rtl/inifile.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include <sys/stat.h>

// Port 0 means that no port was given, and the computer name then stands alone.
QString Login::server() const
{
    return port ? QStringLiteral("%1:%2").arg(computer).arg(port) : computer;
}

QString Login::describe() const
{
    // An empty server text is shown as the registered one, since neither a computer nor a port was
    // named.
    return QStringLiteral("usuario %1, servidor %2, protocolo %3, alias %4, empresa %5")
        .arg(user, server().isEmpty() ? QStringLiteral("(el registrado)") : server(), protocol, alias)
        .arg(company);
}

// The last colon separates the port: "equipo:5050" gives computer "equipo" and port 5050, and
// "[::1]:5050" gives "::1" without its brackets. A bare "::1" has two colons and no bracket, so it
// is taken whole as a computer name with port 0. "equipo:70000" is refused because the value does
// not fit a port.
bool Login::setServer(const QString &text)
{
    const QString trimmed = text.trimmed();
    const qsizetype colon = trimmed.lastIndexOf(u':');
    // A bracketed IPv6 address, or any text with one colon followed by digits, carries a port.
    if (colon > 0 && (trimmed.count(u':') == 1 || trimmed.startsWith(u'['))) {
        bool ok = false;
        const uint value = trimmed.mid(colon + 1).toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            return false;
        computer = trimmed.left(colon);
        if (computer.startsWith(u'[') && computer.endsWith(u']'))
            computer = computer.mid(1, computer.size() - 2);
        port = quint16(value);
        return true;
    }
    computer = trimmed;
    // Clears a port left from an earlier server, which would otherwise be joined to the new
    // computer name.
    port = 0;
    return true;
}

bool Login::readLoginFile(const QString &path, QString *why)
{
    const auto refuse = [&](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !QFileInfo(path).isReadable())
        return refuse(QStringLiteral("el archivo %1 no existe o no se puede leer.").arg(path));
    // The mask covers every group and other permission bit. Mode 0600 passes; 0640 leaves 0040 and
    // is refused, and the message shows the mode as four octal digits.
    if (st.st_mode & 0077)
        return refuse(QStringLiteral("el archivo %1 tiene permisos %2: otros usuarios pueden leer o cambiar la clave que "
                                     "guarda. Déjelo solo para usted con «chmod 600 %1» y vuelva a intentarlo.")
                          .arg(path, QStringLiteral("%1").arg(uint(st.st_mode & 07777), 4, 8, QLatin1Char('0'))));
    const rtl::TIniFile file(path);
    const QString fileUser = file.ReadString(QStringLiteral("Demo"), QStringLiteral("Usuario"), QString());
    const QString filePassword = file.ReadString(QStringLiteral("Demo"), QStringLiteral("Clave"), QString());
    // Both values are read into locals first, so a file with a user but no password does not leave
    // a half-changed login.
    if (fileUser.isEmpty() || filePassword.isEmpty())
        return refuse(QStringLiteral("el archivo %1 no tiene un inicio de sesión [Demo] legible.").arg(path));
    user = fileUser;
    password = filePassword;
    // The current company is the default, so a file without Empresa keeps it.
    company = file.ReadInteger(QStringLiteral("Demo"), QStringLiteral("Empresa"), company);
    return true;
}

LoginDialog::LoginDialog(const Login &login, QWidget *parent) : QDialog(parent), m_login(login)
{
    setWindowTitle(QStringLiteral("Qantor HCM - Inicio de sesión"));
    auto *form = new QFormLayout(this);
    m_user = new QLineEdit(login.user);
    m_password = new QLineEdit(login.password);
    m_password->setEchoMode(QLineEdit::Password);
    m_server = new QLineEdit(login.server());
    m_server->setPlaceholderText(QStringLiteral("equipo o equipo:puerto"));
    m_protocol = new QComboBox;
    m_protocol->setEditable(true);
    m_protocol->addItems({QStringLiteral("DCOM"), QStringLiteral("NET")});
    m_protocol->setCurrentText(login.protocol);
    m_alias = new QLineEdit(login.alias);
    m_company = new QSpinBox;
    // The range has to be set before the value: a spin box starts with 0 to 99 and would cut
    // company 250 down to 99.
    m_company->setRange(0, 32767);
    m_company->setValue(login.company);
    form->addRow(QStringLiteral("&Usuario"), m_user);
    form->addRow(QStringLiteral("&Clave"), m_password);
    form->addRow(QStringLiteral("&Servidor"), m_server);
    form->addRow(QStringLiteral("&Protocolo"), m_protocol);
    form->addRow(QStringLiteral("&Alias"), m_alias);
    form->addRow(QStringLiteral("&Empresa"), m_company);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Aceptar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancelar"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginDialog::check);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // With the user already known, typing starts at the password, which is the field a repeated
    // login needs.
    if (login.user.isEmpty())
        m_user->setFocus();
    else
        m_password->setFocus();
}

void LoginDialog::check()
{
    // Tries the server text on a scratch copy. Each failed check returns without accept(), so the
    // dialog stays open with what was typed.
    Login candidate = m_login;
    if (!candidate.setServer(m_server->text())) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("El puerto del servidor no es válido."));
        return;
    }
    if (m_user->text().trimmed().isEmpty() || m_password->text().isEmpty()) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Escriba el usuario y la clave."));
        return;
    }
    accept();
}

// Starting from the login passed in keeps the fields that have no widget, such as extra and
// versionFecha. The user, protocol and alias are trimmed; the password is taken exactly as typed,
// since spaces can belong to it.
Login LoginDialog::login() const
{
    Login result = m_login;
    result.setServer(m_server->text());
    result.user = m_user->text().trimmed();
    result.password = m_password->text();
    result.protocol = m_protocol->currentText().trimmed();
    result.alias = m_alias->text().trimmed();
    result.company = m_company->value();
    return result;
}
