#pragma once
// Users, companies, programs, rights and sessions: who may log in, to which company and program,
// and the sessions ProgramLogin opens. User and program codes are matched without regard to case.

#include "server/database.h"

#include "platform/rtl/datetime.h"

#include <QByteArray>
#include <QString>

namespace server {

struct LoginRequest {
    QString alias;
    QString user;
    QString password;
    QString userType;
    int company = 0;
    QString program;
    QString clientAddress;
    QString protocol;
};

struct SessionInfo {
    int sessionId = 0;
    QString user; // as stored
    QString userName;
    QString userType;
    int company = 0;
    QString companyName;
    QString program; // as stored in GN_PROGR
};

// Outcome of a login: code 0 and the session, or a non-zero code and the reason in Spanish.
struct LoginResult {
    int code = 0;
    QString text;
    SessionInfo session;
};

// Result codes of ProgramLogin besides 0.
enum LoginCode {
    LoginBadCredentials = 1,
    LoginUserInactive = 2,
    LoginUnknownCompany = 3,
    LoginUnknownProgram = 4,
    LoginNoRight = 5,
    LoginThrottled = 6, // too many wrong passwords for the name or from the address: wait
};

class Accounts {
public:
    explicit Accounts(QSqlDatabase db) : m_db(std::move(db)) {}

    // Administration, used by the demo data and by tests. `author` fills ACT_USUA.
    void addCompany(int code, const QString &name, const QString &nit, const QByteArray &logo,
                    const QString &author = "QNMACTVA");
    void addProgram(const QString &code, const QString &name, const QString &author = "QNMACTVA");
    void addUser(const QString &code, const QString &name, const QString &type, const QString &password,
                 const QString &author = "QNMACTVA");
    void setPassword(const QString &code, const QString &password, const QString &author = "QNMACTVA");
    void setActive(const QString &code, bool active, const QString &author = "QNMACTVA");
    void grant(const QString &user, int company, const QString &program, const QString &author = "QNMACTVA");
    bool userExists(const QString &code);
    bool checkPassword(const QString &code, const QString &password);

    // Checks the password and the right to (company, program); on success opens a session.
    LoginResult login(const LoginRequest &request);
    // Opens a session for a login already checked (user, program as catalogued; company and the
    // client's texts from the request) and returns its number, which no other server on the same
    // database hands out.
    int openSession(const SessionInfo &session, const LoginRequest &request);
    // Marks a session ended (FEC_FINA); unknown ids are ignored.
    void closeSession(int sessionId);
    // True when the user may run the program for the company.
    bool hasRight(const QString &user, int company, const QString &program);

private:
    int nextSessionId();
    QSqlDatabase m_db;
};

} // namespace server
