// The log context: starting a log (with a full context or on the one present) and ending it.
#include "UGnLibre/log/gnlibrelog.h"

#include "UGnLibre/log/gnlibrelog_p.h"
#include "platform/sql/connection.h"

#include <QCoreApplication>

using gnlibre::detail::trimBlanks;

namespace {

// Size is 0 for the types that carry no length of their own, such as integers, dates and memos.
db::FieldDef campo(const QString &name, db::TFieldType type, int size, bool required)
{
    db::FieldDef def;
    def.name = name;
    def.type = type;
    def.size = size;
    def.required = required;
    return def;
}

} // namespace

// Prepares the queries and dataset definitions without opening any of them. No connection is
// assigned here either.
TGnLibreLog::TGnLibreLog()
{
    QryGnProgr.setName(QStringLiteral("QryGnProgr"));
    // Both sides go through UPPER, so the code is found in any case and the row returns the
    // catalogue's own spelling.
    QryGnProgr.setSQL({QStringLiteral("SELECT COD_PROG"), QStringLiteral("FROM GN_PROGR"),
                       QStringLiteral("WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)")});
    QryGnProgr.Params().ParamByName(QStringLiteral("PSTCODPROG"))->setDataType(db::TFieldType::ftString);
    RegisterDirectQuery(&QryGnProgr);

    CdsRptErrores.setName(QStringLiteral("CdsRptErrores"));
    // The column must be defined before crearCdsRptErrores calls CreateDataSet, which builds the
    // dataset from these definitions.
    CdsRptErrores.FieldDefs().Add(QStringLiteral("TXT_ERRO"), db::TFieldType::ftString, 1024);
    CdsRptErrorAux.setName(QStringLiteral("CdsRptErrorAux"));

    QryGnDloge.setName(QStringLiteral("QryGnDloge"));
    QryGnDloge.setProviderName(QStringLiteral("DtsPGnDloge"));
    QryGnDloge.AddField(campo(QStringLiteral("COD_EMPR"), db::TFieldType::ftSmallint, 0, true));
    QryGnDloge.AddField(campo(QStringLiteral("RMT_LOGP"), db::TFieldType::ftInteger, 0, true));
    QryGnDloge.AddField(campo(QStringLiteral("COD_USUA"), db::TFieldType::ftFixedChar, 8, true));
    QryGnDloge.AddField(campo(QStringLiteral("COD_PROG"), db::TFieldType::ftFixedChar, 8, true));
    QryGnDloge.AddField(campo(QStringLiteral("FEC_PROC"), db::TFieldType::ftDateTime, 0, true));
    QryGnDloge.AddField(campo(QStringLiteral("RMT_ERRO"), db::TFieldType::ftInteger, 0, true));
    QryGnDloge.AddField(campo(QStringLiteral("TXT_ERRO"), db::TFieldType::ftMemo, 0, false));
    QryGnDloge.Params().CreateParam(db::TFieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"), db::ptInput);
    QryGnDloge.Params().CreateParam(db::TFieldType::ftInteger, QStringLiteral("PIN_RMT_LOGP"), db::ptInput);
    QryGnDloge.Params().CreateParam(db::TFieldType::ftString, QStringLiteral("PST_COD_PROG"), db::ptInput);
}

TGnLibreLog::~TGnLibreLog() = default;

// Adds a query to those InicLog moves to the caller's connection. Null and repeated queries are
// ignored; a registered one must stay alive for as long as InicLog may run.
void TGnLibreLog::RegisterDirectQuery(sql::TADQuery *query)
{
    if (query && !m_directQueries.contains(query))
        m_directQueries.append(query);
}

// Leaves the error dataset open and empty. It is created only while inactive, so later logs reuse
// it and just lose the previous rows.
void TGnLibreLog::crearCdsRptErrores()
{
    if (!CdsRptErrores.Active())
        CdsRptErrores.CreateDataSet();
    CdsRptErrores.EmptyDataSet();
}

QString TGnLibreLog::nombreEjecutable() const
{
    // "C:\Apps\Nomina.EXE" gives "Nomina". With no separator both searches return -1, so the copy
    // starts at 0 and keeps the whole text.
    QString path = ExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath() : ExecutablePath;
    // The name without its folder, whichever separator the path uses.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    QString name = path.mid(slash + 1);
    return name.remove(QStringLiteral(".exe"), Qt::CaseInsensitive);
}

// Starts a log with a full context. The order matters: the queries need the caller's connection
// before QryGnProgr opens, and the program code needs its fallback before it is looked up. If a
// step throws, the values assigned so far remain, while date, session and thread keep their
// earlier ones.
void TGnLibreLog::InicLog(const QString &pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID,
                          sql::TADConnection *pDataBase, const QString &pStCodUsua, rtl::TDate pDtFecProc,
                          const QString & /*pStSqlQbe: the caller's filter; the log keeps nothing of it*/,
                          int32_t pInThreadID)
{
    try {
        // A user code already present stays for every later log.
        if (trimBlanks(gStCodUsua).isEmpty())
            gStCodUsua = pStCodUsua;
        // The program and company of the log; no error yet.
        gStCodProg = pStNomProg;
        gSmCodigoEmpresa = pSmCodigoEmpresa;
        gBoIndErro = false;
        // An empty error report.
        crearCdsRptErrores();
        // The direct queries run on the caller's database.
        for (sql::TADQuery *query : std::as_const(m_directQueries))
            query->setConnection(pDataBase);
        // Without a program name, the executable's.
        if (trimBlanks(gStCodProg).isEmpty())
            gStCodProg = nombreEjecutable();
        // The catalogue's spelling; a program it does not hold leaves the code empty.
        QryGnProgr.Close();
        QryGnProgr.Params().ParamByName(QStringLiteral("PSTCODPROG"))->setAsString(gStCodProg);
        QryGnProgr.Open();
        gStCodProg = trimBlanks(QryGnProgr.FieldByName(QStringLiteral("COD_PROG"))->AsString());
        // The process date, the session and the thread the log rows carry.
        gDtFecProc = pDtFecProc;
        gInRmtLogP = pInSessionID;
        gInRmtThrd = pInThreadID;
    } catch (...) {
        // Closes the lookup on the failure path too, before the original exception continues to
        // the caller.
        QryGnProgr.Close();
        throw;
    }
    // 8.
    QryGnProgr.Close();
}

// Restarts the error state only: user, program, company and connections stay as the last full
// InicLog left them.
void TGnLibreLog::InicLog()
{
    gBoIndErro = false;
    crearCdsRptErrores();
}

// Only reports the current time as the end; the error flag, the error rows and the context remain
// available afterwards.
void TGnLibreLog::CerrarLog(rtl::TDateTime /*pDtHorInic: not consulted*/, rtl::TDateTime &pDtHorFina)
{
    pDtHorFina = rtl::Now();
}
