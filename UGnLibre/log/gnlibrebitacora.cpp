#include "UGnLibre/log/gnlibrebitacora.h"

#include "UGnLibre/log/gnlibrelog.h"
#include "platform/db/clientdataset.h"
#include "platform/db/params.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/formatters.h"
#include "platform/sql/connection.h"
#include "platform/sql/query.h"
#include "platform/sql/sqlnames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// The runtime's Trim: every character up to U+0020 goes at both ends.
QString trimBlanks(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

// The rule InicLog applies to a blank program code: the executable's name without its folder and
// without any ".exe".
QString nombreEjecutable(const TGnLibreLog &log)
{
    const QString path = log.ExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath() : log.ExecutablePath;
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1).remove(u".exe"_s, Qt::CaseInsensitive);
}

const QString kInsertBandera =
    u"INSERT INTO GN_DLOGF(ACT_USUA, ACT_HORA, ACT_ESTA,                      COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG,"
    "                      FEC_PROC, RMT_FLAG, TXT_FLAG )               VALUES(:PSTACT_USUA, :PDTACT_HORA,"
    "                      :PSTACT_ESTA, :PSMCOD_EMPR,                      :PINRMT_LOGP,"
    "                                    :PSTCOD_USUA, :PSTCOD_PROG,                      :PDTFEC_PROC, :PINRMT_FLAG,"
    "                      :PSTTXT_FLAG ) "_s;
const QString kLeerContador =
    u" SELECT RMT_MAXI  FROM GN_CORMT  WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) "_s;
const QString kInsertContador = u" INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), :P_RMT_MAXI) "_s;
const QString kActualizarContador =
    u" UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI  WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) "_s;

// The numbering's hold on one counter, for as long as the number is not final. Alone on the
// connection it is a transaction of its own, committed when the number is written; inside a
// transaction of the caller's it is a savepoint of that transaction: the lock then lasts until the
// caller ends it (a number the caller rolls back was never handed out), and a failure of the
// numbering undoes only the numbering's own statements. Rolled back unless committed.
//
// On PostgreSQL the hold is on the counter alone (company, table), so numbering one counter never
// waits for another, nor for the server's own session numbering: a transaction-level advisory lock
// keyed by the company and the table's name (which also covers a counter row not inserted yet),
// and the counter row's own lock (what the server's session counter takes when it raises its row).
class NumeracionExclusiva {
public:
    NumeracionExclusiva(sql::TADConnection &db, int16_t empresa, const QString &tabla)
        : m_db(db), m_propia(!db.InTransaction())
    {
        if (m_propia)
            m_db.StartTransaction(); // SQLite: BEGIN IMMEDIATE, the write lock from the start
        else
            m_db.Savepoint(kPunto);
        m_abierta = true;
        try {
            bloquear(empresa, tabla);
        } catch (const rtl::Exception &) {
            deshacer(); // a lock that timed out or failed leaves nothing open behind it
            throw;
        }
    }
    ~NumeracionExclusiva() { deshacer(); }
    NumeracionExclusiva(const NumeracionExclusiva &) = delete;
    NumeracionExclusiva &operator=(const NumeracionExclusiva &) = delete;

