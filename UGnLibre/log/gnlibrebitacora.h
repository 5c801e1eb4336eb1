#pragma once
// TGnLibreBitacora: the process flags file with its numbered flag rows (GN_DLOGF), the general
// sequence-number service (GN_CORMT) and the entries of the process log, written to the database
// log (GN_DLOGE) or to the in-memory error rows of the report. A base of TDtmGnLibre; what it needs
// of the data module's other areas (log context, client rows, requery, own connection, number test)
// it reaches through the hooks at the end, which TDtmGnLibre implements.
//
// Flags of a run, for the sibling process modules:
//
//     lib.InicLog("QNmLiqui", empresa, sesion, &baseDatos, usuario, fecha, qbe, 1);
//     lib.InicBanderas("/var/qantor/banderas/QNmLiqui.txt", &baseDatos, usuario, fecha);
//     lib.GenerarBandera("Empleado 1001 sin contrato");   // a line of the file, a GN_DLOGF row
//     lib.CerrarBanderas(inicio, fin);
//
// Log entries:
//
//     lib.GrabarLog(codigoEmpleado, "[Microsoft][ODBC] Violación de clave");  // "<b>1001</b>  Violación..."
//     lib.GrabarLogQ2Cli("Empleado sin cuenta bancaria");                       // a row of CdsRptErrores
//
// Everything runs on the thread that uses the data module and takes no lock, except GenerarRMT,
// which holds its counter inside a transaction of its own or, when the caller has one open
// on the data module's connection, a savepoint of the caller's (see there). The text files
// gTxArcBand and gTxArcErro are held (locked) for as long as they are open.
// Failures are rtl::Exception and its kinds.

#include "UGnLibre/log/gnlibrebitacoraconsulta.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/textfile.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <QVector>
#include <cstdint>
#include <memory>

class TGnLibreLog;
namespace sql {
class TADConnection;
class TADQuery;
} // namespace sql

class TGnLibreBitacora {
public:
    TGnLibreBitacora();
    virtual ~TGnLibreBitacora();
    TGnLibreBitacora(const TGnLibreBitacora &) = delete;
    TGnLibreBitacora &operator=(const TGnLibreBitacora &) = delete;

    // --- flags of a run

    rtl::TTextFile gTxArcBand;       // the flags text file
    bool gBoBanderasAbierto = false; // gTxArcBand is open and CerrarBanderas closes it
    // Statement object of the flag inserts, on the data module's own connection; present between
    // InicBanderas and CerrarBanderas.
    std::unique_ptr<sql::TADQuery> gQrTemporalB;
    rtl::Variant gDataIB; // numbering request of the flag rows

    // Prepares the flags of a run: creates the folder of pStArchivoBanderas (with its parents) and
    // opens the file there for writing, at its end when it exists (the flags of earlier runs stay);
    // puts every direct query of the data module on pDataBase; creates gQrTemporalB on the data
    // module's own connection; takes the executable's name (without folder and ".exe") when the
    // program code is empty, pStCodUsua when the user code is empty, pDtFecProc as process date;
    // builds gDataIB = [company (16-bit), "GN_DLOGF", "RMT_FLAG"] with the company of this moment.
    // A file that cannot be opened raises EInOutError before anything else changes.
    void InicBanderas(const QString &pStArchivoBanderas, sql::TADConnection *pDataBase, const QString &pStCodUsua,
                      rtl::TDate pDtFecProc);
    // Records one flag: the text as a line of the flags file, then a GN_DLOGF row numbered by
    // GenerarRMT(gDataIB). A file that is not open raises "File not open" and inserts nothing;
    // before InicBanderas (or after CerrarBanderas) it raises "Las banderas no se han iniciado"
    // and writes nothing. Database errors propagate unchanged (a number already taken stays spent).
    void GenerarBandera(const QString &pStMenBand);
    // Ends the flags of a run: closes the file when gBoBanderasAbierto (an EInOutError of the close
    // propagates after the indicator is cleared and the statement object released). The two times
    // are not consulted.
    void CerrarBanderas(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina);

    // --- sequence numbers

