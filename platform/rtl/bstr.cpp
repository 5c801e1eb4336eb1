/*
 * Builds, measures and frees strings whose byte length sits just before their first character. The
 * allocators return a pointer past that prefix, and the length and free functions step back over
 * it, so they accept only pointers made here or laid out the same way. The QString conversions
 * rest on these same functions.
 */
#include "platform/rtl/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace rtl {

namespace {

constexpr std::size_t PrefixBytes = sizeof(uint32_t);

// The allocation starts at the length prefix; the BSTR points just past it.
uint32_t *prefixOf(BSTR text)
{
    return reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(text) - PrefixBytes);
}

std::size_t lengthOf(const char16_t *text)
{
    std::size_t n = 0;
    while (text[n] != u'\0')
        ++n;
    return n;
}

} // namespace

BSTR SysAllocStringLen(const char16_t *text, unsigned length)
{
    // The byte count must fit the 32-bit prefix.
    if (length > std::numeric_limits<uint32_t>::max() / sizeof(char16_t))
        return nullptr;
    const std::size_t bytes = std::size_t(length) * sizeof(char16_t);
    // Room for prefix, characters and terminator: three characters take 4 + 6 + 2 = 12 bytes.
    void *block = std::malloc(PrefixBytes + bytes + sizeof(char16_t));
    if (!block)
        return nullptr;
    *static_cast<uint32_t *>(block) = static_cast<uint32_t>(bytes);
    auto *chars = reinterpret_cast<char16_t *>(static_cast<char *>(block) + PrefixBytes);
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    // The terminator is not counted in the prefix.
    chars[length] = u'\0';
    return chars;
}

BSTR SysAllocString(const char16_t *text)
{
    if (!text)
        return nullptr;
    const std::size_t length = lengthOf(text);
    // Checked before the cast below, which would silently cut a longer length.
    if (length > std::numeric_limits<unsigned>::max())
        return nullptr;
    return SysAllocStringLen(text, static_cast<unsigned>(length));
}

void SysFreeString(BSTR text)
{
    // free needs the address malloc returned, which is the prefix, not the first character.
    if (text)
        std::free(prefixOf(text));
}

unsigned SysStringByteLen(BSTR text)
{
    return text ? *prefixOf(text) : 0;
}

unsigned SysStringLen(BSTR text)
{
    return SysStringByteLen(text) / sizeof(char16_t);
}

QString fromBSTR(BSTR text)
{
    if (!text)
        return QString();
    // Passing the length keeps embedded NULs; without it the conversion would stop at the first.
    return QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text)));
}

BSTR toBSTR(const QString &text)
{
    return SysAllocStringLen(reinterpret_cast<const char16_t *>(text.utf16()), static_cast<unsigned>(text.size()));
}

} // namespace rtl
