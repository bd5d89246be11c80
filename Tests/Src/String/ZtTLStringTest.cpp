// CString: storage rules of the constructors, UTF-16 input, Assign and copy,
// and copies that cannot get storage.
#include "String/ZtTLString.h"

#include "Src/Allocator/TestAllocators.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using StringTest = zttest::MainHeapTest;

TEST_F(StringTest, EmptyStringsReadAsTheSharedEmptyText)
{
    const CString none;
    // A default string has no storage (capacity 0) and points at the shared g_EmptyString.
    EXPECT_EQ(none.GetString(), g_EmptyString);
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_EQ(none.GetCapacity(), 0u);

    const CString empty("");
    EXPECT_EQ(empty.GetString(), g_EmptyString);
    EXPECT_EQ(empty.GetLength(), 0u);
    // "" gets one byte of storage for its terminator, yet GetString still returns the shared empty
    // text.
    EXPECT_EQ(empty.GetCapacity(), 1u);

    const CString copyOfNone(none);
    EXPECT_EQ(copyOfNone.GetCapacity(), 1u) << "a copy of an empty string has one byte of storage";
    EXPECT_STREQ(copyOfNone.GetString(), "");

    // A null pointer is taken as empty text.
    const CString fromNull(static_cast<const char*>(nullptr));
    EXPECT_STREQ(fromNull.GetString(), "");
}

TEST_F(StringTest, TextAndCopiesOwnTheirBytes)
{
    char text[] = "photos/cat.png";
    const CString original(text);
    // Changing the source afterwards shows that the constructor copied the bytes.
    text[0] = 'X';
    EXPECT_STREQ(original.GetString(), "photos/cat.png");
    EXPECT_EQ(original.GetLength(), 14u);
    // The capacity is the length plus one for the terminator: 14 + 1 = 15.
    EXPECT_EQ(original.GetCapacity(), 15u);

    zttest::CFailingAllocator allocator;
    // The copy takes its single allocation from the given allocator, which counts it.
    const CString copy(original, &allocator);
    EXPECT_NE(copy.GetString(), original.GetString());
    EXPECT_STREQ(copy.GetString(), "photos/cat.png");
    EXPECT_EQ(copy.GetAllocator(), &allocator);
    EXPECT_EQ(allocator.GetCount(), 1u);
}

TEST_F(StringTest, Utf16TextBecomesUtf8)
{
    struct Case
    {
        std::u16string text;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"cat.png", "cat.png"},
        {u"caf\u00E9", "caf\xC3\xA9"},
        {u"\u20AC5", "\xE2\x82\xAC"
                     "5"},
        {u"\U0001F600!", "\xF0\x9F\x98\x80!"},
        {std::u16string(1, char16_t(0xD800)) + u"A", "?A"},
        {std::u16string(1, char16_t(0xDC00)), "\xED\xB0\x80"},
    };
    for (const Case& c : cases)
    {
        const CString converted(c.text.c_str());
        EXPECT_EQ(std::string(converted.GetString()), c.utf8);
        EXPECT_EQ(converted.GetLength(), c.utf8.size());
        // Each result gets exactly its UTF-8 byte count plus one for the terminator.
        EXPECT_EQ(converted.GetCapacity(), c.utf8.size() + 1);
    }
    const CString fromNull(static_cast<const char16_t*>(nullptr));
    EXPECT_STREQ(fromNull.GetString(), "");
}

TEST_F(StringTest, AssignGrowsExactlyAndNeverShrinks)
{
    CString text;
    ASSERT_EQ(text.Assign("abcdef", 6), 1u);
    // Assigning 6 characters grows the capacity to exactly 7; the shorter "xy" keeps it at 7.
    EXPECT_EQ(text.GetCapacity(), 7u);
    ASSERT_EQ(text.Assign("xy", 2), 1u);
    EXPECT_STREQ(text.GetString(), "xy");
    EXPECT_EQ(text.GetCapacity(), 7u);
    // A length of 0 takes nothing from the source and gives the empty text.
    ASSERT_EQ(text.Assign("abc", 0), 1u);
    EXPECT_STREQ(text.GetString(), "");

    // Part of its own text.
    ASSERT_EQ(text.Assign("abcdef", 6), 1u);
    // The source points into the string's own buffer, so the overlapping copy must still give
    // "cde".
    ASSERT_EQ(text.Assign(text.GetString() + 2, 3), 1u);
    EXPECT_STREQ(text.GetString(), "cde");

    // length + 1 does not fit 32 bits: refused before anything is read.
    EXPECT_EQ(text.Assign("abc", 0xFFFFFFFFu), 0u);
    // The refused Assign leaves the old text in place.
    EXPECT_STREQ(text.GetString(), "cde");
}

TEST_F(StringTest, AssignmentCopiesTheTextNotTheAllocator)
{
    zttest::CFailingAllocator allocator;
    CString target(&allocator);
    const CString source("source text");
    target = source;
    EXPECT_STREQ(target.GetString(), "source text");
    // The target keeps its own allocator and copies only the text.
    EXPECT_EQ(target.GetAllocator(), &allocator);
    // Self-assignment leaves the text intact.
    target = target;
    EXPECT_STREQ(target.GetString(), "source text");
    target = CString();
    EXPECT_STREQ(target.GetString(), "");
    // Assigning an empty string keeps the 12 bytes ("source text" is 11 plus 1) and writes the
    // empty text into them.
    EXPECT_EQ(target.GetCapacity(), 12u);
}

TEST_F(StringTest, CopiesThatCannotGetStorageThrow)
{
    zttest::CFailingAllocator allocator;
    // From here on every allocation from this allocator fails.
    allocator.RefuseAll();
    const CString source("a path that must not get lost");

    EXPECT_THROW(CString("text", &allocator), ZTSTD_ERRORS);
    EXPECT_THROW(CString(u"text", &allocator), ZTSTD_ERRORS);
    EXPECT_THROW(CString(source, &allocator), ZTSTD_ERRORS);
    // Even a copy of an empty string needs one byte of storage, as shown earlier, so it throws
    // too.
    EXPECT_THROW(CString(CString(), &allocator), ZTSTD_ERRORS);

    CString target(&allocator);
    // Assign reports the failure by returning 0 rather than throwing.
    EXPECT_EQ(target.Assign("x", 1), 0u);
    try
    {
        target = source;
        ADD_FAILURE() << "no throw";
    }
    catch (ZTSTD_ERRORS status)
    {
        // The assignment operator throws ZTSTD_E_OUTOFMEMORY.
        EXPECT_EQ(status, ZTSTD_E_OUTOFMEMORY);
    }
    // The failed assignment leaves the target with no storage, and the refused requests are not
    // counted.
    EXPECT_EQ(target.GetCapacity(), 0u);
    EXPECT_EQ(allocator.GetCount(), 0u);
}
} // namespace
