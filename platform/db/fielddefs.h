#pragma once
// TFieldDefs: the structure of a dataset's records, one FieldDef per column. An in-memory dataset
// is created from it; any dataset refreshes it from the data it opens on.

#include "platform/db/datapacket.h"

namespace db {

// Field names match ignoring letter case, wherever a dataset looks one up.
bool sameFieldName(const QString &a, const QString &b);
// Position of the definition named `name` in `defs`, -1 when absent.
int indexOfField(const QVector<FieldDef> &defs, const QString &name);

class TFieldDefs {
public:
    TFieldDefs() = default;
    explicit TFieldDefs(QVector<FieldDef> defs) : m_defs(std::move(defs)) {}

    // Adds a definition; a name already present (in any letter case) raises EDatabaseError
    // "Nombre de campo duplicado 'X'".
    FieldDef &Add(const QString &name, TFieldType type, int size = 0, bool required = false);
    FieldDef &Add(const FieldDef &def);

    int Count() const { return int(m_defs.size()); }
    // EListError "Índice de lista fuera de límites (5)" outside 0..Count()-1.
    FieldDef &Items(int index);
    const FieldDef &Items(int index) const;
    FieldDef &operator[](int index) { return Items(index); }
    const FieldDef &operator[](int index) const { return Items(index); }

    // Position of the definition named `name` (letter case ignored), -1 when absent.
    int IndexOf(const QString &name) const;
    const FieldDef *Find(const QString &name) const;
    void Clear() { m_defs.clear(); }

    const QVector<FieldDef> &list() const { return m_defs; }

private:
    QVector<FieldDef> m_defs;
};

} // namespace db
