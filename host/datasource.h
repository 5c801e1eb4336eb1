#pragma once
// TDataSource: links a dataset to the data-aware views of a form. A grid shows the dataset through
// model(), which follows whatever dataset the source is given (or none).
//
//     DtsFrm->setDataSet(&DtmNmActva->QryNmActva);
//     DBGrid1->setModel(DtsFrm->model());

#include "host/hostexport.h"

#include <QObject>

namespace db {
class DataSetTableModel;
class TDataSet;
} // namespace db

class QANTOR_HOST_EXPORT TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject *owner = nullptr);
    ~TDataSource() override;

    db::TDataSet *DataSet() const;
    void setDataSet(db::TDataSet *dataSet);
    db::DataSetTableModel *model() const { return m_model; }

signals:
    void dataSetChanged(db::TDataSet *dataSet);

private:
    db::DataSetTableModel *m_model;
};
