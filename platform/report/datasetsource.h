#pragma once
// The platform's datasets as row sources: a client dataset, a remote one or a query feeds a data
// band directly. Header-only, so the report library does not depend on the dataset library; a
// program that uses it links the dataset library anyway.
//
//   db::TClientDataSet CdsRptErrores; ...
//   report::DataSetSource clientRows(CdsRptErrores);
//   engine.setDataSource("CdsRptErrores", &clientRows);

#include "platform/db/dataset.h"
#include "platform/report/rowsource.h"

namespace report {

class DataSetSource : public RowSource {
public:
    explicit DataSetSource(db::TDataSet &dataSet) : m_dataSet(dataSet) {}

    void first() override { m_dataSet.First(); }
    bool eof() const override { return m_dataSet.Eof(); }
    void next() override { m_dataSet.Next(); }
    // Blobs (a logo) as their bytes, everything else as the field shows it. An unknown field raises
    // the dataset's own "Campo 'X' no encontrado".
    QVariant value(const QString &field) const override
    {
        const db::TField *f = m_dataSet.FieldByName(field);
        if (f->DataType() == db::TFieldType::ftBlob)
            return f->AsBytes();
        return f->AsString();
    }

private:
    db::TDataSet &m_dataSet;
};

} // namespace report