    void commit()
    {
        if (m_propia)
            m_db.Commit();
        else
            m_db.ReleaseSavepoint(kPunto);
        m_abierta = false;
    }

private:
    void bloquear(int16_t empresa, const QString &tabla)
    {
        const QString driver = m_db.driverId();
        if (driver == u"SQLITE") {
            // Inside the caller's (possibly deferred) transaction: a write statement takes the
            // database's write lock before the counter is read, so the read-compute-write cannot
            // interleave with another connection's.
            if (!m_propia)
                m_db.ExecSQL(u"UPDATE GN_CORMT SET RMT_MAXI = RMT_MAXI WHERE 1 = 0"_s);
        } else if (driver == u"ORA") {
            m_db.ExecSQL(u"LOCK TABLE GN_CORMT IN EXCLUSIVE MODE"_s);
        } else if (driver == u"MSSQL") {
            m_db.ExecSQL(u"SELECT COUNT(*) FROM GN_CORMT WITH (TABLOCKX, HOLDLOCK)"_s);
        } else if (driver == u"PG") {
            db::TParams clave;
            clave.CreateParam(db::TFieldType::ftInteger, u"P_COD_EMPR"_s, db::ptInput)->setAsInteger(empresa);
            clave.CreateParam(db::TFieldType::ftString, u"P_NOM_TABL"_s, db::ptInput)->setAsString(tabla);
            m_db.ExecSQL(u"SELECT pg_advisory_xact_lock(:P_COD_EMPR, hashtext(UPPER(:P_NOM_TABL)))"_s, clave);
            m_db.ExecSQL(u"SELECT 1 FROM GN_CORMT WHERE (COD_EMPR = :P_COD_EMPR) AND"
                         " (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) FOR UPDATE"_s,
                         clave);
        } else {
            // Any other product: a lock that conflicts with itself and with every write, so a
            // missing counter row cannot be inserted twice either.
            m_db.ExecSQL(u"LOCK TABLE GN_CORMT IN SHARE ROW EXCLUSIVE MODE"_s);
        }
    }

    void deshacer()
    {
        if (!m_abierta)
            return;
        m_abierta = false;
        try {
            if (m_propia) {
                m_db.Rollback();
            } else {
                m_db.RollbackToSavepoint(kPunto);
                m_db.ReleaseSavepoint(kPunto);
            }
        } catch (const rtl::Exception &) {
            // The failure that brought us here is the one the caller must see.
        }
    }

    static inline const QString kPunto = u"GNLIBRE_RMT"_s;
    sql::TADConnection &m_db;
    const bool m_propia;
    bool m_abierta = false;
};

} // namespace

TGnLibreBitacora::TGnLibreBitacora()
{
    QryInsGnDloge.setName(u"QryInsGnDloge"_s);
    QryInsGnDloge.setSQL({u"SELECT *"_s, u"FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}"_s, u"WHERE COD_EMPR = :PSM_COD_EMPR"_s,
                          u"  AND RMT_LOGP = :PIN_RMT_LOGP"_s,
                          u"  AND UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(RTRIM(LTRIM(:PST_COD_USUA)))"_s,
                          u"  AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(RTRIM(LTRIM(:PST_COD_PROG)))"_s,
                          u"  AND RMT_THRD = :PIN_RMT_THRD"_s});
    const struct {
        const char16_t *name;
        db::TFieldType type;
    } params[] = {{u"PSM_COD_EMPR", db::TFieldType::ftSmallint},
                  {u"PIN_RMT_LOGP", db::TFieldType::ftInteger},
                  {u"PST_COD_USUA", db::TFieldType::ftString},
                  {u"PST_COD_PROG", db::TFieldType::ftString},
                  {u"PIN_RMT_THRD", db::TFieldType::ftInteger}};
    for (const auto &p : params) {
        db::TParam *param = QryInsGnDloge.Params().ParamByName(QString::fromUtf16(p.name));
        param->setDataType(p.type);
        param->setParamType(db::ptInput);
    }
}

TGnLibreBitacora::~TGnLibreBitacora() = default;

// ---------------------------------------------------------------------------------------------
// Flags

void TGnLibreBitacora::InicBanderas(const QString &pStArchivoBanderas, sql::TADConnection *pDataBase,
                                    const QString &pStCodUsua, rtl::TDate pDtFecProc)
{
    TGnLibreLog &log = bitacoraLog();
    // The folder, then the file there (the caller may still reopen it in another mode).
    QDir().mkpath(QFileInfo(pStArchivoBanderas).absolutePath());
    if (gBoBanderasAbierto && gTxArcBand.IsOpen())
        gTxArcBand.CloseFile();
    gBoBanderasAbierto = false;
    gTxArcBand.AssignFile(pStArchivoBanderas);
    if (QFileInfo::exists(pStArchivoBanderas))
        gTxArcBand.Append();
    else
        gTxArcBand.Rewrite();
    gBoBanderasAbierto = true;
    // The log's direct queries run on the caller's database.
    for (sql::TADQuery *query : log.DirectQueries())
        query->setConnection(pDataBase);
    // The flags' own query, on the log's connection.
    gQrTemporalB = std::make_unique<sql::TADQuery>();
    gQrTemporalB->setName(u"gQrTemporalB"_s);
    gQrTemporalB->setConnection(&bitacoraConexion());
    // The program and user the flags carry, unless the log names them already, and the process date.
    if (log.gStCodProg.isEmpty())
        log.gStCodProg = nombreEjecutable(log);
    if (log.gStCodUsua.isEmpty())
        log.gStCodUsua = pStCodUsua;
    log.gDtFecProc = pDtFecProc;
    // Where each flag's sequence number comes from: this company's RMT_FLAG of GN_DLOGF.
    gDataIB = rtl::VarArrayOf(
        {rtl::Variant(log.gSmCodigoEmpresa), rtl::Variant(u"GN_DLOGF"_s), rtl::Variant(u"RMT_FLAG"_s)});
}

