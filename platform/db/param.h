#pragma once
// TParam: one parameter of a dataset's command (name, declared type, direction, value). A new or
// cleared parameter is null. The typed setters also declare the type (setAsSmallInt makes it
// ftSmallint); setValue declares it from the value's own type only while it is still ftUnknown.
// The getters read a null as empty text, 0 or false.

#include "platform/db/datapacket.h"
#include "platform/rtl/datetime.h"

#include <QString>
#include <cstdint>

namespace db {

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
public:
    TParam() = default;
    explicit TParam(const QString &name, TFieldType dataType = TFieldType::ftUnknown, TParamType paramType = ptUnknown);

    const QString &Name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    TFieldType DataType() const { return m_dataType; }
    void setDataType(TFieldType type) { m_dataType = type; }
    TParamType ParamType() const { return m_paramType; }
    void setParamType(TParamType type) { m_paramType = type; }

    const rtl::Variant &Value() const { return m_value; }
    void setValue(const rtl::Variant &value); // an empty variant is stored as null
    bool IsNull() const { return m_value.isNull(); }
    void Clear() { m_value = rtl::Variant::Null(); }

    QString AsString() const;
    void setAsString(const QString &value); // ftString
    int32_t AsInteger() const;
    void setAsInteger(int32_t value);  // ftInteger
    int16_t AsSmallInt() const;        // the low 16 bits of the integer value
    void setAsSmallInt(int16_t value); // ftSmallint, a 16-bit variant
    int64_t AsLargeInt() const;
    void setAsLargeInt(int64_t value); // ftLargeint
    double AsFloat() const;
    void setAsFloat(double value); // ftFloat
    rtl::TDateTime AsDateTime() const;
    void setAsDateTime(rtl::TDateTime value); // ftDateTime, a date variant
    void setAsDate(rtl::TDateTime value);     // ftDate, the day only
    bool AsBoolean() const;
    void setAsBoolean(bool value); // ftBoolean

    // The field type the platform gives a variant type (varSmallint -> ftSmallint, varDate ->
    // ftDateTime, varCurrency -> ftBCD, text -> ftString, ...); ftUnknown for empty, null, arrays.
    static TFieldType dataTypeOf(const rtl::Variant &value);

private:
    QString m_name;
    TFieldType m_dataType = TFieldType::ftUnknown;
    TParamType m_paramType = ptUnknown;
    rtl::Variant m_value = rtl::Variant::Null();
};

} // namespace db
