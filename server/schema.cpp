#include "server/schema.h"

#include "server/dbfailure.h"

#include "platform/rtl/exception.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QStringList>

namespace server {

namespace {

// Every written row carries who wrote it, when, and its state ("A" active).
const char *const Audit = "ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA TIMESTAMP NOT NULL, ACT_ESTA VARCHAR(1) NOT NULL";

QStringList statements(Dialect dialect)
{
    const QString audit = Audit;
    const QString blob = blobType(dialect);
    return {
        // Server parameters, among them the schema version.
        "CREATE TABLE IF NOT EXISTS GN_PARSV (NOM_PARA VARCHAR(30) NOT NULL PRIMARY KEY,"
        " VAL_PARA VARCHAR(200) NOT NULL)",

        "CREATE TABLE IF NOT EXISTS GN_EMPRE (COD_EMPR SMALLINT NOT NULL PRIMARY KEY,"
        " NOM_EMPR VARCHAR(60) NOT NULL, NIT_EMPR VARCHAR(20) NOT NULL, BMP_REPO "
            + blob + ", " + audit + ")",

        // CLA_USUA holds the argon2id hash string (crypto_pwhash_str), never a password.
        "CREATE TABLE IF NOT EXISTS GN_USUAR (COD_USUA VARCHAR(8) NOT NULL PRIMARY KEY,"
        " NOM_USUA VARCHAR(60) NOT NULL, TIP_USUA VARCHAR(1) NOT NULL, CLA_USUA VARCHAR(255) NOT NULL,"
        " IND_ACTI VARCHAR(1) NOT NULL, "
            + audit + ")",

        "CREATE TABLE IF NOT EXISTS GN_PROGR (COD_PROG VARCHAR(8) NOT NULL PRIMARY KEY,"
        " NOM_PROG VARCHAR(120) NOT NULL, "
            + audit + ")",

        // A user's right to run a program for a company.
        "CREATE TABLE IF NOT EXISTS GN_DEREC (COD_USUA VARCHAR(8) NOT NULL, COD_EMPR SMALLINT NOT NULL,"
        " COD_PROG VARCHAR(8) NOT NULL, "
            + audit
            + ", PRIMARY KEY (COD_USUA, COD_EMPR, COD_PROG),"
              " FOREIGN KEY (COD_USUA) REFERENCES GN_USUAR (COD_USUA),"
              " FOREIGN KEY (COD_EMPR) REFERENCES GN_EMPRE (COD_EMPR),"
              " FOREIGN KEY (COD_PROG) REFERENCES GN_PROGR (COD_PROG))",

        // Server sessions opened by ProgramLogin; RMT_SESI is the session id the client receives.
        "CREATE TABLE IF NOT EXISTS GN_SESIO (RMT_SESI INTEGER NOT NULL PRIMARY KEY,"
        " COD_USUA VARCHAR(8) NOT NULL, COD_EMPR SMALLINT NOT NULL, COD_PROG VARCHAR(8) NOT NULL,"
        " TIP_USUA VARCHAR(20), DIR_IPCL VARCHAR(64), TXT_PROT VARCHAR(20), TXT_ALIA VARCHAR(60),"
        " FEC_INIC TIMESTAMP NOT NULL, FEC_FINA TIMESTAMP, "
            + audit
            + ","
              " FOREIGN KEY (COD_USUA) REFERENCES GN_USUAR (COD_USUA))",

        // Counters of the general numbering service: exactly these three columns, in this order,
        // because rows are inserted without a column list.
        "CREATE TABLE IF NOT EXISTS GN_CORMT (COD_EMPR SMALLINT NOT NULL, NOM_TABL VARCHAR(30) NOT NULL,"
        " RMT_MAXI INTEGER, PRIMARY KEY (COD_EMPR, NOM_TABL))",

        // Process record of a run, polled by the progress monitor. IND_DETE is 'S' once the user
        // asked the run to stop (DetenerProceso): the run, on whichever server, reads it between
        // contracts.
        "CREATE TABLE IF NOT EXISTS GN_RGPRO (COD_EMPR SMALLINT NOT NULL, RMT_IPRO INTEGER NOT NULL,"
        " COD_USUA VARCHAR(8) NOT NULL, COD_PROG VARCHAR(8) NOT NULL, NRO_REGI INTEGER NOT NULL,"
        " TOT_REGI INTEGER NOT NULL, COD_EMPL BIGINT, NOM_EMPL VARCHAR(60), FEC_INIC TIMESTAMP,"
        " FEC_FINA TIMESTAMP, IND_ESTA VARCHAR(1) NOT NULL, "
            + audit
            + ","
              " IND_DETE VARCHAR(1) DEFAULT 'N' NOT NULL,"
              " PRIMARY KEY (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG))",

        // Error-log header and detail (the detail's column order is the one its readers expect).
        "CREATE TABLE IF NOT EXISTS GN_LOGPR (COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL,"
        " COD_USUA VARCHAR(8) NOT NULL, COD_PROG VARCHAR(8) NOT NULL, FEC_PROC TIMESTAMP NOT NULL,"
        " FEC_INIC TIMESTAMP, FEC_FINA TIMESTAMP, NRO_ERRO INTEGER NOT NULL, "
            + audit
            + ","
              " PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG))",
        "CREATE TABLE IF NOT EXISTS GN_DLOGE (" + audit
            + ", COD_EMPR SMALLINT NOT NULL,"
              " RMT_LOGP INTEGER NOT NULL, COD_USUA VARCHAR(8) NOT NULL, COD_PROG VARCHAR(8) NOT NULL,"
              " FEC_PROC TIMESTAMP NOT NULL, RMT_ERRO INTEGER NOT NULL, RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT,"
              " PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD))",

        // Flags of a run, numbered per company through GN_CORMT.
        "CREATE TABLE IF NOT EXISTS GN_DLOGF (" + audit
            + ", COD_EMPR SMALLINT NOT NULL,"
              " RMT_LOGP INTEGER NOT NULL, COD_USUA VARCHAR(8) NOT NULL, COD_PROG VARCHAR(8) NOT NULL,"
              " FEC_PROC TIMESTAMP NOT NULL, RMT_FLAG INTEGER NOT NULL, TXT_FLAG TEXT,"
              " PRIMARY KEY (COD_EMPR, RMT_FLAG))",

        // Countries and political division (lower-case names, as their readers write them).
        "CREATE TABLE IF NOT EXISTS gn_paise (cod_pais SMALLINT NOT NULL PRIMARY KEY,"
        " nom_pais VARCHAR(40) NOT NULL, abr_pais VARCHAR(8), ind_pais INTEGER, cod_mone SMALLINT,"
        " act_usua VARCHAR(8), act_hora TIMESTAMP, act_esta VARCHAR(1))",
        "CREATE TABLE IF NOT EXISTS gn_divip (cod_pais SMALLINT NOT NULL, cod_dpto SMALLINT NOT NULL,"
        " cod_mpio SMALLINT NOT NULL, cod_loca SMALLINT NOT NULL, nom_mpio VARCHAR(30) NOT NULL,"
        " act_usua VARCHAR(8), act_hora TIMESTAMP, act_esta VARCHAR(1),"
        " PRIMARY KEY (cod_pais, cod_dpto, cod_mpio, cod_loca),"
        " FOREIGN KEY (cod_pais) REFERENCES gn_paise (cod_pais))",

        "CREATE TABLE IF NOT EXISTS BI_EMPLE (COD_EMPR SMALLINT NOT NULL, COD_EMPL BIGINT NOT NULL,"
        " NOM_EMPL VARCHAR(25), APE_EMPL VARCHAR(25), COD_PAIS SMALLINT, COD_DPTO SMALLINT,"
        " COD_MPIO SMALLINT, "
            + audit
            + ", PRIMARY KEY (COD_EMPR, COD_EMPL),"
              " FOREIGN KEY (COD_EMPR) REFERENCES GN_EMPRE (COD_EMPR))",

        // Contracts: FEC_RETI is set when the employee left.
        "CREATE TABLE IF NOT EXISTS NM_CONTR (COD_EMPR SMALLINT NOT NULL, COD_EMPL BIGINT NOT NULL,"
        " NRO_CONT VARCHAR(12) NOT NULL, FEC_INGR TIMESTAMP NOT NULL, FEC_RETI TIMESTAMP,"
        " SAL_BASI DOUBLE PRECISION NOT NULL, "
            + audit
            + ", PRIMARY KEY (COD_EMPR, COD_EMPL, NRO_CONT),"
              " FOREIGN KEY (COD_EMPR, COD_EMPL) REFERENCES BI_EMPLE (COD_EMPR, COD_EMPL))",

        // Assignments. TIP_ENCA 'C' is the commissary assignment the process pays; VAL_ENCA its
        // monthly value. No foreign key to NM_CONTR: an assignment whose contract is missing is an
        // error the process reports, not one the database hides.
        "CREATE TABLE IF NOT EXISTS NM_ENCAR (COD_EMPR SMALLINT NOT NULL, COD_EMPL BIGINT NOT NULL,"
        " NRO_CONT VARCHAR(12) NOT NULL, RMT_ENCA INTEGER NOT NULL, TIP_ENCA VARCHAR(1) NOT NULL,"
        " FEC_INIC TIMESTAMP NOT NULL, FEC_FINA TIMESTAMP NOT NULL, FEC_IENC TIMESTAMP NOT NULL,"
        " FEC_FENC TIMESTAMP NOT NULL, VAL_ENCA DOUBLE PRECISION, "
            + audit
            + ","
              " PRIMARY KEY (COD_EMPR, COD_EMPL, NRO_CONT, RMT_ENCA),"
              " FOREIGN KEY (COD_EMPR, COD_EMPL) REFERENCES BI_EMPLE (COD_EMPR, COD_EMPL))",
        "CREATE INDEX IF NOT EXISTS NM_ENCAR_TIPO ON NM_ENCAR (COD_EMPR, TIP_ENCA, FEC_INIC)",

        // Travel allowances; FEC_PAGV is the payment date of the voucher that paid one, null while
        // it is overdue, so re-running a payment date can release and collect them again.
        "CREATE TABLE IF NOT EXISTS NM_VIATI (COD_EMPR SMALLINT NOT NULL, COD_EMPL BIGINT NOT NULL,"
        " NRO_CONT VARCHAR(12) NOT NULL, RMT_VIAT INTEGER NOT NULL, FEC_VIAT TIMESTAMP NOT NULL,"
        " TXT_VIAT VARCHAR(80), VAL_VIAT DOUBLE PRECISION NOT NULL, FEC_PAGV TIMESTAMP, "
            + audit
            + ","
              " PRIMARY KEY (COD_EMPR, COD_EMPL, NRO_CONT, RMT_VIAT),"
              " FOREIGN KEY (COD_EMPR, COD_EMPL) REFERENCES BI_EMPLE (COD_EMPR, COD_EMPL))",
        "CREATE INDEX IF NOT EXISTS NM_VIATI_PAGO ON NM_VIATI (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGV)",

        // Vouchers: one per company, employee, contract and payment date; a re-run replaces it.
        "CREATE TABLE IF NOT EXISTS NM_TIQUE (COD_EMPR SMALLINT NOT NULL, COD_EMPL BIGINT NOT NULL,"
        " NRO_CONT VARCHAR(12) NOT NULL, FEC_PAGO TIMESTAMP NOT NULL, FEC_INIC TIMESTAMP NOT NULL,"
        " FEC_FINA TIMESTAMP NOT NULL, DIA_COME INTEGER NOT NULL, VAL_COMI DOUBLE PRECISION NOT NULL,"
        " VAL_VIAT DOUBLE PRECISION NOT NULL, VAL_TOTA DOUBLE PRECISION NOT NULL, RMT_IPRO INTEGER NOT NULL,"
        " " + audit
            + ", PRIMARY KEY (COD_EMPR, COD_EMPL, NRO_CONT, FEC_PAGO),"
              " FOREIGN KEY (COD_EMPR, COD_EMPL) REFERENCES BI_EMPLE (COD_EMPR, COD_EMPL))",
    };
}

void exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        raiseFailure("No se pudo crear el esquema de la base de datos", query.lastError(), sql,
                     db.driverName() == QLatin1String("QSQLITE") ? db.databaseName() : QString());
}

} // namespace