    // The next number of the column pDataIn[2] of the table pDataIn[1] for the company pDataIn[0]
    // (any value convertible to an integer, cut to its low 16 bits): one above both the counter of
    // GN_CORMT (company, table name upper-cased) and the column's maximum for the company; the
    // counter is raised to it (a missing counter row is inserted, one holding null is updated).
    // Runs on the data module's own connection and first takes the write lock of the counter
    // (SQLite: the database's write lock; PostgreSQL: an advisory lock keyed by company and table
    // plus the counter row's lock, so other counters and the server's session numbering never wait
    // for it; Oracle: LOCK TABLE GN_CORMT; SQL Server: an exclusive table hint), so two connections
    // numbering at once never get the same number. Alone
    // on the connection it numbers in a transaction of its own (the connection's transaction API),
    // committed before it returns. Inside a transaction the caller opened on that connection it
    // works within it, under a savepoint: nothing of the caller's is committed or rolled back, the
    // number becomes final with the caller's commit and the lock is held until then; a failure
    // undoes only the numbering. Table and column must be identifiers (sql::IsIdentifier: plain
    // names with letters of any alphabet, quoted names, up to two qualifiers): anything else raises
    // "Nombre de tabla no válido: 'x'" / "Nombre de columna no válido: 'x'" before any statement
    // runs, as does an element 0 that does not convert to an integer (the variant's conversion
    // error). Database errors propagate unchanged after the rollback.
    int32_t GenerarRMT(const rtl::Variant &pDataIn);

    // --- log entries (a log must have been started with InicLog)

    // The log-row query "QryInsGnDloge" on GN_DLOGE; a direct query of the data module.
    TGnDlogeQuery QryInsGnDloge;
    // The log text file that GrabarTitulo writes; its caller opens and closes it.
    rtl::TTextFile gTxArcErro;

    // Coded entry "<b>" + code + "</b>  " + cleaned message (first 1024 characters) in the GN_DLOGE
    // row of the context: a new row (RMT_ERRO 0) for the first entry, then appended after CR LF.
    // A numeric code is written as a whole number (pattern "0": "007" -> "7", 12.7 -> "13"), any
    // other value as its text (null: empty). Reopens the row every time. Failures raise the same
    // exception with "Error GrabarLog: " in front.
    void GrabarLog(const rtl::Variant &pVaCodigo, const QString &pStMenErro);
    // As GrabarLog with the cleaned message alone; reuses the open row when the context is the same.
    // A failed entry (of either kind) closes the log-row query, so the next entry reads the row
    // again (a row another session deleted is created anew).
    void GrabarLogQ2(const QString &pStMenErro);
    // Appends "<b>" + code + "</b>  " + cleaned and trimmed message (first 1024 characters) to the
    // client rows CdsRptErrores; failures of the dataset propagate unchanged.
    void GrabarLogCli(const rtl::Variant &pVaCodigo, const QString &pStMenErro);
    // Appends the cleaned and trimmed message (first 1024 characters) to the client rows.
    void GrabarLogQ2Cli(const QString &pStMenErro);
    // Writes the message and one blank as a line of gTxArcErro; EInOutError when it is not open.
    void GrabarTitulo(const QString &pStMenErro);

    // The message without the database drivers' prefixes ("[Microsoft]", "[ODBC]", "[SQL Server]",
    // "[SQL Server Native Client 1x.0]", "[Phys]", "[Firedac]", "dbo.") in any letter case.
    static QString DepurarMensaje(const QString &pStMensaje);
    // The text a log code is written with: a number (read as the number test and FormatFloatDef
    // read it, as a double) with the pattern "0", anything else its text.
    QString TextoCodigo(const rtl::Variant &pVaCodigo) const;

protected:
    // --- what the other areas of the data module give this one (TDtmGnLibre implements them)
    virtual TGnLibreLog &bitacoraLog() = 0; // log context and client rows
    virtual const TGnLibreLog &bitacoraLog() const = 0;
    virtual sql::TADConnection &bitacoraConexion() = 0; // the data module's own connection
    // The parameterised requery of the data module (positional values, forced or not).
    virtual void bitacoraReConsultar(sql::TADQuery &pQuery, const QVector<rtl::Variant> &pValores, bool pBoForzar) = 0;
    virtual bool bitacoraEsNumero(const rtl::Variant &pValor) const = 0;
    // The number of pValor written with the number pattern, read the way the number test reads it
    // (FormatFloatDef of the data module).
    virtual QString bitacoraFormatoNumero(const QString &pStPatron, const rtl::Variant &pValor) const = 0;

private:
    void grabarEntrada(const QString &pStEntrada, bool pBoForzar);
    void grabarEntradaCli(const QString &pStEntrada);
};
