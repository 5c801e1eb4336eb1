#include "platform/rtl/apartment.h"

namespace rtl {

namespace {
// Outstanding CoInitialize calls of the current thread.
thread_local int t_initCount = 0;
} // namespace

HRESULT CoInitialize()
{
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (t_initCount > 0)
        --t_initCount;
}

bool IsCoInitialized()
{
    return t_initCount > 0;
}

} // namespace rtl
