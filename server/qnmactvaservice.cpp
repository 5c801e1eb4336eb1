#include "server/qnmactvaservice.h"

#include "server/accounts.h"
#include "server/dbfailure.h"
#include "server/knownstatements.h"
#include "server/metrics.h"
#include "server/service_p.h"
#include "server/sqlvalues.h"

#include "platform/remote/clienttext.h"
#include "platform/remote/refusals.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"

#include <QLoggingCategory>
#include <QSqlError>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace server {

Q_LOGGING_CATEGORY(lcService, "qnmactva.server")

namespace {

// One row of the dispatch table: the spelling used in comparisons and messages, and the exact
// argument count that call() demands before a handler indexes its arguments.
struct MethodInfo {
    const char *name;
    int arguments;
};

// The methods this server knows, with the number of arguments each takes.
constexpr MethodInfo Methods[] = {
    {"ProgramLogin", 3}, {"BuscarFechaServidor", 0}, {"Progreso", 3},       {"EjecutarSQL", 3}, {"DiviPol", 3},
    {"Procesar", 3},     {"Set_Appserver", 2},       {"DetenerProceso", 3},
};

// Case does not matter, so "progreso" finds "Progreso". The result points into the constant table
// and needs no freeing; nullptr means the name is unknown.
const MethodInfo *findMethod(const QString &name)
{
    for (const MethodInfo &m : Methods)
        if (name.compare(QLatin1String(m.name), Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

// An exact comparison is enough because m->name is the table's spelling, not the client's. The
// literal passed here must therefore match the table letter for letter, or call() falls through to
// its last refusal.
bool is(const MethodInfo *m, const char *name)
{
    return std::strcmp(m->name, name) == 0;
}

// Argument `index` (0-based) of `method` as a variant array of `low`..`high` elements.
QVector<rtl::Variant> arrayArgument(const QVector<rtl::Variant> &args, int index, const char *method, int low, int high)
{
    const rtl::Variant &value = args[index];
    const int count = value.isArray() ? value.arrayCount() : -1;
    if (count < low || count > high) {
        const QString size = low == high ? QString("de %1 valores").arg(low)
                                         : QString("de %1 a %2 valores").arg(low).arg(high);
        refuse(QString("El argumento %1 de %2 debe ser un arreglo %3.").arg(index + 1).arg(method, size));
    }
    return value.arrayItems();
}

QString textOf(const rtl::Variant &value)
{
    return rtl::VarToStr(value);
}

// The company code (16-bit) and process number (32-bit) that `method` takes as its first argument.
std::pair<int, int> companyAndProcess(const QVector<rtl::Variant> &args, const char *method)
{
    const QVector<rtl::Variant> values = arrayArgument(args, 0, method, 2, 2);
    const std::optional<qint64> company = integerOf(values[0]), process = integerOf(values[1]);
    if (!company || !process || *company < INT16_MIN || *company > INT16_MAX || *process < INT32_MIN || *process > INT32_MAX)
        refuse(QString("Los valores de %1 deben ser el código de empresa y el número de proceso, enteros.")
                   .arg(QLatin1String(method)));
    return {int(*company), int(*process)};
}

} // namespace

// Does not return: it always leaves by the exception. Callers depend on this, since after a failed
// check they go straight on to dereference the optional or pointer they have just tested.
void refuse(const QString &text)
{
    throw remote::RemoteError(text);
}

// Reads a whole number from text or from a numeric variant and gives nullopt for anything else,
// leaving the range check to the caller. Fractions are rejected, not rounded: 3.5 differs from its
// floor 3 and yields nullopt, while -2.0 yields -2.
std::optional<qint64> integerOf(const rtl::Variant &value)
{
    if (value.isText()) {
        int64_t result;
        // Text is parsed directly as 64 bits, so it is not subject to the limit that applies below
        // to values passing through a double.
        if (rtl::TryStrToInt64(value.toString().trimmed(), result))
            return result;
        return std::nullopt;
    }
    if (!value.isNumeric() || value.isArray())
        return std::nullopt;
    const double number = value.toDouble();
    // The limit lies just under 2^53 (about 9.007e15), up to which a double holds each integer
    // exactly. NaN fails the first test, as it is unequal to itself, and infinity fails the
    // second.
    if (number != std::floor(number) || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return value.toInt64();
}

QNmActvaService::Caller QNmActvaService::caller(remote::Session &session, const QString &what) const
{
    if (!session.state.contains(StateSession)) {
        const QString text = QString("Sesión no iniciada: inicie sesión con ProgramLogin antes de %1.").arg(what);
        if (remote::RefusalLog::instance().note(remote::Refusal::CallBeforeLogin, session.peerAddress))
            qCInfo(lcService).noquote() << QString("Conexión %1 (%2): %3").arg(session.connectionId).arg(session.peer, text);
        refuse(text);
    }
    Caller c;
    c.db = m_database.connection();
    c.sessionId = session.state.value(StateSession).toInt();
    c.user = session.state.value(StateUser).toString();
    c.company = session.state.value(StateCompany).toInt();
    c.program = session.state.value(StateProgram).toString();
    c.peer = session.peer;
    c.address = session.peerAddress;
    return c;
}

// Checks the session's own program in the company the call names, which may differ from the
// company of the login. It returns normally only when the right exists, so it has to come before
// the data is touched.
void QNmActvaService::requireRight(const Caller &caller, int company)
{
    if (!Accounts(caller.db).hasRight(caller.user, company, caller.program))
        refuse(QString("El usuario %1 no tiene derecho al programa %2 en la empresa %3.")
                   .arg(caller.user, caller.program)
                   .arg(company));
}

// Ends the session of a connection that goes away. Without a login there is nothing to do, so a
// second call returns at once.
void QNmActvaService::closed(remote::Session &session)
{
    if (!session.state.contains(StateSession))
        return;
    const int id = session.state.value(StateSession).toInt();
    // The id is read first and the state cleared before the database is used, so a failure there
    // cannot leave the connection looking logged in.
    session.state.clear();
    try {
        Accounts(m_database.connection()).closeSession(id);
        qCInfo(lcService).noquote() << QString("Sesión %1 cerrada (%2)").arg(id).arg(session.peer);
    } catch (const rtl::Exception &e) {
        // The failure is logged and goes no further, because the caller of this method has no use
        // for an error about a connection that is ending.
        qCWarning(lcService).noquote() << QString("No se pudo cerrar la sesión %1: %2").arg(id).arg(e.message());
    }
}

rtl::Variant QNmActvaService::call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args)
{
    const MethodInfo *m = findMethod(method);
    if (!m)
        refuse(QString("El servidor no conoce el método \"%1\".").arg(remote::clientText(method)));
    const QString name = QLatin1String(m->name);
    try {
        if (is(m, "ProgramLogin")) {
            if (args.size() != m->arguments)
                refuse(
                    QString("El método %1 espera %2 argumentos y recibió %3.").arg(name).arg(m->arguments).arg(args.size()));
            const rtl::Variant result = programLogin(session, args);
            const int code = result.toInt();
            metrics().login(code == 0                ? LoginOutcome::Accepted
                            : code == LoginThrottled ? LoginOutcome::Throttled
                                                     : LoginOutcome::Refused);
            return result;
        }
        const Caller c = caller(session, "llamar a " + name);
        if (args.size() != m->arguments)
            refuse(QString("El método %1 espera %2 argumentos y recibió %3.").arg(name).arg(m->arguments).arg(args.size()));
        if (is(m, "BuscarFechaServidor"))
            return buscarFechaServidor(c, args);
        if (is(m, "Progreso"))
            return readOnce([&] { return progreso(c, args); });
        if (is(m, "EjecutarSQL"))
            return ejecutarSQL(c, args);
        if (is(m, "DiviPol"))
            return readOnce([&] { return diviPol(c, args); });
        if (is(m, "Procesar"))
            return procesar(c, args);
        if (is(m, "DetenerProceso"))
            return detenerProceso(c, args);
        // Set_Appserver belongs to the .NET edition, which forwards to a classic server like this one.
        refuse("El método Set_Appserver es del servidor .NET; este es el servidor clásico QNmActva.QNmActvaDmr, "
               "que no reenvía llamadas a otro servidor.");
    } catch (const remote::RemoteError &) {
        throw;
    } catch (const rtl::Exception &e) {
        refuse(QString("Error en %1: %2").arg(name, e.message()));
    }
}

rtl::Variant QNmActvaService::programLogin(remote::Session &session, QVector<rtl::Variant> &args)
{
    // alias, user, password, user type, company, program, client address, protocol, "N"
    const QVector<rtl::Variant> values = arrayArgument(args, 0, "ProgramLogin", 9, 9);
    // By-reference arguments travel back to the client: the password must not be among them.
    {
        QVector<rtl::Variant> echoed = values;
        echoed[2] = rtl::Variant(QString());
        args[0] = rtl::Variant::array(echoed);
    }
    const std::optional<qint64> company = integerOf(values[4]);
    if (!company || *company < INT32_MIN || *company > INT32_MAX)
        refuse("El valor 5 de ProgramLogin (código de empresa) debe ser un número entero.");
    LoginRequest request;
    request.alias = textOf(values[0]);
    request.user = textOf(values[1]);
    request.password = textOf(values[2]);
    request.userType = textOf(values[3]);
    request.company = static_cast<int>(*company);
    request.program = textOf(values[5]);
    request.clientAddress = textOf(values[6]);
    request.protocol = textOf(values[7]);

    QSqlDatabase db = m_database.connection();
    session.authenticated = false;
    const QString address = session.peerAddress.isEmpty() ? session.peer : session.peerAddress;
    const auto refused = [&](int code, const QString &text) {
        // One line per interval and address; the others are counted in its summary.
        if (remote::RefusalLog::instance().note(
                code == LoginThrottled ? remote::Refusal::LoginThrottled : remote::Refusal::LoginFailed, address))
            qCInfo(lcService).noquote() << QString("Inicio de sesión rechazado para %1 desde %2: %3")
                                               .arg(remote::clientText(request.user.trimmed()), session.peer, text);
        args[1] = rtl::Variant::array({});
        args[2] = rtl::Variant(text);
        return rtl::Variant(int32_t(code));
    };
    const bool proven = session.state.contains(StateSession)
                        && session.state.value(StateUser).toString().compare(request.user.trimmed(), Qt::CaseInsensitive)
                               == 0;
    LoginThrottle::Attempt attempt = m_throttle.begin(request.user, address, session.connectionId, proven);
    if (attempt.refusal() == LoginThrottle::Refusal::Busy)
        return refused(LoginThrottled, QString("El servidor está ocupado comprobando otros inicios de sesión: espere %1 "
                                               "segundos y vuelva a intentarlo.")
                                           .arg((attempt.waitMs() + 999) / 1000));
    if (!attempt.allowed())
        return refused(LoginThrottled, QString("Demasiados intentos fallidos de inicio de sesión: espere %1 segundos y "
                                               "vuelva a intentarlo.")
                                           .arg((attempt.waitMs() + 999) / 1000));
    LoginResult result;
    try {
        // A new login on the same connection ends the session it had.
        if (session.state.contains(StateSession)) {
            Accounts(db).closeSession(session.state.value(StateSession).toInt());
            session.state.clear();
        }
        result = Accounts(db).login(request);
    } catch (const DatabaseFailure &e) {
        // A login that waited out another session's lock is told the database is busy, as when
        // SQLite's write lock is held (the log has the driver's words already).
        if (e.kind() == DbFailureKind::LockTimeout)
            throw DatabaseFailure(DbFailureKind::Busy, e.context());
        throw;
    }
    if (result.code == LoginBadCredentials) {
        // The answer to a wrong password waits, on this connection's own thread only.
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt.failed()));
        return refused(result.code, result.text);
    }
    if (result.code != 0)
        return refused(result.code, result.text);
    attempt.succeeded();
    session.authenticated = true;
    const SessionInfo &s = result.session;
    session.state.insert(StateSession, s.sessionId);
    session.state.insert(StateUser, s.user);
    session.state.insert(StateCompany, s.company);
    session.state.insert(StateProgram, s.program);
    qCInfo(lcService).noquote() << QString("Sesión %1 abierta: usuario %2, empresa %3, programa %4, desde %5")
                                       .arg(s.sessionId)
                                       .arg(s.user)
                                       .arg(s.company)
                                       .arg(s.program, session.peer);
    args[1] = rtl::Variant::array({
        rtl::Variant(int32_t(s.sessionId)),
        rtl::Variant(s.user),
        rtl::Variant(s.userName),
        rtl::Variant(s.userType),
        rtl::Variant(int32_t(s.company)),
        rtl::Variant(s.companyName),
        rtl::Variant(s.program),
        rtl::Variant::date(rtl::Now()),
    });
    args[2] = rtl::Variant(QString());
    return rtl::Variant(int32_t(0));
}

// Gives the clock of this process without asking the database, and leaves the arguments alone.
rtl::Variant QNmActvaService::buscarFechaServidor(const Caller &, QVector<rtl::Variant> &)
{
    return rtl::Variant::date(rtl::Now());
}

rtl::Variant QNmActvaService::progreso(const Caller &c, QVector<rtl::Variant> &args)
{
    const auto [company, process] = companyAndProcess(args, "Progreso");
    requireRight(c, company);
    QSqlDatabase db = c.db;
    const auto read = [&] {
        return execute(db,
                       "SELECT NRO_REGI, COD_EMPL, NOM_EMPL, TOT_REGI, IND_ESTA FROM GN_RGPRO WHERE COD_EMPR = ?"
                       " AND RMT_IPRO = ? AND UPPER(COD_USUA) = UPPER(?) AND UPPER(COD_PROG) = UPPER(?)",
                       {company, process, c.user, c.program}, "Error al leer el registro del proceso");
    };
    QSqlQuery query = read();
    bool found = query.next();
    // A run "under way" that no server runs any more is ended before it is reported.
    const RunKey key(company, process, c.program);
    if (found && query.value(4).toString() == QLatin1String("P") && !m_runs.underWay(key)) {
        query.finish();
        endOrphanedRuns(db, m_database.config(), &m_runs, key);
        query = read();
        found = query.next();
    }
    int32_t done = 0, total = 0;
    double employee = 0;
    QString name, state;
    if (found) {
        done = query.value(0).toInt();
        employee = query.value(1).toDouble();
        name = query.value(2).toString();
        total = query.value(3).toInt();
        state = query.value(4).toString();
    }
    // Index 2 is the count of records processed; the rest tells the last employee, the total and
    // the record's state ('P' under way; 'T' ended, 'E' failed, 'D' stopped by the user, 'I'
    // interrupted; empty without a record).
    args[1] = rtl::Variant::array({rtl::Variant(int32_t(company)), rtl::Variant(int32_t(process)), rtl::Variant(done),
                                   rtl::Variant(employee), rtl::Variant(name), rtl::Variant(total), rtl::Variant(state)});
    args[2] = rtl::Variant(QString());
    return rtl::Variant(int32_t(0));
}

namespace {

// Pairs a text the client may send with the statement executed in its place.
struct Cleanup {
    QString (*text)();
    const char *statement; // the server's own form, values by position
};

const Cleanup Cleanups[] = {
    {deleteLogDetailText, "DELETE FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ? AND UPPER(LTRIM(RTRIM(COD_USUA))) = "
                          "UPPER(LTRIM(RTRIM(?))) AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(?)))"},
    {deleteLogHeaderText, "DELETE FROM GN_LOGPR WHERE COD_EMPR = ? AND RMT_LOGP = ? AND UPPER(LTRIM(RTRIM(COD_USUA))) = "
                          "UPPER(LTRIM(RTRIM(?))) AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(?)))"},
    {deleteProcessRecordText, "DELETE FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ? AND UPPER(COD_USUA) = UPPER(?) AND "
                              "UPPER(COD_PROG) = UPPER(?)"},
};

} // namespace

rtl::Variant QNmActvaService::ejecutarSQL(const Caller &c, QVector<rtl::Variant> &args)
{
    const QVector<rtl::Variant> request = arrayArgument(args, 0, "EjecutarSQL", 1, 64);
    args[1] = rtl::Variant::array({});
    const auto failed = [&](const QString &text) {
        args[2] = rtl::Variant(text);
        return rtl::Variant(int32_t(1));
    };

    const QString sql = request[0].isText() ? normalizeSql(request[0].toString()) : QString();
    const Cleanup *cleanup = nullptr;
    for (const Cleanup &candidate : Cleanups)
        if (sql == normalizeSql(candidate.text()))
            cleanup = &candidate;
    if (!cleanup)
        return failed("Sentencia no permitida: el servidor solo ejecuta la limpieza del log de errores y del "
                      "registro del proceso.");
    if (request.size() != 5)
        return failed(QString("La sentencia lleva 4 valores y la solicitud trae %1.").arg(request.size() - 1));
    const std::optional<qint64> company = integerOf(request[1]), number = integerOf(request[2]);
    if (!company || *company < INT16_MIN || *company > INT16_MAX)
        return failed("El valor 1 de la sentencia debe ser un código de empresa entero de 16 bits.");
    if (!number || *number < INT32_MIN || *number > INT32_MAX)
        return failed("El valor 2 de la sentencia debe ser un número entero de 32 bits.");
    if (!request[3].isText() || !request[4].isText())
        return failed("Los valores 3 y 4 de la sentencia deben ser el usuario y el programa.");
    const QString user = request[3].toString(), program = request[4].toString();
    if (user.trimmed().compare(c.user, Qt::CaseInsensitive) != 0)
        return failed(QString("El usuario %1 solo puede borrar sus propios registros.").arg(c.user));
    // The rows deleted are those of the program the statement names: the session's user must have
    // the right to that program in that company.
    if (!Accounts(c.db).hasRight(c.user, int(*company), program.trimmed()))
        return failed(QString("El usuario %1 no tiene derecho al programa %2 en la empresa %3.")
                          .arg(c.user, program.trimmed().compare(c.program, Qt::CaseInsensitive) == 0
                                           ? c.program
                                           : remote::clientText(program.trimmed()))
                          .arg(*company));

    QSqlDatabase db = c.db;
    const QString statement = QString::fromLatin1(cleanup->statement);
    QSqlQuery query(db);
    try {
        query = execute(db, statement, {int(*company), int(*number), c.user, program.trimmed()}, "Error en EjecutarSQL");
    } catch (const DatabaseFailure &e) {
        return failed(e.message());
    }
    args[1] = rtl::Variant::array({rtl::Variant(int32_t(query.numRowsAffected()))});
    args[2] = rtl::Variant(QString());
    return rtl::Variant(int32_t(0));
}

// Turns a path of one to four codes into names. The levels are looked up independently, so an
// unknown department gives "NO EXISTE" in its place and the lower levels are still queried.
rtl::Variant QNmActvaService::diviPol(const Caller &c, QVector<rtl::Variant> &args)
{
    // country, department, municipality, locality: as many names come back as codes go in
    const QVector<rtl::Variant> codes = arrayArgument(args, 0, "DiviPol", 1, 4);
    args[1] = rtl::Variant::array({});
    int code[4] = {0, 0, 0, 0};
    // All codes are checked before the first query, so a bad one yields code 1 and an empty array,
    // never a partial list.
    for (int i = 0; i < codes.size(); ++i) {
        const std::optional<qint64> value = integerOf(codes[i]);
        if (!value || *value < INT16_MIN || *value > INT16_MAX) {
            args[2] = rtl::Variant(QString("El valor %1 de DiviPol debe ser un código entero.").arg(i + 1));
            return rtl::Variant(int32_t(1));
        }
        code[i] = int(*value);
    }
    QSqlDatabase db = c.db;
    const QString context = "Error al consultar la división política";
    const QString missing = "NO EXISTE";
    // Reads the first column of the first row; no row gives the fixed text, so an unknown code is
    // an answer and not an error.
    const auto lookup = [&](const QString &sql, const QVariantList &values) {
        QSqlQuery query = execute(db, sql, values, context);
        return query.next() ? query.value(0).toString() : missing;
    };
    // The same rules as the library's local lookups: code 0 never names a country, department or
    // municipality; locality 0 names nothing and gives an empty text.
    QVector<rtl::Variant> names;
    names << rtl::Variant(lookup("SELECT nom_pais FROM gn_paise WHERE cod_pais = ? AND cod_pais > 0", {code[0]}));
    // Departments share the table with municipalities and are the rows with cod_mpio = 0. Only the
    // first row is read, so the ordering makes the one with the lowest locality win.
    if (codes.size() > 1)
        names << rtl::Variant(lookup("SELECT nom_mpio FROM gn_divip WHERE cod_pais = ? AND cod_dpto = ? AND cod_mpio = 0"
                                     " AND cod_dpto > 0 ORDER BY cod_loca",
                                     {code[0], code[1]}));
    // The municipality's own row is the one with locality 0; without that condition one of its
    // localities could be returned instead.
    if (codes.size() > 2)
        names << rtl::Variant(lookup("SELECT nom_mpio FROM gn_divip WHERE cod_pais = ? AND cod_dpto = ? AND cod_mpio = ?"
                                     " AND cod_loca = 0 AND cod_mpio > 0",
                                     {code[0], code[1], code[2]}));
    if (codes.size() > 3)
        names << rtl::Variant(code[3] == 0 ? QString()
                                           : lookup("SELECT nom_mpio FROM gn_divip WHERE cod_pais = ? AND cod_dpto = ?"
                                                    " AND cod_mpio = ? AND cod_loca = ? AND cod_loca > 0",
                                                    {code[0], code[1], code[2], code[3]}));
    args[1] = rtl::Variant::array(names);
    args[2] = rtl::Variant(QString());
    return rtl::Variant(int32_t(0));
}

// Each run copies the pace when it starts, so a new value affects later runs and not those under
// way. There is no lock here, so set it before calls are being served.
void QNmActvaService::setPace(const LiquidationPace &pace)
{
    m_pace = pace;
}

int QNmActvaService::endInterruptedRuns()
{
    QSqlDatabase db = m_database.connection();
    return endOrphanedRuns(db, m_database.config(), &m_runs);
}

rtl::Variant QNmActvaService::procesar(const Caller &c, QVector<rtl::Variant> &args)
{
    // command text of the selection, initial date, final date, session id (the run's number),
    // payment date, company
    const QVector<rtl::Variant> values = arrayArgument(args, 0, "Procesar", 6, 6);
    // The client's text is only recognised, never run: the server runs its own selection.
    if (!values[0].isText() || normalizeSql(values[0].toString()) != normalizeSql(selectionCommandText()))
        refuse("El valor 1 de Procesar no es la selección de encargos del proceso: el servidor solo liquida esa "
               "selección.");
    const auto date = [&](int index, const char *what) {
        const rtl::Variant &v = values[index];
        // A date-time, or its number of days; the years 1 to 9999.
        if (v.isArray() || (v.type() != rtl::varDate && !v.isNumeric()) || !(v.toDouble() >= -693593.0)
            || !(v.toDouble() < 2958466.0))
            refuse(QString("El valor %1 de Procesar (%2) debe ser una fecha.").arg(index + 1).arg(QLatin1String(what)));
        return std::floor(v.toDouble());
    };
    const rtl::TDateTime from = date(1, "fecha inicial"), to = date(2, "fecha final");
    const std::optional<qint64> process = integerOf(values[3]);
    if (!process || *process < INT32_MIN || *process > INT32_MAX)
        refuse("El valor 4 de Procesar (número de sesión) debe ser un número entero de 32 bits.");
    const rtl::TDateTime payment = date(4, "fecha de pago");
    const std::optional<qint64> company = integerOf(values[5]);
    if (!company || *company < INT16_MIN || *company > INT16_MAX)
        refuse("El valor 6 de Procesar (código de empresa) debe ser un número entero de 16 bits.");
    if (to < from)
        refuse(QString("La fecha final (%1) es anterior a la fecha inicial (%2).").arg(displayDate(to), displayDate(from)));
    // Commercial day counts are 16-bit values.
    if (to - from > 30000)
        refuse("El periodo de liquidación es demasiado largo: no puede pasar de 30000 días.");
    requireRight(c, int(*company));

    LiquidationRequest request;
    request.company = int(*company);
    request.process = int(*process);
    request.user = c.user;
    request.program = c.program;
    request.from = from;
    request.to = to;
    request.payment = payment;
    LiquidationPace pace = m_pace;
    pace.stop = &m_stopping;
    // Claimed in this server's registry and by its key's lock for every server on the database; a
    // run of the same key under way is refused before anything is written.
    const LiquidationOutcome out = liquidate(m_database, m_runs, request, pace);
    if (out.taken)
        refuse(runUnderWayText(request));
    qCInfo(lcService).noquote() << QString(
                                       "Liquidación %1 de la empresa %2 (%3): %4 de %5 encargos, %6 tiquetes, %7 errores")
                                       .arg(request.process)
                                       .arg(request.company)
                                       .arg(c.user)
                                       .arg(out.processed)
                                       .arg(out.total)
                                       .arg(out.vouchers)
                                       .arg(out.failed);
    if (out.interrupted)
        refuse(QString("El servidor se detuvo durante la liquidación: se procesaron %1 de %2 encargos. Ejecute de "
                       "nuevo el periodo.")
                   .arg(out.processed)
                   .arg(out.total));
    // The out array: processed, vouchers written, failed, total value of the vouchers.
    args[1] = rtl::Variant::array({rtl::Variant(int32_t(out.processed)), rtl::Variant(int32_t(out.vouchers)),
                                   rtl::Variant(int32_t(out.failed)), rtl::Variant(out.amount)});
    // A run the user stopped ends with errors: its log says where it stopped.
    if (out.stopped) {
        args[2] = rtl::Variant(stoppedEntry(out.processed, out.total));
        return rtl::Variant(int32_t(out.failed + 1));
    }
    args[2] = rtl::Variant(out.failed == 0 ? QString()
                                           : QString("%1 de %2 encargos no se pudieron liquidar; el detalle está en el "
                                                     "log de errores.")
                                                 .arg(out.failed)
                                                 .arg(out.total));
    return rtl::Variant(int32_t(out.failed));
}

// Returns the reason for refusing a stop, or an empty text when it is allowed. It does not throw
// for a refusal, so detenerProceso can log it and answer with a code.
QString QNmActvaService::stopRefusal(const Caller &c, const QString &runUser, int company, int process)
{
    // Only the run's own user, from the session the run belongs to or one in the run's company.
    if (runUser.trimmed().compare(c.user, Qt::CaseInsensitive) != 0)
        return QString("La liquidación número %1 de la empresa %2 la inició otro usuario: solo quien la inició puede "
                       "detenerla.")
            .arg(process)
            .arg(company);
    // A run's number is the id of the session that started it. Session 12 of company 1 may thus
    // stop run 12 in company 2, but session 13 of company 1 may not, while one logged in to
    // company 2 may.
    if (c.sessionId != process && c.company != company)
        return QString("La liquidación número %1 es de la empresa %2 y esta sesión es de la empresa %3: inicie sesión "
                       "en la empresa %2 para detenerla.")
            .arg(process)
            .arg(company)
            .arg(c.company);
    if (!Accounts(c.db).hasRight(c.user, company, c.program))
        return QString("El usuario %1 no tiene derecho al programa %2 en la empresa %3.")
            .arg(c.user, c.program)
            .arg(company);
    return {};
}

rtl::Variant QNmActvaService::detenerProceso(const Caller &c, QVector<rtl::Variant> &args)
{
    // company, process number: the same two values as Progreso
    const auto [company, process] = companyAndProcess(args, "DetenerProceso");
    args[1] = rtl::Variant::array({});
    // 1: not allowed; 2: no such run under way (not started yet, or over).
    const auto answer = [&](int code, const QString &text) {
        if (code == 0)
            qCInfo(lcService).noquote() << QString("Detención de la liquidación %1 de la empresa %2 pedida por %3 "
                                                   "(sesión %4)")
                                               .arg(process)
                                               .arg(company)
                                               .arg(c.user)
                                               .arg(c.sessionId);
        else if (remote::RefusalLog::instance().note(remote::Refusal::StopRefused, c.address))
            qCInfo(lcService).noquote() << QString("Detención de la liquidación %1 de la empresa %2 rechazada (%3): %4")
                                               .arg(process)
                                               .arg(company)
                                               .arg(c.user, text);
        args[2] = rtl::Variant(text);
        return rtl::Variant(int32_t(code));
    };
    const RunKey key(company, process, c.program);

    // A run of this server: its flag, read before every contract.
    if (const std::optional<QString> localUser = m_runs.localUser(key, c.user)) {
        const QString refusal = stopRefusal(c, *localUser, company, process);
        if (!refusal.isEmpty())
            return answer(1, refusal);
        if (m_runs.stop(key, *localUser))
            return answer(0, QString());
        // It has just ended: its record says so.
    }

    // A run of another server sharing the database: the mark in its record, of this program, the
    // caller's own first.
    const QString none = QString("No hay una liquidación número %1 en curso en la empresa %2: no hay nada que detener.")
                             .arg(process)
                             .arg(company);
    QSqlDatabase db = c.db;
    // A record whose run's server is gone has nothing to stop: it is ended first.
    endOrphanedRuns(db, m_database.config(), &m_runs, key);
    QSqlQuery query = execute(db,
                              "SELECT COD_USUA, COD_PROG, IND_ESTA FROM GN_RGPRO WHERE COD_EMPR = ? AND RMT_IPRO = ?"
                              " AND UPPER(COD_PROG) = UPPER(?) ORDER BY CASE WHEN UPPER(COD_USUA) = UPPER(?) THEN 0"
                              " ELSE 1 END",
                              {company, process, c.program, c.user}, "Error al leer el registro del proceso");
    if (!query.next())
        return answer(2, none);
    const QString user = query.value(0).toString(), program = query.value(1).toString();
    const QString state = query.value(2).toString();
    query.finish();
    const QString refusal = stopRefusal(c, user, company, process);
    if (!refusal.isEmpty())
        return answer(1, refusal);
    const QString ended =
        QString("La liquidación número %1 de la empresa %2 ya terminó: no hay nada que detener.").arg(process).arg(company);
    if (state != QLatin1String("P"))
        return answer(2, ended);
    // One statement, so that a run ending at this moment either sees the request or has ended.
    QSqlQuery mark = execute(db,
                             "UPDATE GN_RGPRO SET IND_DETE = 'S', ACT_HORA = ? WHERE COD_EMPR = ? AND RMT_IPRO = ?"
                             " AND COD_USUA = ? AND COD_PROG = ? AND IND_ESTA = 'P'",
                             {sqlDateText(rtl::Now()), company, process, user, program},
                             "Error al registrar la detención del proceso");
    if (mark.numRowsAffected() != 1)
        return answer(2, ended);
    return answer(0, QString());
}

} // namespace server
