#pragma once
// TField: one column of a dataset, read and written on the dataset's current record (or on the
// record being edited or inserted).
//
// Reading never fails for a missing value: with no current record, or a null value, AsString is
// empty, AsInteger / AsLargeInt / AsFloat / AsDateTime are 0 and AsBoolean is false. Writing needs
// the dataset in dsEdit or dsInsert and converts the value to the field's type: an empty text is a
// null for every non-text field, text is cut to the field's size, "abc" into an integer field
// raises EDatabaseError "'abc' no es un valor entero válido para el campo 'X'", 70000 into a
// 16-bit field "70000 no es un valor válido para el campo 'X'. El rango permitido es de -32768 a
// 32767" (X being the display label, or the name when there is none).

#include "platform/db/datapacket.h"
#include "platform/rtl/datetime.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace db {

class TDataSet;

class TField {
public:
    TField(TDataSet *dataSet, const FieldDef &def, int index);

    const QString &FieldName() const { return m_def.name; }
    TFieldType DataType() const { return m_def.type; }
    int Size() const { return m_def.size; }
    bool Required() const { return m_def.required; }
    void setRequired(bool required) { m_def.required = required; }
    // The column title: the display label when set, the field name otherwise.
    QString DisplayLabel() const { return m_def.displayLabel.isEmpty() ? m_def.name : m_def.displayLabel; }
    void setDisplayLabel(const QString &label);
    const FieldDef &Def() const { return m_def; }
    int Index() const { return m_index; }
    TDataSet *DataSet() const { return m_dataSet; }

    // The stored value: null when there is no current record; a variant of the field's own type
    // otherwise (16-bit integer for ftSmallint, date for ftDate, Currency for ftBCD, ...).
    rtl::Variant Value() const;
    void setValue(const rtl::Variant &value);
    bool IsNull() const;
    void Clear() { setValue(rtl::Variant::Null()); }

    QString AsString() const;
    void setAsString(const QString &value);
    int32_t AsInteger() const;
    void setAsInteger(int32_t value);
    int64_t AsLargeInt() const;
    void setAsLargeInt(int64_t value);
    double AsFloat() const;
    void setAsFloat(double value);
    rtl::TDateTime AsDateTime() const;
    void setAsDateTime(rtl::TDateTime value);
    bool AsBoolean() const;
    void setAsBoolean(bool value);
    // Blob bytes (for text fields: the UTF-8 bytes of the text).
    QByteArray AsBytes() const;
    void setAsBytes(const QByteArray &value);

    // Text of a value of this field as AsString shows it (grids use it for rows off the cursor).
    QString textOf(const rtl::Variant &value) const;

private:
    friend class TDataSet;
    TDataSet *m_dataSet;
    FieldDef m_def;
    int m_index;
};

} // namespace db