void TGnLibreBitacora::GenerarBandera(const QString &pStMenBand)
{
    if (!gQrTemporalB)
        throw rtl::Exception(u"Las banderas no se han iniciado"_s);
    // The file first: nothing reaches the database after a failed write.
    gTxArcBand.Writeln(pStMenBand);
    const TGnLibreLog &log = bitacoraLog();
    sql::TADQuery &q = *gQrTemporalB;
    q.Close();
    q.setSQL({});
    q.setSQL({kInsertBandera});
    db::TParams &p = q.Params();
    p.ParamByName(u"PSTACT_USUA"_s)->setAsString(log.gStCodUsua);
    p.ParamByName(u"PDTACT_HORA"_s)->setAsDateTime(rtl::Now());
    p.ParamByName(u"PSTACT_ESTA"_s)->setAsString(u"A"_s);
    p.ParamByName(u"PSMCOD_EMPR"_s)->setAsSmallInt(log.gSmCodigoEmpresa);
    p.ParamByName(u"PINRMT_LOGP"_s)->setAsInteger(log.gInRmtLogP);
    p.ParamByName(u"PSTCOD_USUA"_s)->setAsString(log.gStCodUsua);
    p.ParamByName(u"PSTCOD_PROG"_s)->setAsString(log.gStCodProg);
    p.ParamByName(u"PDTFEC_PROC"_s)->setAsDateTime(log.gDtFecProc);
    p.ParamByName(u"PINRMT_FLAG"_s)->setAsInteger(GenerarRMT(gDataIB));
    p.ParamByName(u"PSTTXT_FLAG"_s)->setAsString(pStMenBand);
    q.ExecSQL();
}

void TGnLibreBitacora::CerrarBanderas(rtl::TDateTime /*pDtHorInic*/, rtl::TDateTime /*pDtHorFina*/)
{
    const bool abierto = gBoBanderasAbierto;
    gBoBanderasAbierto = false;
    gQrTemporalB.reset();
    if (abierto)
        gTxArcBand.CloseFile();
}

// ---------------------------------------------------------------------------------------------
// Sequence numbers

