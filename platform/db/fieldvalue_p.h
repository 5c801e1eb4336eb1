#pragma once
// Private to platform/db: how a value is stored for a field type, and its text.

#include "platform/db/datapacket.h"

namespace db::detail {

bool isTextType(TFieldType type); // string kinds and memos
bool isIntegerType(TFieldType type);
bool isFloatType(TFieldType type); // float, currency, single, BCD
bool isDateType(TFieldType type);  // date, time, date-time
bool isBlobType(TFieldType type);  // blob, graphic
inline bool isNumericType(TFieldType type)
{
    return isIntegerType(type) || isFloatType(type);
}

// The field's title in messages: its display label, or its name when it has none.
QString displayName(const FieldDef &def);

// The stored form of `value` for a field of `def`: null (or empty) gives null; text is cut to the
// field's size; an empty text gives null for every non-text field; dates keep only their date part
// and times only their time part. Raises rtl::EDatabaseError for text that is no value of the
// field's type and for numbers outside its range, and the variant's own errors otherwise.
rtl::Variant toFieldValue(const FieldDef &def, const rtl::Variant &value);

// Text of a stored value as a field shows it (AsString): empty for null.
QString fieldText(TFieldType type, const rtl::Variant &value);

} // namespace db::detail
