#pragma once
// DataSetTableModel: shows any dataset in a Qt item view, one column per field titled with the
// field's display label, one row per visible record (plus the record being inserted, at its place).
// Cells hold the fields' text (AsString); numbers are right-aligned. The model follows the dataset
// through its data events and lets go of it when the dataset is destroyed.

#include <QAbstractTableModel>

namespace db {

class TDataSet;

class DataSetTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetTableModel(TDataSet *dataSet = nullptr, QObject *parent = nullptr);
    ~DataSetTableModel() override;

    void setDataSet(TDataSet *dataSet);
    TDataSet *dataSet() const { return m_dataSet; }
    // The dataset's current record as a row of the model, -1 without one.
    int currentRow() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void currentRowChanged(int row);

private:
    void attach(TDataSet *dataSet);
    void detach();
    void onDataEvent(int event);

    TDataSet *m_dataSet = nullptr;
    int m_handlerId = 0;
    int m_lastRow = -1;
};

} // namespace db
