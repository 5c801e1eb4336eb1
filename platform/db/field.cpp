#include "platform/db/field.h"

#include "platform/db/dataset.h"
#include "platform/db/fieldvalue_p.h"
#include "platform/rtl/formatters.h"

namespace db {

TField::TField(TDataSet *dataSet, const FieldDef &def, int index) : m_dataSet(dataSet), m_def(def), m_index(index) {}

void TField::setDisplayLabel(const QString &label)
{
    m_def.displayLabel = label;
    // The notification lets attached views reread their titles; a field without a dataset just
    // stores the label.
    if (m_dataSet)
        m_dataSet->notify(deLayoutChange);
}

rtl::Variant TField::Value() const
{
    return m_dataSet ? m_dataSet->fieldValue(m_index) : rtl::Variant::Null();
}

void TField::setValue(const rtl::Variant &value)
{
    // The state is checked before the value is converted: "not editing" is the error to report.
    if (m_dataSet->State() != dsEdit && m_dataSet->State() != dsInsert)
        m_dataSet->error(QString::fromUtf8("El conjunto de datos no está en modo de edición o inserción"));
    // Conversion to the field's declared type happens here, so every typed setter may pass
    // whatever variant type it has at hand.
    m_dataSet->setFieldValue(m_index, detail::toFieldValue(m_def, value));
}

bool TField::IsNull() const
{
    const rtl::Variant v = Value();
    // A variant that was never assigned counts as null too, and the getters below apply the same
    // pair of tests.
    return v.isNull() || v.isEmpty();
}

QString TField::textOf(const rtl::Variant &value) const
{
    return detail::fieldText(m_def.type, value);
}

QString TField::AsString() const
{
    return textOf(Value());
}

int32_t TField::AsInteger() const
{
    const rtl::Variant v = Value();
    if (v.isNull() || v.isEmpty())
        return 0;
    return v.isText() ? rtl::StrToInt(v.toString()) : v.toInt();
}

int64_t TField::AsLargeInt() const
{
    const rtl::Variant v = Value();
    if (v.isNull() || v.isEmpty())
        return 0;
    return v.isText() ? rtl::StrToInt64(v.toString()) : v.toInt64();
}

double TField::AsFloat() const
{
    const rtl::Variant v = Value();
    if (v.isNull() || v.isEmpty())
        return 0;
    return v.isText() ? static_cast<double>(rtl::StrToFloat(v.toString())) : v.toDouble();
}

rtl::TDateTime TField::AsDateTime() const
{
    const rtl::Variant v = Value();
    if (v.isNull() || v.isEmpty())
        return 0;
    return v.isText() ? rtl::StrToDateTime(v.toString()) : v.toDate();
}

bool TField::AsBoolean() const
{
    const rtl::Variant v = Value();
    if (v.isNull() || v.isEmpty())
        return false;
    if (v.isText()) {
        // A text field reads as true when it starts with S(í), Y(es), T(rue) or 1, as on the platform.
        const QString text = v.toString();
        // Only the first character decides, with no trimming: "Sí" and "10" are true, while "No",
        // "0" and " S" are false. The empty test must come first because text[0] needs a character
        // to read.
        return !text.isEmpty() && QStringLiteral("SsYyTt1").contains(text[0]);
    }
    return v.toBool();
}

QByteArray TField::AsBytes() const
{
    const rtl::Variant v = Value();
    if (detail::isBlobType(m_def.type))
        return variantToBlob(v);
    // Outside blob fields the bytes are the UTF-8 form of the field's text, which setAsBytes
    // decodes the same way.
    return AsString().toUtf8();
}

void TField::setAsString(const QString &value)
{
    setValue(rtl::Variant(value));
}

void TField::setAsInteger(int32_t value)
{
    setValue(rtl::Variant(value));
}

void TField::setAsLargeInt(int64_t value)
{
    setValue(rtl::Variant(value));
}

void TField::setAsFloat(double value)
{
    setValue(rtl::Variant(value));
}

void TField::setAsDateTime(rtl::TDateTime value)
{
    setValue(rtl::Variant::date(value));
}

void TField::setAsBoolean(bool value)
{
    setValue(rtl::Variant(value));
}

void TField::setAsBytes(const QByteArray &value)
{
    if (detail::isBlobType(m_def.type))
        setValue(blobToVariant(value));
    else
        setAsString(QString::fromUtf8(value));
}

} // namespace db
