#pragma once
// TADQuery: a dataset whose records come from a statement run on a direct connection, in the shape
// of the access layer's query component. Its SQL is a list of lines (the text is each line followed
// by CR LF); the parameters are those the text names, ":NAME", in order of first use, rebuilt when
// the SQL changes (a parameter that keeps its name keeps its value and type).
//
//   sql::TADQuery QryGnProgr;
//   QryGnProgr.setConnection(&db);
//   QryGnProgr.setSQL({"SELECT COD_PROG", "FROM GN_PROGR", "WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)"});
//   QryGnProgr.Params().ParamByName("PSTCODPROG")->setAsString("QNmActva");
//   QryGnProgr.Open();      // the rows are read at once; the connection is then free
//
// Open reads every row into memory, one field per result column (text, integer, large integer,
// float, Boolean, date, time, date-time, blob, as Qt SQL describes the column; an integer column
// holding a value beyond 32 bits is a large-integer field). ExecSQL runs a statement without rows.
// Errors are EDatabaseError with the query's name in front when it has one: "Falta la conexión" for
// a query without a connection, the connection's "[DRIVER] ..." database errors otherwise.

#include "platform/db/dataset.h"

#include <QString>
#include <QStringList>

namespace sql {

class TADConnection;

class TADQuery : public db::TDataSet {
public:
    TADQuery() = default;

    TADConnection *Connection() const { return m_connection; }
    // Closes the query first when it is open.
    void setConnection(TADConnection *connection);

    const QStringList &SQL() const { return m_sql; }
    // Closes the query first when it is open, then rebuilds the parameters.
    void setSQL(const QStringList &lines);
    // The statement as it is sent: every line followed by CR LF.
    QString Text() const;

    // Runs the statement without reading rows; RowsAffected then gives what it changed.
    void ExecSQL();
    int RowsAffected() const { return m_rowsAffected; }

protected:
    db::PacketData fetchData() override;

private:
    TADConnection &connection() const;

    TADConnection *m_connection = nullptr;
    QStringList m_sql;
    int m_rowsAffected = -1;
};

} // namespace sql
