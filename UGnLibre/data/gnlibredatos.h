#pragma once
// TGnLibreDatos: the data-access utilities of the general library data module: parameterised
// requeries, political-division lookups, SQL statement utilities, output-file sequencing and the
// direct connection's session settings.
//
//     // reopen the log-row query with the run's keys, always (force) or only when they changed
//     DtmGnLibre->ReConsultar(&QryInsGnDloge, {empresa, logNro, usuario, programa, hilo}, true);
//     QString nombre = DtmGnLibre->GenerarSecuenciaArchivo("/tmp/informe.txt", true); // informe_001.txt
//     QString fecha = DtmGnLibre->FechaServidor(rtl::Now());   // pattern of Textos.ini
//
// Every operation runs on the thread that uses the data module (the user-interface thread) and
// takes no lock. Failures are exceptions carrying a Spanish text (rtl::Exception and its kinds).

#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"
#include "platform/sql/connection.h"
#include "platform/sql/query.h"
#include "host/sclientdataset.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

class QObject;
class QTableView;
class SDCOMConnection;

namespace db {
class TDataSet;
}

// Words of a phrase, the result of SepararPalabras.
using TArrayPalabras = QVector<QString>;

// What a component of the application object offers BuscarDataset: its own datasets by component
// name. A data module or form that has several instances (named with an underscore, "DtmX_2")
// implements it so that a dataset of one instance finds its sibling in another.
class TDataSetOwner {
public:
    virtual ~TDataSetOwner() = default;
    // The owned component called `name` as a dataset; nullptr when there is none. A component of
    // that name that is no dataset raises rtl::Exception "Invalid class typecast".
    virtual db::TDataSet *FindDataSet(const QString &name) const = 0;
};

class TGnLibreDatos {
public:
    TGnLibreDatos();
    virtual ~TGnLibreDatos();
    TGnLibreDatos(const TGnLibreDatos &) = delete;
    TGnLibreDatos &operator=(const TGnLibreDatos &) = delete;

    // --- parameterised requery (requery.cpp)

    // (Re)opens a parameterised dataset with pVrValores, element i for parameter i (by position;
    // names are not read); an empty or null element leaves its parameter as it is. An open dataset
    // whose parameters already hold every (non-null) value is not reopened unless pBoForzar is
    // true. Each value is converted to its parameter's declared type (16-bit takes the low 16 bits
    // of the 32-bit value). A null input parameter after the assignment raises "No se ha asignado
    // el parámetro <n> de la consulta <name>" (n 1-based) and leaves the dataset closed. On success
    // the dataset is open and, when it has records, on its first one. More values than parameters
    // raise the parameter list's index error; conversion and open errors propagate.
    void ReConsultar(SClientDataSet *pQry, const QVector<rtl::Variant> &pVrValores);
    void ReConsultar(sql::TADQuery *pQry, const QVector<rtl::Variant> &pVrValores);
    void ReConsultar(SClientDataSet *pQry, const QVector<rtl::Variant> &pVrValores, bool pBoForzar);
    void ReConsultar(sql::TADQuery *pQry, const QVector<rtl::Variant> &pVrValores, bool pBoForzar);

    // --- political-division lookups (divipol.cpp)

    // Countries and the three levels of the political division, fetched once through the provider
    // "DtsPTemporal" by the first LocalQuerys and kept open as a cache; each carries its filter
    // (cod_pais > 0, cod_dpto > 0, cod_mpio > 0, cod_loca > 0).
    SClientDataSet QryPais;
    SClientDataSet QryDpto;
    SClientDataSet QryMpio;
    SClientDataSet QryLoca;

    // Names of a country, department, municipality and locality by their codes, from the cached
    // tables. A code that does not exist gives "NO EXISTE"; the locality name stays empty when Loca
    // is null or 0. Opening errors propagate and leave the outputs unchanged.
    void LocalQuerys(SDCOMConnection *DComConnection, const rtl::Variant &Pais, const rtl::Variant &Dpto,
                     const rtl::Variant &Mpio, const rtl::Variant &Loca, QString &NomPais, QString &NomDpto,
                     QString &NomMpio, QString &NomLoca);
    // Calls the server's "DiviPol" with pVrValores (nulls sent as 0) and writes result element i,
    // as text, into the field pStCampos[i] of pDataSet (which must be editing or inserting). A
    // nonzero answer raises the server's error text and writes nothing. With no field names the
    // dataset is not needed (nullptr is fine); a missing dataset for field names, or a missing
    // connection, is refused before the call.
    void DiviPol(SDCOMConnection *pDcomCnction, db::TDataSet *pDataSet, const QVector<rtl::Variant> &pVrValores,
                 const QStringList &pStCampos);

    // --- SQL statement utilities (sqltexto.cpp)

