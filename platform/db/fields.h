#pragma once
// TFields: the fields of a dataset in column order, found by position or by name (letter case
// ignored, as the platform compares field names).

#include <QString>
#include <memory>
#include <vector>

namespace db {

class TDataSet;
class TField;

class TFields {
public:
    explicit TFields(TDataSet *dataSet) : m_dataSet(dataSet) {}
    ~TFields();
    TFields(const TFields &) = delete;
    TFields &operator=(const TFields &) = delete;

    int Count() const { return int(m_fields.size()); }
    // EListError "Índice de lista fuera de límites (5)" outside 0..Count()-1.
    TField *Fields(int index) const;
    TField *operator[](int index) const { return Fields(index); }
    // nullptr when absent.
    TField *FindField(const QString &name) const;
    // EDatabaseError "Campo 'X' no encontrado", behind the dataset's name when it has one.
    TField *FieldByName(const QString &name) const;
    int IndexOf(const QString &name) const;

private:
    friend class TDataSet;
    TDataSet *m_dataSet;
    std::vector<std::unique_ptr<TField>> m_fields;
};

} // namespace db
