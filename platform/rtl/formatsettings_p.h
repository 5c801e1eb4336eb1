#pragma once
// The settings FormatSettings() starts from: the Qt locale named by QANTOR_LOCALE when it is set
// and not empty ("es_CO", "de_DE"; a name Qt does not know gives the invariant settings),
// otherwise the system locale.

#include "platform/rtl/formatsettings.h"

namespace rtl::detail {

TFormatSettings initialFormatSettings();

} // namespace rtl::detail