void createSchema(QSqlDatabase &db, Dialect dialect)
{
    Transaction transaction(db, "No se pudo crear el esquema de la base de datos");
    // Two servers starting on one PostgreSQL database would race on CREATE TABLE IF NOT EXISTS;
    // the lock lasts until the transaction ends. SQLite serialises writers on its own.
    if (dialect == Dialect::Postgres)
        exec(db, "SELECT pg_advisory_xact_lock(7310611)");
    for (const QString &sql : statements(dialect))
        exec(db, sql);
    const QString context = "No se pudo crear el esquema de la base de datos";
    bool hasVersion, hasCounter;
    int version = 0;
    {
        QSqlQuery query = execute(db, "SELECT VAL_PARA FROM GN_PARSV WHERE NOM_PARA = 'ESQUEMA'", {}, context);
        hasVersion = query.next();
        if (hasVersion)
            version = query.value(0).toString().toInt();
        // The session counter exists before the first login, so logins only ever update it.
        QSqlQuery counter = execute(db, "SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 0 AND NOM_TABL = 'GN_SESIO'", {},
                                    context);
        hasCounter = counter.next();
    }
    // A database of version 1 has its process records without the stop request.
    // (PostgreSQL keeps the unquoted names in lower case.)
    if (!db.record(dialect == Dialect::Postgres ? "gn_rgpro" : "GN_RGPRO").contains("IND_DETE"))
        exec(db, "ALTER TABLE GN_RGPRO ADD COLUMN IND_DETE VARCHAR(1) DEFAULT 'N' NOT NULL");
    if (!hasVersion)
        execute(db, "INSERT INTO GN_PARSV (NOM_PARA, VAL_PARA) VALUES ('ESQUEMA', ?)", {QString::number(SchemaVersion)},
                context);
    else if (version < SchemaVersion)
        execute(db, "UPDATE GN_PARSV SET VAL_PARA = ? WHERE NOM_PARA = 'ESQUEMA'", {QString::number(SchemaVersion)},
                context);
    if (!hasCounter)
        execute(db, "INSERT INTO GN_CORMT VALUES (0, 'GN_SESIO', 0)", {}, context);
    transaction.commit();
}

