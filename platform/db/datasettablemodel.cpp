#include "platform/db/datasettablemodel.h"

#include "platform/db/dataset.h"
#include "platform/db/fieldvalue_p.h"

namespace db {

DataSetTableModel::DataSetTableModel(TDataSet *dataSet, QObject *parent) : QAbstractTableModel(parent)
{
    attach(dataSet);
}

DataSetTableModel::~DataSetTableModel()
{
    detach();
}

void DataSetTableModel::setDataSet(TDataSet *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    // The swap sits inside one reset, so views drop their old indexes and reread both dimensions.
    // The signal follows endResetModel, when listeners can already query the new rows, and is sent
    // even if the row number is the same, since it now means another record.
    beginResetModel();
    detach();
    attach(dataSet);
    endResetModel();
    emit currentRowChanged(m_lastRow);
}

void DataSetTableModel::attach(TDataSet *dataSet)
{
    m_dataSet = dataSet;
    // Cleared before the null test, so that detaching with a null dataset reports row -1.
    m_lastRow = -1;
    if (!m_dataSet)
        return;
    m_handlerId = m_dataSet->addDataEventHandler([this](TDataEvent event) { onDataEvent(event); });
    m_lastRow = m_dataSet->viewCurrentRow();
}

void DataSetTableModel::detach()
{
    if (m_dataSet)
        m_dataSet->removeDataEventHandler(m_handlerId);
    m_dataSet = nullptr;
    m_handlerId = 0;
}

int DataSetTableModel::currentRow() const
{
    return m_dataSet ? m_dataSet->viewCurrentRow() : -1;
}

void DataSetTableModel::onDataEvent(int event)
{
    switch (event) {
    case deDataSetDestroyed:
        beginResetModel();
        m_dataSet = nullptr;
        m_handlerId = 0;
        endResetModel();
        break;
    case deRecordChange: {
        const int row = m_dataSet->viewCurrentRow();
        if (row >= 0 && columnCount() > 0)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        return;
    }
    case deDataSetScroll: break;
    default:
        // Open, close, posts, deletes, filters, new titles and state changes all reshape the rows
        // or the columns; a reset is the one notification that is right for each of them.
        beginResetModel();
        endResetModel();
        break;
    }
    const int row = currentRow();
    if (row != m_lastRow) {
        m_lastRow = row;
        emit currentRowChanged(row);
    }
}

int DataSetTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() || !m_dataSet ? 0 : m_dataSet->viewRowCount();
}

int DataSetTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_dataSet ? 0 : m_dataSet->FieldCount();
}

QVariant DataSetTableModel::data(const QModelIndex &index, int role) const
{
    if (!m_dataSet || !index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    const TField *field = m_dataSet->Fields()[index.column()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return field->textOf(m_dataSet->viewValue(index.row(), index.column()));
    case Qt::TextAlignmentRole:
        return int((detail::isNumericType(field->DataType()) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    default: return QVariant();
    }
}

QVariant DataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && m_dataSet && section >= 0
        && section < m_dataSet->FieldCount())
        return m_dataSet->Fields()[section]->DisplayLabel();
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace db
