#include "platform/db/fielddefs.h"

#include "platform/db/dberror.h"
#include "platform/rtl/exception.h"

namespace db {

FieldDef &TFieldDefs::Add(const QString &name, TFieldType type, int size, bool required)
{
    FieldDef def;
    def.name = name;
    def.type = type;
    def.size = size;
    def.required = required;
    return Add(def);
}

FieldDef &TFieldDefs::Add(const FieldDef &def)
{
    if (IndexOf(def.name) >= 0)
        throw rtl::EDatabaseError(QString::fromUtf8("Nombre de campo duplicado '%1'").arg(def.name));
    m_defs.append(def);
    // The reference points into the vector, so finish using it before the next Add, which may move
    // the elements.
    return m_defs.last();
}

static void checkIndex(int index, int count)
{
    if (index < 0 || index >= count)
        ListIndexError(index);
}

FieldDef &TFieldDefs::Items(int index)
{
    checkIndex(index, Count());
    return m_defs[index];
}

const FieldDef &TFieldDefs::Items(int index) const
{
    checkIndex(index, Count());
    return m_defs[index];
}

bool sameFieldName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

int indexOfField(const QVector<FieldDef> &defs, const QString &name)
{
    for (int i = 0; i < defs.size(); ++i)
        if (sameFieldName(defs[i].name, name))
            return i;
    return -1;
}

int TFieldDefs::IndexOf(const QString &name) const
{
    return indexOfField(m_defs, name);
}

const FieldDef *TFieldDefs::Find(const QString &name) const
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &m_defs[i];
}

} // namespace db