int schemaVersion(QSqlDatabase &db, Dialect dialect)
{
    // PostgreSQL keeps the unquoted names in lower case.
    if (db.record(dialect == Dialect::Postgres ? "gn_parsv" : "GN_PARSV").isEmpty())
        return 0;
    QSqlQuery query = execute(db, "SELECT VAL_PARA FROM GN_PARSV WHERE NOM_PARA = 'ESQUEMA'", {},
                              "No se pudo leer la versión del esquema de la base de datos");
    return query.next() ? query.value(0).toString().toInt() : 0;
}

void checkSchema(QSqlDatabase &db, Dialect dialect, const QString &where)
{
    const int version = schemaVersion(db, dialect);
    if (version == 0)
        throw rtl::EDatabaseError(QString("La base de datos %1 no tiene las tablas de QNmActva. Créelas una vez con "
                                          "qnmactva-server --init-schema, ejecutado por el dueño de la base de datos.")
                                      .arg(where));
    if (version < SchemaVersion)
        throw rtl::EDatabaseError(
            QString("El esquema de la base de datos %1 es de la versión %2 y este servidor necesita la %3. "
                    "Actualícelo con qnmactva-server --upgrade-schema, ejecutado por el dueño de la base de datos.")
                .arg(where)
                .arg(version)
                .arg(SchemaVersion));
    if (version > SchemaVersion)
        throw rtl::EDatabaseError(
            QString("El esquema de la base de datos %1 es de la versión %2, más nueva que la %3 que conoce este "
                    "servidor. Use un qnmactva-server de la misma versión que el esquema.")
                .arg(where)
                .arg(version)
                .arg(SchemaVersion));
}

} // namespace server
