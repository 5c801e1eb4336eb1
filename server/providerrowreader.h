#pragma once
// The rows of a provider's statement as packet values, one row at a time.

#include "platform/db/datapacket.h"

#include <QByteArrayView>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

struct sqlite3_stmt;

namespace server {

// Reads the rows of an executed statement as the values of `fields` (rowValues' values). On
// SQLite, once the driver has given the first row, the others come from its statement itself:
// texts as the UTF-8 SQLite keeps (handed to DataPacketWriter as they are), numbers and ASCII dates
// without a QVariant; any other value through the QVariant Qt's driver makes of it, so that the
// packet is the same either way. On other databases every row comes through QSqlQuery.
//   ProviderRowReader r(query, fields);
//   while (r.next()) writer.addRow(r.values(), r.utf8());
//   if (r.error().isValid()) ...      // the statement stopped before its last row
class ProviderRowReader {
public:
    ProviderRowReader(QSqlQuery &query, const QVector<db::FieldDef> &fields);

    // The next row; false after the last one, or when the statement failed (error()).
    bool next();
    const QVector<rtl::Variant> &values() const { return m_values; }
    // Where utf8()[i].data() is set, field i's value is that UTF-8 text instead of values()[i];
    // valid until next(). Null when the row has no such text.
    const QByteArrayView *utf8() const { return m_direct ? m_utf8.constData() : nullptr; }
    const QSqlError &error() const { return m_error; }

private:
    void readColumns();
    void readThroughVariant(int column, int type);

    QSqlQuery &m_query;
    const QVector<db::FieldDef> &m_fields;
    sqlite3_stmt *m_statement = nullptr; // SQLite's, once the driver has read the first row
    bool m_sqlite = false;
    bool m_direct = false; // the current row came from m_statement
    bool m_done = false;
    QVector<rtl::Variant> m_values;
    QVector<QByteArrayView> m_utf8;
    QSqlError m_error;
};

} // namespace server
