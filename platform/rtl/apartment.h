#pragma once
// Per-thread apartment initialisation, as COM requires before a thread uses a remote object: each
// thread that opens or calls a remote-server connection first calls CoInitialize, and balances every
// successful call with CoUninitialize before it ends. The remote connection refuses to work on a
// thread that has not initialised its apartment.
//
// The count is per thread, as in COM: the first CoInitialize on a thread answers S_OK, a nested one
// S_FALSE (and still has to be balanced); CoUninitialize on a thread with no initialisation does
// nothing.

namespace rtl {

using HRESULT = long;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;

HRESULT CoInitialize();
void CoUninitialize();

// True between the first CoInitialize of this thread and the CoUninitialize that balances it.
bool IsCoInitialized();

} // namespace rtl
