/*
 * Checks the BSTR functions against the COM memory layout: a 32-bit byte count, the UTF-16 text,
 * then a terminating NUL. Strings made from QString, from NUL-terminated text and from a counted
 * buffer are measured, compared and converted back. An owning pointer frees each allocated string,
 * also when an assertion leaves the test early.
 */
#include "platform/rtl/bstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace rtl;

namespace {

// unique_ptr does not call its deleter for a null pointer, so a failed allocation needs no extra
// check.
struct BstrFree {
    void operator()(char16_t *text) const { SysFreeString(text); }
};
using OwnedBstr = std::unique_ptr<char16_t, BstrFree>;

// The 32-bit byte count stored just before the characters, read the way a COM peer reads it.
uint32_t prefix(BSTR text)
{
    uint32_t bytes = 0;
    // Copies the four bytes that end where the text begins; for "QNmActva", 8 units, they hold 16.
    std::memcpy(&bytes, reinterpret_cast<const char *>(text) - sizeof bytes, sizeof bytes);
    return bytes;
}

struct TextRow {
    const char *name;
    QString text;
};

// Lengths count UTF-16 units: the clef outside the basic plane is two of them.
const TextRow TextRows[] = {
    {"ascii", QStringLiteral("QNmActva")},
    {"accents", QStringLiteral("GESTIÓN Y ADMÓN. - Nómina- Actualización")},
    {"surrogate pair", QString::fromUtf8("clave \xF0\x9D\x84\x9E fin")},
    {"embedded NUL", QString::fromUtf16(u"a\0b", 3)},
    {"empty", QString()},
};

TEST(Bstr, ToBstrKeepsLengthPrefixAndTerminator)
{
    for (const TextRow &row : TextRows) {
        SCOPED_TRACE(row.name);
        const OwnedBstr b(toBSTR(row.text));
        ASSERT_NE(b.get(), nullptr) << "an export hands back an allocated string even when empty";
        EXPECT_EQ(SysStringLen(b.get()), unsigned(row.text.size()));
        EXPECT_EQ(SysStringByteLen(b.get()), 2u * unsigned(row.text.size()));
        EXPECT_EQ(prefix(b.get()), 2u * uint32_t(row.text.size()));
        EXPECT_EQ(b.get()[row.text.size()], u'\0');
        // memcmp goes on past an embedded NUL, where a comparison of C strings would stop after
        // the "a" of "a\0b".
        EXPECT_EQ(std::memcmp(b.get(), row.text.utf16(), 2 * row.text.size()), 0);
        EXPECT_EQ(fromBSTR(b.get()), row.text);
    }
}

TEST(Bstr, SysAllocStringStopsAtTheFirstNul)
{
    // The array holds five characters before its own terminator, but without a given length the
    // first NUL ends the text at 2.
    const OwnedBstr b(SysAllocString(u"ab\0cd"));
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(SysStringLen(b.get()), 2u);
    EXPECT_EQ(fromBSTR(b.get()), QStringLiteral("ab"));
}

TEST(Bstr, SysAllocStringLenCopiesExactlyOrZeroes)
{
    const OwnedBstr part(SysAllocStringLen(u"Textos.ini", 6));
    EXPECT_EQ(fromBSTR(part.get()), QStringLiteral("Textos"));
    EXPECT_EQ(part.get()[6], u'\0');

    // With no source text the four characters are zeroed, yet the length is still 4, not 0.
    const OwnedBstr zeroed(SysAllocStringLen(nullptr, 4));
    ASSERT_NE(zeroed.get(), nullptr);
    EXPECT_EQ(SysStringLen(zeroed.get()), 4u);
    EXPECT_EQ(fromBSTR(zeroed.get()), QString(4, QChar(0)));
}

TEST(Bstr, NullStringsAndImpossibleLengths)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(fromBSTR(nullptr), QString());
    SysFreeString(nullptr); // must be harmless, as on Windows
    // 2^31 characters need 2^32 bytes, one more than the prefix holds.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

} // namespace
