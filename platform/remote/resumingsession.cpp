#include "platform/remote/resumingsession.h"

#include "platform/rtl/variant.h"

namespace remote {

bool loginAgain(TRemoteConnection &connection, const rtl::Variant &login, QString &refusal)
{
    QVector<rtl::Variant> values{login, rtl::Variant::array({}), rtl::Variant::oleStr(QString())};
    const rtl::Variant result = connection.call(QStringLiteral("ProgramLogin"), values);
    if (result.isNumeric() && result.toInt() == 0)
        return true;
    refusal = rtl::VarToStr(values[2]);
    return false;
}

} // namespace remote
