/*
 * Builds the text of a PostgreSQL array element by element: the adders call separate() first,
 * which puts a comma before all but the first and counts them. The closing brace is left to
 * text(), so adding can go on afterwards.
 */
#include "server/pgarray.h"

#include <QLocale>

#include <cmath>

namespace server {

void PgArray::separate()
{
    // Tests the count before raising it: 1 then NULL gives "{1,NULL".
    if (m_size++)
        m_text += ',';
}

void PgArray::add(qint64 value)
{
    separate();
    m_text += QString::number(value);
}

void PgArray::add(double value)
{
    separate();
    if (std::isnan(value))
        m_text += QLatin1String("NaN");
    else if (std::isinf(value))
        m_text += value > 0 ? QLatin1String("Infinity") : QLatin1String("-Infinity");
    else
        m_text += QString::number(value, 'g', QLocale::FloatingPointShortest);
}

void PgArray::add(const QString &text)
{
    separate();
    m_text.reserve(m_text.size() + text.size() + 2);
    m_text += '"';
    for (const QChar c : text) {
        if (c == '"' || c == '\\')
            m_text += '\\';
        m_text += c;
    }
    m_text += '"';
}

void PgArray::addNull()
{
    separate();
    m_text += QLatin1String("NULL");
}

void PgArray::clear()
{
    m_text = QStringLiteral("{");
    m_size = 0;
}

} // namespace server
