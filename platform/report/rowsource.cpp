/*
 * Serves report fields from an in-memory table: the field name picks the column, the cursor picks
 * the row.
 */
#include "platform/report/rowsource.h"

#include "platform/report/exception.h"

namespace report {

ListRowSource::ListRowSource(QStringList columns, QVector<QVector<QVariant>> rows)
    : m_columns(std::move(columns)), m_rows(std::move(rows))
{
}

ListRowSource ListRowSource::singleColumn(const QString &column, const QStringList &values)
{
    ListRowSource source({column});
    for (const QString &value : values)
        source.append({value});
    return source;
}

QVariant ListRowSource::value(const QString &field) const
{
    // Field names ignore letter case, as the platform's datasets do.
    qsizetype column = m_columns.size() - 1;
    // Searches backwards, so the last of several matching names wins and -1 means none.
    while (column >= 0 && m_columns[column].compare(field, Qt::CaseInsensitive) != 0)
        --column;
    if (column < 0)
        throw EReportError(QStringLiteral("Campo no encontrado: %1").arg(field));
    // Checked after the name, so an unknown field throws even with no current row.
    if (eof())
        return {};
    const QVector<QVariant> &row = m_rows[m_current];
    // Rows may be shorter than the column list.
    return column < row.size() ? row[column] : QVariant();
}

} // namespace report
