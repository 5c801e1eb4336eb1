#pragma once
// Variant: the platform's dynamically typed value with OLE type codes, one-dimensional arrays indexed
// from 0, and the platform's conversion and comparison rules:
//  - Boolean true is -1 as a number, false 0; as text "True" / "False";
//  - empty converts to 0, to empty text, to date 0 and to false;
//  - null refuses every conversion (EVariantTypeCastError) except VarToStr, which gives empty text;
//  - text converts through the locale's decimal separator and short date format (FormatSettings());
//  - a failed conversion raises EVariantTypeCastError
//    "Could not convert variant of type (UnicodeString) into type (Double)"; every variant failure
//    derives from EVariantError, so a caller can tell a refused conversion from any other failure.

#include "platform/rtl/datetime.h"

#include <QString>
#include <QVector>
#include <cstdint>
#include <memory>
#include <variant>

namespace rtl {

enum VarType : uint16_t {
    varEmpty = 0,
    varNull = 1,
    varSmallint = 2,
    varInteger = 3,
    varSingle = 4,
    varDouble = 5,
    varCurrency = 6,
    varDate = 7,
    varOleStr = 8,
    varBoolean = 11,
    varVariant = 12,
    varShortInt = 16,
    varByte = 17,
    varWord = 18,
    varLongWord = 19,
    varInt64 = 20,
    varUInt64 = 21,
    varString = 0x0100, // 8-bit text; only named in messages (text is held as varOleStr or varUString)
    varUString = 0x0102,
    varArray = 0x2000,
};

// Currency as the platform stores it: a 64-bit integer scaled by 10,000.
struct Currency {
    int64_t scaled = 0;
    // Rounds to four decimals, ties to even; EVariantTypeCastError outside the currency range.
    static Currency fromDouble(long double value);
    long double toDouble() const { return static_cast<long double>(scaled) / 10000.0L; }
    friend bool operator==(Currency, Currency) = default;
};

class Variant {
public:
    Variant() = default; // empty
    static Variant Null();
    static Variant fromType(VarType type); // empty value of that type's zero

    Variant(bool v);
    Variant(int8_t v);
    Variant(uint8_t v);
    Variant(int16_t v);
    Variant(uint16_t v);
    Variant(int32_t v);
    Variant(uint32_t v);
    Variant(int64_t v);
    Variant(uint64_t v);
    // int64_t is `long` here; these take `long long` literals (5LL) without ambiguity.
    Variant(long long v) : Variant(static_cast<int64_t>(v)) {}
    Variant(unsigned long long v) : Variant(static_cast<uint64_t>(v)) {}
    Variant(float v);
    Variant(double v);
    Variant(long double v); // stored as double
    Variant(Currency v);
    Variant(const QString &v);               // varUString
    Variant(const char *v);                  // varUString from UTF-8
    Variant(const char16_t *v);              // varUString
    static Variant oleStr(const QString &v); // varOleStr
    static Variant date(TDateTime v);        // varDate
    // One-dimensional array of variants, indexed from 0 (VarArrayCreate([0, n-1], varVariant)).
    static Variant array(const QVector<Variant> &items);
    static Variant arrayOf(std::initializer_list<Variant> items);

    uint16_t type() const; // VarType code; arrays are varArray | varVariant
    bool isEmpty() const { return type() == varEmpty; }
    bool isNull() const { return type() == varNull; }
    bool isArray() const;
    bool isNumeric() const; // integers, floats, currency
    bool isText() const;    // varOleStr or varUString

    // Strict casts (null raises).
    QString toString() const;
    int32_t toInt() const; // floats round ties to even, as the platform does
    int64_t toInt64() const;
    double toDouble() const;
    long double toExtended() const;
    Currency toCurrency() const;
    TDateTime toDate() const;
    bool toBool() const;

    // Array access: EVariantError "Invalid argument" when not an array, "Variant array bounds error"
    // for an index outside [0, arrayHighBound()].
    int arrayHighBound() const; // -1 for an empty array
    int arrayCount() const;
    const Variant &operator[](int index) const;
    Variant &operator[](int index); // detaches: arrays have value semantics
    QVector<Variant> arrayItems() const;

    // Variant of another type (VarAsType); raises as the casts do.
    Variant asType(VarType type) const;

    // Platform comparison: numbers numerically (Boolean true as -1, date as its day count, currency
    // against a float after rounding the float to four decimals), text with text by UTF-16 code units
    // (case-sensitive), text with a number, date or currency by converting the text (EVariantError
    // when it does not convert), text with a Boolean by the Boolean's text; empty acts as 0 or as
    // empty text; null equals only null and orders before everything. Arrays are equal when their
    // items are pairwise equal; ordering an array raises EVariantError.
    bool operator==(const Variant &other) const;
    bool operator!=(const Variant &other) const { return !(*this == other); }
    bool operator<(const Variant &other) const;
    bool operator>(const Variant &other) const { return other < *this; }
    bool operator<=(const Variant &other) const { return !(other < *this); }
    bool operator>=(const Variant &other) const { return !(*this < other); }

    // Same type code and same value (arrays item by item): what a copy or a round trip must keep,
    // where operator== would also accept 5 (16-bit) for 5.0 (double).
    bool isIdentical(const Variant &other) const;

    // Name of a type code as the platform writes it in conversion errors ("Null", "String", "Double").
    static QString typeName(uint16_t type);

private:
    using Array = std::shared_ptr<QVector<Variant>>;
    struct NullTag {
        friend bool operator==(NullTag, NullTag) = default;
    };
    using Storage = std::variant<std::monostate, NullTag, bool, int64_t, uint64_t, double, Currency, QString, Array>;
    uint16_t m_type = varEmpty;
    Storage m_value;
    [[noreturn]] void castError(uint16_t target) const;
    int64_t toInt64As(uint16_t target) const;
    long double toFloatAs(uint16_t target) const;
    // <0, 0, >0; with forEquality a mismatch of null or array only has to be non-zero.
    static int compare(const Variant &a, const Variant &b, bool forEquality);
};

// Text of any variant, null giving empty text (VarToStr).
QString VarToStr(const Variant &v);
bool VarIsNull(const Variant &v);
bool VarIsEmpty(const Variant &v);
bool VarIsArray(const Variant &v);
Variant VarArrayOf(std::initializer_list<Variant> items);

} // namespace rtl
