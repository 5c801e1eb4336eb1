#include "platform/db/param.h"

#include <cmath>

namespace db {

using enum TFieldType;

TParam::TParam(const QString &name, TFieldType dataType, TParamType paramType)
    : m_name(name), m_dataType(dataType), m_paramType(paramType)
{
}

TFieldType TParam::dataTypeOf(const rtl::Variant &value)
{
    switch (value.type()) {
    case rtl::varSmallint: return ftSmallint;
    case rtl::varInteger: return ftInteger;
    case rtl::varShortInt: return ftShortint;
    case rtl::varByte: return ftByte;
    case rtl::varWord: return ftWord;
    case rtl::varLongWord: return ftLongWord;
    case rtl::varInt64:
    case rtl::varUInt64: return ftLargeint;
    case rtl::varSingle: return ftSingle;
    case rtl::varDouble: return ftFloat;
    case rtl::varCurrency: return ftBCD;
    case rtl::varDate: return ftDateTime;
    case rtl::varBoolean: return ftBoolean;
    case rtl::varOleStr: return ftWideString;
    case rtl::varUString: return ftString;
    default: return ftUnknown;
    }
}

void TParam::setValue(const rtl::Variant &value)
{
    // Empty becomes null before the type is derived. Null gives ftUnknown, so an undeclared
    // parameter stays open and takes its type from the next real value.
    m_value = value.isEmpty() ? rtl::Variant::Null() : value;
    if (m_dataType == ftUnknown)
        m_dataType = dataTypeOf(m_value);
}

QString TParam::AsString() const
{
    return rtl::VarToStr(m_value);
}

int32_t TParam::AsInteger() const
{
    return IsNull() ? 0 : m_value.toInt();
}

int16_t TParam::AsSmallInt() const
{
    // The cast wraps instead of limiting: a stored 40000 comes back as -25536.
    return static_cast<int16_t>(AsInteger());
}

int64_t TParam::AsLargeInt() const
{
    return IsNull() ? 0 : m_value.toInt64();
}

double TParam::AsFloat() const
{
    return IsNull() ? 0 : m_value.toDouble();
}

rtl::TDateTime TParam::AsDateTime() const
{
    return IsNull() ? 0 : m_value.toDate();
}

bool TParam::AsBoolean() const
{
    return IsNull() ? false : m_value.toBool();
}

void TParam::setAsString(const QString &value)
{
    m_dataType = ftString;
    m_value = rtl::Variant(value);
}

void TParam::setAsInteger(int32_t value)
{
    m_dataType = ftInteger;
    m_value = rtl::Variant(value);
}

void TParam::setAsSmallInt(int16_t value)
{
    m_dataType = ftSmallint;
    m_value = rtl::Variant(value);
}

void TParam::setAsLargeInt(int64_t value)
{
    m_dataType = ftLargeint;
    m_value = rtl::Variant(value);
}

void TParam::setAsFloat(double value)
{
    m_dataType = ftFloat;
    m_value = rtl::Variant(value);
}

void TParam::setAsDateTime(rtl::TDateTime value)
{
    m_dataType = ftDateTime;
    m_value = rtl::Variant::date(value);
}

void TParam::setAsDate(rtl::TDateTime value)
{
    m_dataType = ftDate;
    // Cuts towards zero, dropping the time of day: 45000.75 is stored as 45000.
    m_value = rtl::Variant::date(std::trunc(value));
}

void TParam::setAsBoolean(bool value)
{
    m_dataType = ftBoolean;
    m_value = rtl::Variant(value);
}

} // namespace db