    // The WHERE clause of the command text, as stored, from the first "WHERE" (any case) up to the
    // first "ORDER BY", else the first "GROUP BY", else the end; empty without WHERE.
    static QString SentenciaWhere(SClientDataSet *pQry);
    // Closes the query, cuts its SQL before the first "ORDER BY" (any case), adds the line
    // " ORDER BY " + pStFiltro and reopens it. pStFiltro must be a list of order items
    // (sql::IsOrderList: a column name or number, a quoted name, a function call on columns, each
    // with optional COLLATE, ASC/DESC, NULLS FIRST/LAST); anything else (";", a comment, a
    // subquery...) raises "Orden no válido: <pStFiltro>" and leaves the query as it was.
    static void VerOrden(sql::TADQuery *pQuery, const QString &pStFiltro);
    // The non-empty words of a phrase separated by blanks (code 32 only); a word of control
    // characters alone is dropped.
    static TArrayPalabras SepararPalabras(const QString &pStFrase);
    // 0-based index of the grid's first column whose field name is NomCampo (exact case). No such
    // column raises rtl::EListError "Índice de lista fuera de límites (<count>)". The grid's model
    // is a db::DataSetTableModel (a TDataSource's model).
    static int32_t NumeroColumna(QTableView *Grilla, const QString &NomCampo);
    // The dataset of the same name in the application's component named as pOwner (pDataset's
    // owner) when that name has an underscore; otherwise, and when the application has no such
    // component, pDataset itself. nullptr when that component has no dataset of that name.
    static db::TDataSet *BuscarDataset(db::TDataSet *pDataset, const QObject *pOwner);

    // --- output-file sequencing (archivos.cpp)

    // The first of D/B_001X, D/B_002X, ... (B the name without its last extension X) that does not
    // exist or, with pBoUseExist, exists and is not in use.
    static QString GenerarSecuenciaArchivo(const QString &pStFileName, bool pBoUseExist);
    // pStArchivoError := pStFileName + a random 000..099 + "." + pStFileExt, drawn again while that
    // file exists and cannot be opened exclusively for writing (as ArchivoenUso: held, read-only,
    // no regular file).
    static void GenerarSecuenciaArchivo(const QString &pStFileName, const QString &pStFileExt, QString &pStArchivoError);
    // True when the file exists and an exclusive read-write open fails: held by another program or
    // by this process (any descriptor of ours open on it, the library's own text files among
    // them), read-only, no access, or no regular file (a FIFO is never opened, so never waited on).
    static bool ArchivoenUso(const QString &pStFileName);

    // --- session settings and server date (sesion.cpp)

    // The data module's own direct connection: driver "MSSQL", SERVER, DATABASE, USER_NAME and
    // PASSWORD set by the installation (ConfigurarDBGnLibre), no login prompt; AfterConnect runs
    // DBGnLibreAfterConnect.
    sql::TADConnection DBGnLibre;

    // Ours: the installation's setting of DBGnLibre, read by the constructor. The section
    // [DBGnLibre] of "C:\Qantor\Version\Textos.ini" names the connection:
    //
    //     [DBGnLibre]
    //     DriverID=PG                  ; SQLITE, PG, MSSQL (ODBC) or ORA (OCI)
    //     SERVER=db.empresa.local
    //     PORT=5432                    ; optional
    //     DATABASE=qantor              ; SQLite: the file (a C:\ path is mapped like this file's)
    //     USER_NAME=qantor
    //     PASSWORD_FILE=/etc/qantor/dbgnlibre.clave
    //
    // The password is never in the settings file (a PASSWORD key there is refused): its first line
    // of PASSWORD_FILE, a regular file of this user readable by its owner only (mode 600 or
    // stricter), or else the environment variable QANTOR_DBGNLIBRE_PASSWORD. A complete setting
    // replaces the design-time parameters. Without one (no file, no section, a refused value) the
    // parameters stay as designed and ProblemaDBGnLibre says why, in Spanish, naming the setting to
    // fill; the first connect of DBGnLibre while its DATABASE is still empty raises that text as
    // rtl::EDatabaseError (a caller that sets the parameters itself is not hindered).
    void ConfigurarDBGnLibre();
    const QString &ProblemaDBGnLibre() const { return FStProblemaDBGnLibre; }

    // pDTFecha written with the pattern of [FormatoFechaServidor] Formato of
    // "C:\Qantor\Version\Textos.ini"; no pattern raises "No se ha configurado un formato para fecha
    // de servidor". The file is read on every call.
    static QString FechaServidor(rtl::TDateTime pDTFecha);
    // [VERSION] MSSQL of "c:\qantor\version\textos.ini" as a whole number; 65 when missing or bad.
    static int16_t VersionMSSQL();
    // Session settings of DBGnLibre after each connect: on "MSSQL" (any case) "SET NOCOUNT OFF"
    // then "SET DATEFORMAT dmy", on "ORA" the NLS_DATE_FORMAT statement, on other drivers nothing.
    // A refused statement raises the database error and the rest is not run.
    void DBGnLibreAfterConnect(sql::TADConnection &Sender);
    // Ours: the statements DBGnLibreAfterConnect runs for a driver name, in order.
    static QStringList SentenciasSesion(const QString &pStDriverName);

private:
    QString FStProblemaDBGnLibre; // why DBGnLibre has no installation setting; empty when it has one
};
