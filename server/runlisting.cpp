#include "server/runlisting.h"

#include "server/sqlvalues.h"

#include "platform/rtl/exception.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace server {

namespace {

const QString Context = QString::fromUtf8("No se pudieron leer las ejecuciones");

// A moment of the database as "dd/MM/yyyy hh:mm:ss" and as milliseconds since the epoch of day serials.
struct Moment {
    bool valid = false;
    double serial = 0;
    QString text;
};

Moment momentOf(const QVariant &value)
{
    Moment moment;
    rtl::TDateTime serial{};
    if (!readSqlDate(value, serial))
        return moment;
    moment.valid = true;
    moment.serial = static_cast<double>(serial);
    const qint64 ms = std::llround(moment.serial * 86'400'000.0);
    const QDateTime at = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(ms);
    moment.text = at.toString("dd/MM/yyyy hh:mm:ss");
    return moment;
}

// "1:02:03" (hours may pass 24), or "-" when either end is missing.
QString durationText(const Moment &start, const Moment &end)
{
    if (!start.valid || !end.valid || end.serial < start.serial)
        return "-";
    const qint64 seconds = std::llround((end.serial - start.serial) * 86'400.0);
    return QString("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

// An error entry as plain text: the log's emphasis tags go.
QString plainEntry(QString text)
{
    static const QRegularExpression tags("</?b>", QRegularExpression::CaseInsensitiveOption);
    return text.remove(tags);
}

struct Column {
    QString title;
    bool right; // numbers align right
};

// Rows under titles, each column as wide as its widest cell.
void printTable(QTextStream &out, const QList<Column> &columns, const QList<QStringList> &rows)
{
    QList<qsizetype> width;
    for (const Column &column : columns)
        width.append(column.title.size());
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            width[i] = std::max(width[i], row[i].size());
    const auto line = [&](const QStringList &cells) {
        QStringList padded;
        for (qsizetype i = 0; i < cells.size(); ++i)
            padded.append(columns[i].right ? cells[i].rightJustified(width[i]) : cells[i].leftJustified(width[i]));
        QString text = padded.join("  ");
        while (text.endsWith(u' '))
            text.chop(1);
        out << text << '\n';
    };
    QStringList titles;
    for (const Column &column : columns)
        titles.append(column.title);
    line(titles);
    for (const QStringList &row : rows)
        line(row);
}

// The connection refuses every write from here on (a statement, not prepared: PostgreSQL does not
// prepare SET).
void readOnly(QSqlDatabase &db, Dialect dialect)
{
    QSqlQuery q(db);
    if (!q.exec(dialect == Dialect::Postgres ? "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"
                                             : "PRAGMA query_only = ON"))
        throw rtl::EDatabaseError(Context + ": " + driverText(q.lastError()));
}

// The runs: every process record with its log's error count, and every log header whose record the
// client has already removed (the desktop deletes a run's record once it has shown its summary; the
// log stays until that session's next run).
const QString Runs =
    "(SELECT r.COD_EMPR, r.RMT_IPRO, r.COD_PROG, r.COD_USUA, r.IND_ESTA, r.NRO_REGI, r.TOT_REGI, r.FEC_INIC,"
    " r.FEC_FINA, l.NRO_ERRO FROM GN_RGPRO r LEFT JOIN GN_LOGPR l ON l.COD_EMPR = r.COD_EMPR AND"
    " l.RMT_LOGP = r.RMT_IPRO AND l.COD_USUA = r.COD_USUA AND l.COD_PROG = r.COD_PROG"
    " UNION ALL"
    " SELECT l.COD_EMPR, l.RMT_LOGP, l.COD_PROG, l.COD_USUA, NULL, NULL, NULL, l.FEC_INIC, l.FEC_FINA, l.NRO_ERRO"
    " FROM GN_LOGPR l WHERE NOT EXISTS (SELECT 1 FROM GN_RGPRO r WHERE r.COD_EMPR = l.COD_EMPR AND"
    " r.RMT_IPRO = l.RMT_LOGP AND r.COD_USUA = l.COD_USUA AND r.COD_PROG = l.COD_PROG)) runs";
const QString RunColumns =
    "COD_EMPR, RMT_IPRO, COD_PROG, COD_USUA, IND_ESTA, NRO_REGI, TOT_REGI, FEC_INIC, FEC_FINA, NRO_ERRO";
const QString WithoutRecord = QString::fromUtf8("sin registro");

// One run as the listing's cells.
QStringList recordCells(const QSqlQuery &q)
{
    const Moment start = momentOf(q.value(7)), end = momentOf(q.value(8));
    const bool recorded = !q.value(4).isNull();
    return {q.value(0).toString(),
            q.value(1).toString(),
            q.value(2).toString().trimmed(),
            q.value(3).toString().trimmed(),
            recorded ? runStateWord(q.value(4).toString()) : WithoutRecord,
            recorded ? QString::fromUtf8("%1 de %2").arg(q.value(5).toLongLong()).arg(q.value(6).toLongLong())
                     : QString("-"),
            q.value(9).isNull() ? QString("-") : q.value(9).toString(),
            start.valid ? start.text : "-",
            end.valid ? end.text : "-",
            durationText(start, end)};
}

const QList<Column> &recordColumns()
{
    static const QList<Column> columns{{"Empresa", true},   {"Proceso", true},
                                       {"Programa", false}, {"Usuario", false},
                                       {"Estado", false},   {"Procesados", true},
                                       {"Errores", true},   {"Inicio", false},
                                       {"Fin", false},      {QString::fromUtf8("Duración"), true}};
    return columns;
}

const QString Footnote = QString::fromUtf8(
    "«sin registro»: el escritorio ya borró el registro del proceso al mostrar su resumen; queda su log de errores.\n");

int printList(QSqlDatabase &db, const RunsQuery &query, QTextStream &out)
{
    QString where = " WHERE 1 = 1";
    QVariantList values;
    if (query.company != 0) {
        where += " AND COD_EMPR = ?";
        values.append(query.company);
    }
    if (query.since.isValid()) {
        where += " AND FEC_INIC >= ?";
        values.append(sqlDateText(rtl::TDateTime(static_cast<double>(
            daySerial(query.since.year(), unsigned(query.since.month()), unsigned(query.since.day()))))));
    }
    QSqlQuery count = execute(db, "SELECT COUNT(*) FROM " + Runs + where, values, Context);
    const qint64 total = count.next() ? count.value(0).toLongLong() : 0;
    QSqlQuery q = execute(db,
                          "SELECT " + RunColumns + " FROM " + Runs + where
                              + " ORDER BY FEC_INIC DESC, COD_EMPR, RMT_IPRO LIMIT " + QString::number(MaxListedRuns),
                          values, Context);
    QList<QStringList> rows;
    while (q.next())
        rows.append(recordCells(q));
    if (rows.isEmpty()) {
        out << QString::fromUtf8("No hay ejecuciones")
                   + (query.company != 0 ? QString::fromUtf8(" de la empresa %1").arg(query.company) : QString())
                   + (query.since.isValid() ? QString::fromUtf8(" desde el %1").arg(query.since.toString("dd/MM/yyyy"))
                                            : QString())
                   + ".\n";
        return 0;
    }
    printTable(out, recordColumns(), rows);
    if (std::any_of(rows.cbegin(), rows.cend(), [](const QStringList &row) { return row[4] == WithoutRecord; }))
        out << Footnote;
    if (total > rows.size())
        out << QString::fromUtf8("Se muestran las %1 más recientes de %2; --empresa y --desde acotan la lista.\n")
                   .arg(rows.size())
                   .arg(total);
    return 0;
}

int printOne(QSqlDatabase &db, const RunsQuery &query, QTextStream &out)
{
    // The process number is the company's; each user and program that ran it has its record.
    QSqlQuery q = execute(db,
                          "SELECT " + RunColumns + " FROM " + Runs
                              + " WHERE COD_EMPR = ? AND RMT_IPRO = ?"
                                " ORDER BY COD_USUA, COD_PROG",
                          {query.company, query.process}, Context);
    // The cells, and the key as stored, for the error entries.
    QList<QStringList> records;
    QList<QVariantList> keys;
    while (q.next()) {
        records.append(recordCells(q));
        keys.append({q.value(0), q.value(1), q.value(3), q.value(2)});
    }
    if (records.isEmpty()) {
        out << QString::fromUtf8("No hay ejecución con el proceso %1 en la empresa %2.\n")
                   .arg(query.process)
                   .arg(query.company);
        return 1;
    }
    for (qsizetype r = 0; r < records.size(); ++r) {
        const QStringList &record = records[r];
        for (qsizetype i = 0; i < record.size(); ++i)
            out << (recordColumns()[i].title + ":").leftJustified(12) << record[i] << '\n';
        QSqlQuery errors = execute(db,
                                   "SELECT RMT_ERRO, TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ?"
                                   " AND COD_USUA = ? AND COD_PROG = ? ORDER BY RMT_ERRO, RMT_THRD",
                                   keys[r], Context);
        qint64 shown = 0;
        while (errors.next()) {
            if (shown++ == 0)
                out << "Entradas del log de errores:\n";
            out << QString("  %1. ").arg(errors.value(0).toLongLong()) << plainEntry(errors.value(1).toString()) << '\n';
        }
        if (shown == 0)
            out << "Entradas:   ninguna\n";
        if (r + 1 < records.size())
            out << '\n';
    }
    return 0;
}

} // namespace

QString runStateWord(const QString &state)
{
    const QString letter = state.trimmed().toUpper();
    if (letter == "T")
        return "terminado";
    if (letter == "E")
        return "fallido";
    if (letter == "D")
        return "detenido";
    if (letter == "I")
        return "interrumpido";
    if (letter == "P")
        return "en curso";
    return letter.isEmpty() ? QString("-") : letter;
}

int printRuns(QSqlDatabase &db, Dialect dialect, const RunsQuery &query, QTextStream &out)
{
    readOnly(db, dialect);
    const int status = query.process != 0 ? printOne(db, query, out) : printList(db, query, out);
    out.flush();
    return status;
}

} // namespace server
