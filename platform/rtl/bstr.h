#pragma once
// BSTR, the COM string the module's exports hand across the library boundary: a pointer to UTF-16
// characters preceded by a 32-bit byte length and followed by a NUL. The length makes embedded NULs
// legal; the NUL lets a caller read it as an ordinary C string. A null BSTR is the empty string.

#include <QString>
#include <cstdint>

namespace rtl {

using BSTR = char16_t *;

// A copy of a NUL-terminated text; nullptr gives nullptr, as on Windows.
BSTR SysAllocString(const char16_t *text);
// A string of exactly `length` characters copied from `text` (embedded NULs kept). With a null
// `text` the characters are zeroed. Returns nullptr when the length does not fit the 32-bit prefix.
BSTR SysAllocStringLen(const char16_t *text, unsigned length);
// Frees a string from SysAllocString*; nullptr is ignored.
void SysFreeString(BSTR text);
// Characters held (the prefix divided by two); 0 for nullptr.
unsigned SysStringLen(BSTR text);
// Bytes held, as stored in the prefix; 0 for nullptr.
unsigned SysStringByteLen(BSTR text);

// The text of a BSTR, all SysStringLen characters of it; nullptr gives empty text.
QString fromBSTR(BSTR text);
// A new BSTR holding the text; the receiver frees it with SysFreeString. Never nullptr: an empty
// text gives an allocated empty string, which is what a COM caller expects back from an export.
BSTR toBSTR(const QString &text);

} // namespace rtl
