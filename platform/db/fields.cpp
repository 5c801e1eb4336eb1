#include "platform/db/fields.h"

#include "platform/db/dataset.h"
#include "platform/db/dberror.h"
#include "platform/db/field.h"

namespace db {

// Defined here because unique_ptr needs the complete TField to delete it.
TFields::~TFields() = default;

TField *TFields::Fields(int index) const
{
    if (index < 0 || index >= Count())
        ListIndexError(index);
    return m_fields[index].get();
}

int TFields::IndexOf(const QString &name) const
{
    for (int i = 0; i < Count(); ++i)
        if (sameFieldName(m_fields[i]->FieldName(), name))
            return i;
    return -1;
}

TField *TFields::FindField(const QString &name) const
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : m_fields[i].get();
}

TField *TFields::FieldByName(const QString &name) const
{
    if (TField *field = FindField(name))
        return field;
    DatabaseError(QString::fromUtf8("Campo '%1' no encontrado").arg(name), m_dataSet ? m_dataSet->Name() : QString());
}

} // namespace db
