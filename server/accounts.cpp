#include "server/accounts.h"

#include "server/passwords.h"
#include "server/sqlvalues.h"

#include "platform/rtl/exception.h"

namespace server {

namespace {

const QString Context = "Error de base de datos en las cuentas de usuario";

QString now()
{
    return sqlDateText(rtl::Now());
}

} // namespace

void Accounts::addCompany(int code, const QString &name, const QString &nit, const QByteArray &logo, const QString &author)
{
    execute(m_db,
            "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, BMP_REPO, ACT_USUA, ACT_HORA, ACT_ESTA)"
            " VALUES (?, ?, ?, ?, ?, ?, 'A')",
            {code, name, nit, logo.isNull() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(logo), author, now()},
            Context);
}

void Accounts::addProgram(const QString &code, const QString &name, const QString &author)
{
    execute(m_db, "INSERT INTO GN_PROGR (COD_PROG, NOM_PROG, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, 'A')",
            {code, name, author, now()}, Context);
}

void Accounts::addUser(const QString &code, const QString &name, const QString &type, const QString &password,
                       const QString &author)
{
    execute(m_db,
            "INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, TIP_USUA, CLA_USUA, IND_ACTI, ACT_USUA, ACT_HORA, ACT_ESTA)"
            " VALUES (?, ?, ?, ?, 'S', ?, ?, 'A')",
            {code.trimmed().toUpper(), name, type, QString::fromLatin1(passwords::hash(password)), author, now()}, Context);
}

void Accounts::setPassword(const QString &code, const QString &password, const QString &author)
{
    execute(m_db, "UPDATE GN_USUAR SET CLA_USUA = ?, ACT_USUA = ?, ACT_HORA = ? WHERE UPPER(COD_USUA) = UPPER(?)",
            {QString::fromLatin1(passwords::hash(password)), author, now(), code.trimmed()}, Context);
}

void Accounts::setActive(const QString &code, bool active, const QString &author)
{
    execute(m_db, "UPDATE GN_USUAR SET IND_ACTI = ?, ACT_USUA = ?, ACT_HORA = ? WHERE UPPER(COD_USUA) = UPPER(?)",
            {active ? "S" : "N", author, now(), code.trimmed()}, Context);
}

void Accounts::grant(const QString &user, int company, const QString &program, const QString &author)
{
    // The codes are copied from the user and program rows, so the right holds their stored
    // spelling. If either row is missing the SELECT yields nothing and no right is inserted. The
    // values follow the order of the question marks, which puts the company first.
    execute(m_db,
            "INSERT INTO GN_DEREC (COD_USUA, COD_EMPR, COD_PROG, ACT_USUA, ACT_HORA, ACT_ESTA)"
            " SELECT U.COD_USUA, ?, P.COD_PROG, ?, ?, 'A' FROM GN_USUAR U, GN_PROGR P"
            " WHERE UPPER(U.COD_USUA) = UPPER(?) AND UPPER(P.COD_PROG) = UPPER(?)",
            {company, author, now(), user.trimmed(), program.trimmed()}, Context);
}

bool Accounts::userExists(const QString &code)
{
    QSqlQuery query = execute(m_db, "SELECT 1 FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(?)", {code.trimmed()}, Context);
    return query.next();
}

bool Accounts::checkPassword(const QString &code, const QString &password)
{
    QSqlQuery query = execute(m_db, "SELECT CLA_USUA FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(?)", {code.trimmed()},
                              Context);
    return query.next() && passwords::verify(query.value(0).toString().toLatin1(), password);
}

bool Accounts::hasRight(const QString &user, int company, const QString &program)
{
    QSqlQuery query = execute(m_db,
                              "SELECT 1 FROM GN_DEREC WHERE UPPER(COD_USUA) = UPPER(?) AND COD_EMPR = ?"
                              " AND UPPER(COD_PROG) = UPPER(?)",
                              {user.trimmed(), company, program.trimmed()}, Context);
    return query.next();
}

LoginResult Accounts::login(const LoginRequest &request)
{
    LoginResult result;
    const auto refuse = [&](int code, const QString &text) {
        result.code = code;
        result.text = text;
        return result;
    };

    QString hashText, active;
    {
        QSqlQuery user = execute(m_db,
                                 "SELECT COD_USUA, NOM_USUA, TIP_USUA, CLA_USUA, IND_ACTI FROM GN_USUAR"
                                 " WHERE UPPER(COD_USUA) = UPPER(?)",
                                 {request.user.trimmed()}, Context);
        if (user.next()) {
            result.session.user = user.value(0).toString();
            result.session.userName = user.value(1).toString();
            result.session.userType = user.value(2).toString();
            hashText = user.value(3).toString();
            active = user.value(4).toString();
        }
    }
    // The same answer for an unknown user and a wrong password, after the same work.
    if (hashText.isEmpty()) {
        passwords::verifyNothing(request.password);
        return refuse(LoginBadCredentials, "Usuario o clave incorrectos.");
    }
    if (!passwords::verify(hashText.toLatin1(), request.password))
        return refuse(LoginBadCredentials, "Usuario o clave incorrectos.");
    if (active != "S")
        return refuse(LoginUserInactive, QString("El usuario %1 está inactivo.").arg(result.session.user));
    {
        QSqlQuery company = execute(m_db, "SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = ?", {request.company}, Context);
        if (!company.next())
            return refuse(LoginUnknownCompany, QString("La empresa %1 no existe.").arg(request.company));
        result.session.companyName = company.value(0).toString();
    }
    {
        QSqlQuery program = execute(m_db, "SELECT COD_PROG FROM GN_PROGR WHERE UPPER(COD_PROG) = UPPER(?)",
                                    {request.program.trimmed()}, Context);
        if (!program.next())
            return refuse(LoginUnknownProgram, QString("El programa %1 no está registrado.").arg(request.program.trimmed()));
        result.session.program = program.value(0).toString();
    }
    result.session.company = request.company;
    if (!hasRight(result.session.user, request.company, result.session.program))
        return refuse(LoginNoRight, QString("El usuario %1 no tiene derecho al programa %2 en la empresa %3.")
                                        .arg(result.session.user, result.session.program)
                                        .arg(request.company));

    result.session.sessionId = openSession(result.session, request);
    return result;
}

int Accounts::openSession(const SessionInfo &session, const LoginRequest &request)
{
    // The number and its row in one transaction: the counter's row stays locked until the commit.
    Transaction transaction(m_db, Context);
    const int id = nextSessionId();
    execute(m_db,
            "INSERT INTO GN_SESIO (RMT_SESI, COD_USUA, COD_EMPR, COD_PROG, TIP_USUA, DIR_IPCL, TXT_PROT, TXT_ALIA,"
            " FEC_INIC, FEC_FINA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, 'A')",
            {id, session.user, request.company, session.program, request.userType.left(20), request.clientAddress.left(64),
             request.protocol.left(20), request.alias.left(60), now(), session.user, now()},
            Context);
    transaction.commit();
    return id;
}

int Accounts::nextSessionId()
{
    // The UPDATE takes the counter row's write lock first, so two servers on one database never
    // hand out the same number.
    execute(m_db, "UPDATE GN_CORMT SET RMT_MAXI = RMT_MAXI + 1 WHERE COD_EMPR = 0 AND NOM_TABL = 'GN_SESIO'", {}, Context);
    QSqlQuery query = execute(m_db, "SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 0 AND NOM_TABL = 'GN_SESIO'", {},
                              Context);
    if (!query.next())
        throw rtl::EDatabaseError(Context + ": falta el contador de sesiones en GN_CORMT");
    return query.value(0).toInt();
}

void Accounts::closeSession(int sessionId)
{
    // The test for NULL keeps the first end time when a session is closed twice.
    execute(m_db, "UPDATE GN_SESIO SET FEC_FINA = ?, ACT_HORA = ? WHERE RMT_SESI = ? AND FEC_FINA IS NULL",
            {now(), now(), sessionId}, Context);
}

} // namespace server
