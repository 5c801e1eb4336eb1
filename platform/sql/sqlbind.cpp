#include "platform/sql/sqlbind_p.h"

#include "platform/db/params.h"
#include "platform/rtl/exception.h"
#include "platform/sql/connection.h"
#include "platform/sql/sqltext.h"

#include <QSqlError>
#include <cmath>

namespace sql::detail {

namespace {

// Day number 0 of a TDateTime: 1.0 is 1899-12-31 and 2.0 is 1900-01-01.
const QDate DayZero(1899, 12, 30);
constexpr qint64 MSecsPerDay = 86400000;

QMetaType metaTypeOf(db::TFieldType type)
{
    using db::TFieldType;
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftShortint:
    case TFieldType::ftByte:
    case TFieldType::ftAutoInc: return QMetaType::fromType<int>();
    case TFieldType::ftLargeint:
    case TFieldType::ftLongWord: return QMetaType::fromType<qlonglong>();
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftSingle: return QMetaType::fromType<double>();
    case TFieldType::ftBoolean: return QMetaType::fromType<bool>();
    case TFieldType::ftDate: return QMetaType::fromType<QDate>();
    case TFieldType::ftTime: return QMetaType::fromType<QTime>();
    case TFieldType::ftDateTime: return QMetaType::fromType<QDateTime>();
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic: return QMetaType::fromType<QByteArray>();
    default: return QMetaType::fromType<QString>();
    }
}

bool isBlob(db::TFieldType type)
{
    return type == db::TFieldType::ftBlob || type == db::TFieldType::ftGraphic;
}

} // namespace

// For example, -1.25 splits into day -1 and fraction 0.25, which is 1899-12-29 06:00.
QDateTime toQDateTime(rtl::TDateTime value)
{
    // The day is the integer part and the time the absolute fraction, also before 1899.
    const double day = std::trunc(value);
    qint64 msecs = std::llround(std::fabs(value - day) * MSecsPerDay);
    qint64 days = qint64(day);
    // Rounding to milliseconds can fill the whole day, which QTime cannot represent. The carry
    // moves away from zero, as the day part does: 1.9999999999 becomes day 2 at 00:00, and
    // -1.9999999999 becomes day -2.
    if (msecs >= MSecsPerDay) {
        msecs -= MSecsPerDay;
        days += value < 0 ? -1 : 1;
    }
    return QDateTime(DayZero.addDays(days), QTime::fromMSecsSinceStartOfDay(int(msecs)));
}

rtl::TDateTime fromQDateTime(const QDateTime &value)
{
    const double days = double(DayZero.daysTo(value.date()));
    const double time = double(value.time().msecsSinceStartOfDay()) / MSecsPerDay;
    // Before day zero the time is subtracted, mirroring toQDateTime: 1899-12-29 06:00 gives -1 -
    // 0.25 = -1.25. Adding it would give -0.75, which reads back as 18:00 on 1899-12-30.
    return days >= 0 ? days + time : days - time;
}

QVariant toQVariant(const rtl::Variant &value, db::TFieldType type)
{
    if (value.isArray())
        throw rtl::EDatabaseError(QStringLiteral("Un arreglo no puede ser el valor de un parámetro"));
    if (value.isNull() || value.isEmpty())
        return QVariant(metaTypeOf(type));
    if (isBlob(type))
        return db::variantToBlob(value);
    switch (value.type()) {
    case rtl::varSmallint:
    case rtl::varInteger:
    case rtl::varShortInt:
    case rtl::varByte:
    case rtl::varWord: return QVariant(value.toInt());
    case rtl::varLongWord:
    case rtl::varInt64:
    case rtl::varUInt64: return QVariant(qlonglong(value.toInt64()));
    case rtl::varSingle:
    case rtl::varDouble:
    case rtl::varCurrency: return QVariant(value.toDouble());
    case rtl::varBoolean: return QVariant(value.toBool());
    case rtl::varDate:
        if (type == db::TFieldType::ftDate)
            return QVariant(toQDateTime(value.toDate()).date());
        return QVariant(toQDateTime(value.toDate()));
    default: return QVariant(value.toString());
    }
}

db::TFieldType fieldTypeOf(const QMetaType &type)
{
    using db::TFieldType;
    switch (type.id()) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Int: return TFieldType::ftInteger;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return TFieldType::ftLargeint;
    case QMetaType::Float:
    case QMetaType::Double: return TFieldType::ftFloat;
    case QMetaType::Bool: return TFieldType::ftBoolean;
    case QMetaType::QDate: return TFieldType::ftDate;
    case QMetaType::QTime: return TFieldType::ftTime;
    case QMetaType::QDateTime: return TFieldType::ftDateTime;
    case QMetaType::QByteArray: return TFieldType::ftBlob;
    default: return TFieldType::ftString;
    }
}

rtl::Variant fromQVariant(const QVariant &value, db::TFieldType type)
{
    using db::TFieldType;
    if (value.isNull())
        return rtl::Variant::Null();
    switch (type) {
    case TFieldType::ftInteger: return rtl::Variant(int32_t(value.toInt()));
    case TFieldType::ftLargeint: return rtl::Variant(int64_t(value.toLongLong()));
    case TFieldType::ftFloat: return rtl::Variant(value.toDouble());
    case TFieldType::ftBoolean: return rtl::Variant(value.toBool());
    case TFieldType::ftDate: return rtl::Variant::date(double(DayZero.daysTo(value.toDate())));
    case TFieldType::ftTime: return rtl::Variant::date(double(value.toTime().msecsSinceStartOfDay()) / MSecsPerDay);
    case TFieldType::ftDateTime: return rtl::Variant::date(fromQDateTime(value.toDateTime()));
    case TFieldType::ftBlob: return db::blobToVariant(value.toByteArray());
    default: return rtl::Variant(value.toString());
    }
}

QSqlError execute(TADConnection &connection, QSqlQuery &query, const QString &sql, const db::TParams &params)
{
    const PositionalSql positional = toPositional(applyDialectSections(sql, connection.driverId()));
    if (positional.names.isEmpty())
        return query.exec(positional.text) ? QSqlError() : query.lastError();
    // Look every parameter up first: a missing one fails before the database sees the statement.
    QVariantList values;
    values.reserve(positional.names.size());
    for (const QString &name : positional.names) {
        const db::TParam *param = params.ParamByName(name);
        values.append(toQVariant(param->Value(), param->DataType()));
    }
    if (!query.prepare(positional.text))
        return query.lastError();
    for (const QVariant &value : std::as_const(values))
        query.addBindValue(value);
    return query.exec() ? QSqlError() : query.lastError();
}

} // namespace sql::detail
