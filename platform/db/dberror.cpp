/*
 * Turns a message or an out-of-range position into a thrown exception; neither function returns,
 * so callers need no fallback value after the call.
 */
#include "platform/db/dberror.h"

#include "platform/rtl/exception.h"

namespace db {

void DatabaseError(const QString &message, const QString &componentName)
{
    if (componentName.isEmpty())
        throw rtl::EDatabaseError(message);
    throw rtl::EDatabaseError(componentName + QStringLiteral(": ") + message);
}

void ListIndexError(int index)
{
    throw rtl::EListError(QString::fromUtf8("Índice de lista fuera de límites (%1)").arg(index));
}

} // namespace db