int32_t TGnLibreBitacora::GenerarRMT(const rtl::Variant &pDataIn)
{
    // The company, table and column; the names go into the text, so they must be identifiers.
    const int16_t empresa = static_cast<int16_t>(pDataIn[0].toInt());
    const QString tabla = pDataIn[1].toString();
    const QString columna = pDataIn[2].toString();
    if (!sql::IsIdentifier(tabla))
        throw rtl::EDatabaseError(u"Nombre de tabla no válido: '%1'"_s.arg(tabla));
    if (!sql::IsIdentifier(columna))
        throw rtl::EDatabaseError(u"Nombre de columna no válido: '%1'"_s.arg(columna));

    // Read and raise the counter in one transaction of its own.
    sql::TADConnection &db = bitacoraConexion();
    sql::TADQuery q;
    q.setConnection(&db);
    NumeracionExclusiva transaccion(db, empresa, tabla);

    // The counter row, if any, and the largest number the table holds.
    q.setSQL({kLeerContador});
    q.Params().ParamByName(u"P_COD_EMPR"_s)->setAsInteger(empresa);
    q.Params().ParamByName(u"P_NOM_TABL"_s)->setAsString(tabla);
    q.Open();
    const bool hayFila = !q.IsEmpty();
    const rtl::Variant contador = hayFila ? q.FieldByName(u"RMT_MAXI"_s)->Value() : rtl::Variant::Null();
    q.Close();

    q.setSQL({u" SELECT MAX ("_s + columna + u") AS SECUENCIAL "_s + u" FROM "_s + tabla
              + u" WHERE (COD_EMPR = :P_COD_EMPR) "_s});
    q.Params().ParamByName(u"P_COD_EMPR"_s)->setAsInteger(empresa);
    q.Open();
    const int32_t maximo = q.FieldByName(u"SECUENCIAL"_s)->AsInteger(); // null: 0
    q.Close();

    int32_t nuevo;
    // The next number is past both the counter and the table.
    if (contador.isNull()) {
        nuevo = maximo + 1;
    } else {
        const int32_t rmtMaxi = contador.toInt();
        nuevo = rmtMaxi >= maximo ? rmtMaxi + 1 : maximo + 1;
    }
    // A row holding null is raised like any other instead of meeting its own key on insert.
    q.setSQL({hayFila ? kActualizarContador : kInsertContador});
    q.Params().ParamByName(u"P_COD_EMPR"_s)->setAsInteger(empresa);
    q.Params().ParamByName(u"P_NOM_TABL"_s)->setAsString(tabla);
    q.Params().ParamByName(u"P_RMT_MAXI"_s)->setAsInteger(nuevo);
    q.ExecSQL();
    transaccion.commit();
    return nuevo;
}

// ---------------------------------------------------------------------------------------------
// Log entries

QString TGnLibreBitacora::DepurarMensaje(const QString &pStMensaje)
{
    static const QString marcas[] = {
        u"[Phys]"_s,
        u"[ODBC]"_s,
        u"[Microsoft]"_s,
        u"[SQL Server Native Client 10.0]"_s,
        u"[SQL Server Native Client 11.0]"_s,
        u"[SQL Server Native Client 12.0]"_s,
        u"[SQL Server]"_s,
        u"dbo."_s,
        u"[Firedac]"_s,
    };
    QString texto = pStMensaje;
    for (const QString &marca : marcas)
        texto.remove(marca, Qt::CaseInsensitive);
    return texto;
}

QString TGnLibreBitacora::TextoCodigo(const rtl::Variant &pVaCodigo) const
{
    if (bitacoraEsNumero(pVaCodigo))
        return bitacoraFormatoNumero(u"0"_s, pVaCodigo);
    return rtl::VarToStr(pVaCodigo);
}

void TGnLibreBitacora::GrabarLog(const rtl::Variant &pVaCodigo, const QString &pStMenErro)
{
    // The message without the drivers' marks, after its code in bold.
    const QString mensaje = DepurarMensaje(pStMenErro);
    bitacoraLog().gBoIndErro = true;
    const QString codigo = TextoCodigo(pVaCodigo);
    grabarEntrada((u"<b>"_s + codigo + u"</b>  "_s + mensaje).left(1024), true);
}

void TGnLibreBitacora::GrabarLogQ2(const QString &pStMenErro)
{
    const QString mensaje = DepurarMensaje(pStMenErro);
    bitacoraLog().gBoIndErro = true;
    grabarEntrada(mensaje.left(1024), false);
}

