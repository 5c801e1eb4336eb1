#include "server/providerrowreader.h"

#include "server/service_p.h"
#include "server/sqlvalues.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlResult>

#include <sqlite3.h>

#include <cstring>

namespace server {

using db::TFieldType;

namespace {

// Whether `text` is well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
// SQLite turns such text into UTF-16 by rules of its own, so only a well-formed text may skip them.
bool wellFormedUtf8(const unsigned char *p, int size)
{
    const unsigned char *const end = p + size;
    while (p < end) {
        // Eight ASCII bytes at a time, the usual case.
        uint64_t eight;
        if (end - p >= 8 && (std::memcpy(&eight, p, 8), (eight & 0x8080808080808080ULL) == 0)) {
            p += 8;
            continue;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += length;
    }
    return true;
}

bool isAscii(const unsigned char *p, int size)
{
    for (int i = 0; i < size; ++i)
        if (p[i] >= 0x80)
            return false;
    return true;
}

bool plainText(TFieldType type)
{
    return type == TFieldType::ftString || type == TFieldType::ftWideString || type == TFieldType::ftFixedChar
           || type == TFieldType::ftFixedWideChar;
}

// The statement of a query on Qt's SQLite driver, whose numbers it reads as SQLite's own.
sqlite3_stmt *sqliteStatement(const QSqlQuery &query)
{
    if (!query.driver() || query.driver()->dbmsType() != QSqlDriver::SQLite || !query.result())
        return nullptr;
    const QSql::NumericalPrecisionPolicy policy = query.numericalPrecisionPolicy();
    if (policy != QSql::LowPrecisionDouble && policy != QSql::HighPrecision)
        return nullptr;
    const QVariant handle = query.result()->handle();
    if (!handle.isValid() || !handle.typeName() || std::strcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt *const *>(handle.constData());
}

} // namespace

ProviderRowReader::ProviderRowReader(QSqlQuery &query, const QVector<db::FieldDef> &fields)
    : m_query(query), m_fields(fields), m_sqlite(sqliteStatement(query) != nullptr)
{
    m_values.reserve(fields.size());
    m_utf8.resize(fields.size());
}

bool ProviderRowReader::next()
{
    if (m_done)
        return false;
    if (!m_statement) {
        m_direct = false;
        if (!m_query.next()) {
            m_done = true;
            m_error = m_query.lastError();
            return false;
        }
        rowValues(m_query, m_fields, m_values);
        // The driver has read this row from its statement, which stays on it: the next rows are
        // stepped from there. (Its first row is read when the statement runs, so the first next()
        // goes through the driver.)
        if (m_sqlite)
            m_statement = sqliteStatement(m_query);
        return true;
    }
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW) {
        m_direct = true;
        readColumns();
        return true;
    }
    m_done = true;
    m_direct = false;
    if (result == SQLITE_DONE) {
        sqlite3_reset(m_statement); // as the driver does at the end: the read ends at once
        return false;
    }
    // The driver's own error for a row it could not read: for a generic error, the specific one
    // that resetting the statement answers.
    const bool generic = result == SQLITE_ERROR || result == SQLITE_CONSTRAINT;
    const int code = generic ? sqlite3_reset(m_statement) : result;
    m_error = QSqlError(QCoreApplication::translate("QSQLiteResult", "Unable to fetch row"),
                        QString(reinterpret_cast<const QChar *>(sqlite3_errmsg16(sqlite3_db_handle(m_statement)))),
                        QSqlError::ConnectionError, QString::number(code));
    if (!generic)
        sqlite3_reset(m_statement);
    return false;
}

void ProviderRowReader::readColumns()
{
    const int count = int(m_fields.size());
    const int columns = sqlite3_column_count(m_statement);
    m_values.resize(count);
    for (int i = 0; i < count; ++i) {
        m_utf8[i] = QByteArrayView();
        if (i >= columns) {
            m_values[i] = rtl::Variant::Null(); // what QSqlQuery::value() answers past the last column
            continue;
        }
        const int type = sqlite3_column_type(m_statement, i);
        const TFieldType fieldType = m_fields[i].type;
        if (type == SQLITE_NULL) {
            m_values[i] = rtl::Variant::Null();
        } else if (type == SQLITE_TEXT && plainText(fieldType)) {
            const auto *text = sqlite3_column_text(m_statement, i);
            const int size = sqlite3_column_bytes(m_statement, i);
            if (text && wellFormedUtf8(text, size))
                m_utf8[i] = QByteArrayView(reinterpret_cast<const char *>(text), size);
            else
                readThroughVariant(i, type);
        } else if ((type == SQLITE_FLOAT || type == SQLITE_INTEGER)
                   && (fieldType == TFieldType::ftFloat || fieldType == TFieldType::ftCurrency
                       || fieldType == TFieldType::ftBCD)) {
            m_values[i] = rtl::Variant(type == SQLITE_FLOAT ? sqlite3_column_double(m_statement, i)
                                                            : double(sqlite3_column_int64(m_statement, i)));
        } else if (type == SQLITE_TEXT
                   && (fieldType == TFieldType::ftDate || fieldType == TFieldType::ftTime
                       || fieldType == TFieldType::ftDateTime)) {
            const auto *text = sqlite3_column_text(m_statement, i);
            const int size = sqlite3_column_bytes(m_statement, i);
            rtl::TDateTime date;
            if (!text || !isAscii(text, size))
                readThroughVariant(i, type);
            else if (readSqlDateText(QByteArrayView(reinterpret_cast<const char *>(text), size), date))
                m_values[i] = rtl::Variant::date(date);
            else
                m_values[i] = rtl::Variant::Null();
        } else {
            readThroughVariant(i, type);
        }
    }
}

// The value as Qt's SQLite driver hands it to QSqlQuery, then as rowValues converts it.
void ProviderRowReader::readThroughVariant(int column, int type)
{
    QVariant value;
    switch (type) {
    case SQLITE_BLOB:
        value = QByteArray(static_cast<const char *>(sqlite3_column_blob(m_statement, column)),
                           sqlite3_column_bytes(m_statement, column));
        break;
    case SQLITE_INTEGER: value = qlonglong(sqlite3_column_int64(m_statement, column)); break;
    case SQLITE_FLOAT: value = sqlite3_column_double(m_statement, column); break;
    case SQLITE_NULL: value = QVariant(QMetaType::fromType<QString>()); break;
    default:
        value = QString(reinterpret_cast<const QChar *>(sqlite3_column_text16(m_statement, column)),
                        sqlite3_column_bytes16(m_statement, column) / qsizetype(sizeof(QChar)));
    }
    m_values[column] = packetValue(value, m_fields[column].type);
}

} // namespace server
