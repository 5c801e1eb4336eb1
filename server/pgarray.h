#pragma once
// The text of a PostgreSQL array value ("{1,2,NULL}"), built one element at a time, so that a whole
// column of many rows travels as one parameter and the statement expands it with unnest. Texts are
// always quoted with their quotes and backslashes escaped; numbers are written in the shortest form
// that reads back as the same double.

#include <QString>

namespace server {

class PgArray {
public:
    void add(qint64 value);
    void add(int value) { add(qint64(value)); }
    void add(double value);
    void add(const QString &text);
    void addNull();

    // The literal of the elements added so far: "{}" when none.
    QString text() const { return m_text + '}'; }
    int size() const { return m_size; }
    void clear();

private:
    void separate();

    QString m_text = QStringLiteral("{");
    int m_size = 0;
};

} // namespace server
