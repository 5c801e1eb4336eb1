#pragma once
// What the engine needs from a data set: walk its rows from the first and read a field of the
// current row. A data set used only for single values (the company of a page header) is read on the
// row it stands on and never moved. Anything with First/Eof/Next and field access adapts in a few
// lines (see datasetsource.h for the platform's datasets).

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace report {

class RowSource {
public:
    virtual ~RowSource() = default;
    virtual void first() = 0;
    virtual bool eof() const = 0;
    virtual void next() = 0;
    // Value of `field` in the current row: text, a number, a QByteArray of image file bytes or a
    // QImage. An unknown field raises report::Exception.
    virtual QVariant value(const QString &field) const = 0;
};

// Rows held in memory, one value per column; used by tests, benchmarks and small fixed lists.
class ListRowSource : public RowSource {
public:
    ListRowSource(QStringList columns, QVector<QVector<QVariant>> rows = {});
    // Convenience for one-column sets such as a list of error texts.
    static ListRowSource singleColumn(const QString &column, const QStringList &values);

    void append(QVector<QVariant> row) { m_rows.append(std::move(row)); }
    int rowCount() const { return int(m_rows.size()); }

    void first() override { m_current = 0; }
    bool eof() const override { return m_current >= m_rows.size(); }
    void next() override { ++m_current; }
    QVariant value(const QString &field) const override;

private:
    QStringList m_columns;
    QVector<QVector<QVariant>> m_rows;
    qsizetype m_current = 0;
};

} // namespace report
