/*
 * Lets a form's views keep one table model while the dataset behind it changes; the model itself
 * holds the current dataset, and setting the same one again emits nothing.
 */
#include "host/datasource.h"

#include "platform/db/datasettablemodel.h"

TDataSource::TDataSource(QObject *owner) : QObject(owner), m_model(new db::DataSetTableModel(nullptr, this)) {}

TDataSource::~TDataSource() = default;

db::TDataSet *TDataSource::DataSet() const
{
    return m_model->dataSet();
}

void TDataSource::setDataSet(db::TDataSet *dataSet)
{
    if (dataSet == m_model->dataSet())
        return;
    m_model->setDataSet(dataSet);
    emit dataSetChanged(dataSet);
}