void TGnLibreBitacora::grabarEntrada(const QString &pStEntrada, bool pBoForzar)
{
    try {
        const TGnLibreLog &log = bitacoraLog();
        // A row left pending by a failed entry.
        if (QryInsGnDloge.State() == db::dsEdit || QryInsGnDloge.State() == db::dsInsert)
            QryInsGnDloge.Cancel();
        // This context's log rows: company, log, user, program and thread.
        bitacoraReConsultar(QryInsGnDloge,
                            {rtl::Variant(log.gSmCodigoEmpresa), rtl::Variant(log.gInRmtLogP),
                             rtl::Variant(trimBlanks(log.gStCodUsua).toUpper()),
                             rtl::Variant(trimBlanks(log.gStCodProg).toUpper()), rtl::Variant(log.gInRmtThrd)},
                            pBoForzar);
        if (QryInsGnDloge.IsEmpty()) {
            // The context's first entry starts its row.
            QryInsGnDloge.Append();
            QryInsGnDloge.FieldByName(u"ACT_USUA"_s)->setAsString(log.gStCodUsua);
            QryInsGnDloge.FieldByName(u"ACT_HORA"_s)->setAsDateTime(rtl::Now());
            QryInsGnDloge.FieldByName(u"ACT_ESTA"_s)->setAsString(u"A"_s);
            QryInsGnDloge.FieldByName(u"COD_EMPR"_s)->setAsInteger(log.gSmCodigoEmpresa);
            QryInsGnDloge.FieldByName(u"RMT_LOGP"_s)->setAsInteger(log.gInRmtLogP);
            QryInsGnDloge.FieldByName(u"COD_USUA"_s)->setAsString(log.gStCodUsua);
            QryInsGnDloge.FieldByName(u"COD_PROG"_s)->setAsString(log.gStCodProg);
            QryInsGnDloge.FieldByName(u"FEC_PROC"_s)->setAsDateTime(log.gDtFecProc);
            QryInsGnDloge.FieldByName(u"RMT_THRD"_s)->setAsInteger(log.gInRmtThrd);
            QryInsGnDloge.FieldByName(u"RMT_ERRO"_s)->setAsInteger(0);
            QryInsGnDloge.FieldByName(u"TXT_ERRO"_s)->setAsString(pStEntrada);
            QryInsGnDloge.Post();
            if (sql::TADConnection *db = QryInsGnDloge.Connection(); db && db->driverId() == u"ORA") {
                try {
                    db->ExecSQL(u"COMMIT"_s);
                } catch (const rtl::Exception &) {
                    // The entry is posted; a failed commit is not the caller's concern.
                }
            }
            QryInsGnDloge.Refresh();
        } else {
            // The first row of the context collects the entries.
            QryInsGnDloge.First();
            QryInsGnDloge.Edit();
            db::TField *texto = QryInsGnDloge.FieldByName(u"TXT_ERRO"_s);
            texto->setAsString(texto->AsString() + u"\r\n"_s + pStEntrada);
            QryInsGnDloge.Post();
        }
    } catch (rtl::Exception &e) {
        // A row that failed to be written (deleted by another session, refused) must not stay open
        // for the next entry: GrabarLogQ2 would reuse it and fail the same way every time after.
        try {
            if (QryInsGnDloge.State() == db::dsEdit || QryInsGnDloge.State() == db::dsInsert)
                QryInsGnDloge.Cancel();
            QryInsGnDloge.Close();
        } catch (const rtl::Exception &) {
            // The failure that brought us here is the one the caller must see.
        }
        e.prefix(u"Error GrabarLog: "_s);
        throw;
    }
}

void TGnLibreBitacora::GrabarLogCli(const rtl::Variant &pVaCodigo, const QString &pStMenErro)
{
    bitacoraLog().gBoIndErro = true;
    const QString mensaje = DepurarMensaje(pStMenErro);
    const QString codigo = TextoCodigo(pVaCodigo);
    grabarEntradaCli((u"<b>"_s + codigo + u"</b>  "_s + trimBlanks(mensaje)).left(1024));
}

void TGnLibreBitacora::GrabarLogQ2Cli(const QString &pStMenErro)
{
    const QString mensaje = DepurarMensaje(pStMenErro);
    bitacoraLog().gBoIndErro = true;
    grabarEntradaCli(trimBlanks(mensaje).left(1024));
}

void TGnLibreBitacora::grabarEntradaCli(const QString &pStEntrada)
{
    db::TClientDataSet &filas = bitacoraLog().CdsRptErrores;
    filas.Append();
    filas.FieldByName(u"TXT_ERRO"_s)->setAsString(pStEntrada);
    filas.Post();
}

void TGnLibreBitacora::GrabarTitulo(const QString &pStMenErro)
{
    gTxArcErro.Writeln(pStMenErro + u' ');
}
