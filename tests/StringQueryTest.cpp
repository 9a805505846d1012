// StringQueryTest.cpp - length, text access, hash, comparison and searches of string handles.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <zhandles/zhandles.h>

#include "Engine.h"

using namespace std::literals;

// The tables below use this value both as the "not found" answer and as a start position. As a
// start it is the harshest one: adding a needle length of 1 wraps to 0, so a range check written
// as a sum would let it through.
static_assert(ZendString::npos == SIZE_MAX, "npos is the largest size_t");

namespace {

constexpr size_t npos = ZendString::npos;

// Texts in the tables are views: a default view stands for a null text, and
// the literals keep their NUL bytes.
std::string describe(std::string_view text) {
    // The pointer decides, not the length: "" has a non-null pointer and prints as two quotes, so
    // a failing row tells a null text from an empty one.
    if (text.data() == nullptr) {
        return "null";
    }
    std::string out = "\"";
    // Read as unsigned, byte 0xff reaches snprintf as 255 and prints as \xff; a signed char would
    // be negative and widen to \xffffffff. The text a, NUL, b prints as "a\x00b".
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

// A handle on a new string with the subject's bytes, or a null handle.
ZendString subject(std::string_view text) { return ZendString(text); }

// Runs `query` on the argument in each of its forms. The forms that carry the
// full length (view, handle, engine string) must give `full`; the char const*
// form, which ends at the first NUL, must give `cString`.
template <typename R, typename Query>
void expectEveryForm(std::string_view arg, R full, R cString, Query query) {
    // A null view gives a null handle, a null engine pointer and a null char const*, so a single
    // row with {} covers the null case of every form.
    ZendString handle(arg);
    // Borrowed from the handle without a reference of its own, so the handle has to outlive the
    // queries below.
    zend_string const* engineString = handle.get();
    EXPECT_EQ(query(arg), full) << "as std::string_view";
    EXPECT_EQ(query(static_cast<ZendString const&>(handle)), full) << "as ZendString const&";
    EXPECT_EQ(query(engineString), full) << "as zend_string const*";
    // Only the pointer is passed on, so the bytes behind the view must be followed by a NUL. The
    // literals in the tables are; a view cut out of the middle of a longer text would be read past
    // its end.
    EXPECT_EQ(query(arg.data()), cString) << "as char const*";
}

}  // namespace

TEST(StringQuery, NullHandleAnswers) {
    ZendString const s;
    EXPECT_EQ(s.size(), 0u);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), nullptr);
    // Stops the test here on failure, since the next line reads through the pointer. Unlike
    // data(), c_str() on a null handle still gives a readable empty text.
    ASSERT_NE(s.c_str(), nullptr);
    EXPECT_EQ(s.c_str()[0], '\0');
    EXPECT_EQ(s.view().data(), nullptr);
    EXPECT_EQ(s.view().size(), 0u);
    EXPECT_EQ(s.hash(), 0u);
}

TEST(StringQuery, TextAccess) {
    // A null view has no place here: the loop takes ZSTR_VAL of the handle's string, which needs a
    // real one.
    std::string_view const texts[] = {"abc", "", "a\0bc"sv, "\xff"};
    for (std::string_view text : texts) {
        SCOPED_TRACE(describe(text));
        ZendString const s(text);
        char const* val = ZSTR_VAL(s.get());
        EXPECT_EQ(s.size(), text.size());
        EXPECT_EQ(s.empty(), text.empty());
        EXPECT_EQ(s.data(), val);
        EXPECT_EQ(s.c_str(), val);
        EXPECT_EQ(s.c_str()[text.size()], '\0');
        EXPECT_EQ(s.view().data(), val);
        EXPECT_EQ(s.view().size(), text.size());
        // front() refers to the string's own bytes, not to a copy. For the empty text that is the
        // terminator, so the check holds for each row.
        EXPECT_EQ(&s.front(), val);
        // back() sits at size - 1, which for an empty text would lie before the first byte, so it
        // is asked only where there is a last byte.
        if (!text.empty()) {
            EXPECT_EQ(&s.back(), val + text.size() - 1);
            EXPECT_EQ(s.back(), text.back());
        }
    }
    EXPECT_EQ(ZendString("").front(), '\0');
}

TEST(StringQuery, Compare) {
    struct Case {
        std::string_view subject, arg;
        int full, cString;
        // When null or length decides, the answer is exactly -1, 0 or 1: "a\0c" against the char
        // const* "a" is two bytes longer, yet gives 1, not 2. When differing bytes decide, the
        // size of the number is left open.
        bool exact;  // else only the sign is fixed
    };
    Case const cases[] = {
        // Null orders before every text, the empty one included.
        {{}, {}, 0, 0, true},
        {{}, "", -1, -1, true},
        {{}, "abc", -1, -1, true},
        {"", {}, 1, 1, true},
        {"abc", {}, 1, 1, true},
        {"", "", 0, 0, true},
        {"", "a", -1, -1, true},
        {"", "\0"sv, -1, 0, true},
        {"abc", "", 1, 1, true},
        // Bytes first, then length.
        {"abc", "abc", 0, 0, true},
        {"abc", "ab", 1, 1, true},
        {"abc", "abcd", -1, -1, true},
        {"abc", "abd", -1, -1, false},
        {"abc", "abb", 1, 1, false},
        {"abc", "ab\0"sv, 1, 1, false},
        {"a\0c"sv, "a\0c"sv, 0, 1, true},
        {"a\0c"sv, "a\0d"sv, -1, 1, false},
        {"a\0c"sv, "a", 1, 1, true},
        // Bytes compare as unsigned values.
        {"\x80", "\x7f", 1, 1, false},
        {"a", "\xff", -1, -1, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(describe(c.subject) + " against " + describe(c.arg));
        ZendString const s = subject(c.subject);
        expectEveryForm(c.arg, c.full, c.cString, [&](auto const& arg) {
            int r = s.compare(arg);
            // Without `exact` the answer is cut to its sign: 5 gives 1 - 0 = 1, and -5 gives 0 - 1
            // = -1.
            return c.exact ? r : (r > 0) - (r < 0);
        });
    }
}

TEST(StringQuery, FindAndContains) {
    struct Case {
        std::string_view subject, needle;
        // Positions count from the start of the subject, not from `pos`: "bc" in "abcabc" from 2
        // is found at 4. `cString` differs where the needle holds a NUL: "\0b" is at 1 as a view,
        // but as char const* it is empty and so never found.
        size_t pos, full, cString;
    };
    Case const cases[] = {
        {"abcabc", "bc", 0, 1, 1},
        {"abcabc", "bc", 2, 4, 4},
        {"abcabc", "bc", 4, 4, 4},
        {"abcabc", "bc", 5, npos, npos},
        {"abcabc", "c", 5, 5, 5},
        {"abcabc", "c", 6, npos, npos},
        {"abcabc", "a", npos, npos, npos},
        {"abcabc", "abcabc", 0, 0, 0},
        {"abcabc", "abcabca", 0, npos, npos},
        {"abcabc", "ca", 0, 2, 2},
        {"abcabc", "abd", 0, npos, npos},
        {"abcabc", "bca", 2, npos, npos},
        // An empty needle is never found.
        {"abcabc", "", 0, npos, npos},
        {"abcabc", "", 3, npos, npos},
        {"abcabc", "", 6, npos, npos},
        {"abcabc", {}, 0, npos, npos},
        {"", "", 0, npos, npos},
        {"", "a", 0, npos, npos},
        {{}, "a", 0, npos, npos},
        {{}, "", 0, npos, npos},
        {{}, {}, 0, npos, npos},
        // NUL bytes are text; a char const* needle ends at its first one.
        {"a\0bc"sv, "bc", 0, 2, 2},
        {"a\0bc"sv, "\0b"sv, 0, 1, npos},
        {"a\0bc"sv, "a\0"sv, 0, 0, 0},
        {"a\0bc"sv, "\0"sv, 2, npos, npos},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(describe(c.subject) + " for " + describe(c.needle) + " from " + std::to_string(c.pos));
        ZendString const s = subject(c.subject);
        expectEveryForm(c.needle, c.full, c.cString, [&](auto const& needle) { return s.find(needle, c.pos); });
        // contains() takes no start position, so only rows that search from 0 apply, and its
        // answer must be true exactly where find() gives a position.
        if (c.pos == 0) {
            expectEveryForm(c.needle, c.full != npos, c.cString != npos,
                            [&](auto const& needle) { return s.contains(needle); });
        }
    }
}

TEST(StringQuery, FindFirstOf) {
    struct Case {
        std::string_view subject;
        char c;
        // `expected` is an index into the whole subject too: 'c' in "abcabc" from 3 is at 5. A
        // start at or past the length, such as 6 or npos, finds nothing.
        size_t pos, expected;
    };
    Case const cases[] = {
        {"abcabc", 'c', 0, 2},
        {"abcabc", 'c', 3, 5},
        {"abcabc", 'c', 5, 5},
        {"abcabc", 'c', 6, npos},
        {"abcabc", 'c', npos, npos},
        {"abcabc", 'a', 1, 3},
        {"abcabc", 'z', 0, npos},
        {"", 'a', 0, npos},
        {"", '\0', 0, npos},
        {{}, 'a', 0, npos},
        {{}, '\0', 0, npos},
        // NUL is searched like any byte; the terminator is not part of the text.
        {"a\0bc"sv, '\0', 0, 1},
        {"a\0bc"sv, '\0', 2, npos},
        {"a\0bc"sv, 'c', 0, 3},
        {"abc", '\0', 0, npos},
        {"\xff", '\xff', 0, 0},
    };
    for (Case const& c : cases) {
        // The byte is wrapped in a view of length 1, so that a searched NUL shows up as \x00 in
        // the trace.
        SCOPED_TRACE(describe(c.subject) + " for " + describe(std::string_view(&c.c, 1)) + " from " +
                     std::to_string(c.pos));
        EXPECT_EQ(subject(c.subject).find_first_of(c.c, c.pos), c.expected);
    }
}

TEST(StringQuery, EndsWithText) {
    struct Case {
        std::string_view subject, suffix;
        bool full, cString;
    };
    // Empty arguments differ from those of find() and contains(): "" is never found in a text, yet
    // it ends every text that is not null. A null suffix fails even on an empty or null subject,
    // so {} and "" can't be swapped in these rows.
    Case const cases[] = {
        {"abcabc", "bc", true, true},
        {"abcabc", "abc", true, true},
        {"abcabc", "abcabc", true, true},
        {"abcabc", "cabc", true, true},
        {"abcabc", "ab", false, false},
        {"abcabc", "a", false, false},
        {"abcabc", "xabcabc", false, false},
        // An empty suffix ends every string, a null one none.
        {"abcabc", "", true, true},
        {"abcabc", {}, false, false},
        {"", "", true, true},
        {"", {}, false, false},
        {"", "a", false, false},
        {{}, "", false, false},
        {{}, {}, false, false},
        {{}, "a", false, false},
        {"a\0bc"sv, "\0bc"sv, true, true},
        {"a\0bc"sv, "bc", true, true},
        {"a\0bc"sv, "a\0"sv, false, false},
        {"abc", "c\0"sv, false, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(describe(c.subject) + " for " + describe(c.suffix));
        ZendString const s = subject(c.subject);
        EXPECT_EQ(s.ends_with(c.suffix), c.full) << "as std::string_view";
        // The suffix is cut at its first NUL here: "c\0" becomes "c", which ends "abc", while the
        // two-byte view above does not.
        EXPECT_EQ(s.ends_with(c.suffix.data()), c.cString) << "as char const*";
    }
}

TEST(StringQuery, EndsWithByte) {
    struct Case {
        std::string_view subject;
        char c;
        bool expected;
    };
    // Asking for '\0' shows whether the terminator is mistaken for text: "ab\0" really ends in a
    // NUL byte, while "abc" and "" only have one behind their last byte.
    Case const cases[] = {
        {"abcabc", 'c', true}, {"abcabc", 'b', false}, {"", 'a', false},       {"", '\0', false},
        {{}, 'a', false},      {{}, '\0', false},      {"ab\0"sv, '\0', true}, {"abc", '\0', false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(describe(c.subject) + " for " + describe(std::string_view(&c.c, 1)));
        EXPECT_EQ(subject(c.subject).ends_with(c.c), c.expected);
    }
}

// A literal nullptr is the null argument in every family.
TEST(StringQuery, LiteralNullptrIsTheNullArgument) {
    ZendString const text("abc");
    ZendString const empty("");
    ZendString const null;
    // A bare nullptr converts equally well to char const* and zend_string const*, so these calls
    // also check that the overloads settle on one without a cast.
    EXPECT_EQ(text.compare(nullptr), 1);
    EXPECT_EQ(empty.compare(nullptr), 1);
    EXPECT_EQ(null.compare(nullptr), 0);
    EXPECT_EQ(text.find(nullptr, 0), npos);
    EXPECT_FALSE(text.contains(nullptr));
    EXPECT_FALSE(text.ends_with(nullptr));
    EXPECT_FALSE(empty.ends_with(nullptr));
}

TEST(StringQuery, QueriesNeitherAllocateNorCount) {
    ZendString const s("call a function");
    ZendString const needle("function");
    zend_string* interned = ZSTR_KNOWN(ZEND_STR_FUNCTION);
    uint32_t const internedCount = GC_REFCOUNT(interned);
    // Taken after both handles exist, because each of them allocates a string. A handle created
    // further down and still alive at the end would raise the number.
    size_t const blocks = engine::liveBlocks();

    EXPECT_EQ(s.find(needle, 0), 7u);
    // The answer is again 7, the index in the whole text, although the search starts at 2.
    EXPECT_EQ(s.find(interned, 2), 7u);
    EXPECT_EQ(s.find("func", 0), 7u);
    EXPECT_TRUE(s.contains(needle));
    EXPECT_TRUE(s.contains(interned));
    EXPECT_LT(s.compare(needle), 0);
    EXPECT_LT(s.compare(static_cast<zend_string const*>(interned)), 0);
    EXPECT_TRUE(s.ends_with(needle.view()));
    EXPECT_TRUE(s.ends_with("function"));

    EXPECT_EQ(engine::liveBlocks(), blocks);
    // A count still at 1 shows that no query kept a reference to its subject or needle.
    EXPECT_EQ(GC_REFCOUNT(s.get()), 1u);
    EXPECT_EQ(GC_REFCOUNT(needle.get()), 1u);
    EXPECT_EQ(GC_REFCOUNT(interned), internedCount);
}

// hash() is the engine's hash, stored in the string on first use.
TEST(StringQuery, HashIsStoredByTheEngine) {
    std::string_view const texts[] = {"some text", "", "a\0b"sv};
    for (std::string_view text : texts) {
        SCOPED_TRACE(describe(text));
        // The expected hash comes from a string of its own, so that the one under test still has
        // no stored hash when hash() is first called.
        zend_string* separate = zend_string_init(text.data(), text.size(), false);
        zend_ulong const expected = zend_string_hash_func(separate);
        zend_string_release(separate);

        ZendString const s(text);
        // Zero means not computed yet. The assertion also guards the write below, which plants a
        // false hash and must only ever touch a fresh string, not a shared one.
        ASSERT_EQ(ZSTR_H(s.get()), 0u);
        EXPECT_EQ(s.hash(), expected);
        EXPECT_EQ(ZSTR_H(s.get()), expected);

        // Once stored, the hash is read back, not computed again.
        ZSTR_H(s.get()) = expected ^ 1;
        // The planted value differs from the true hash in its lowest bit. The engine sets the top
        // bit of every string hash, so the value can't be zero and pass for a missing one.
        EXPECT_EQ(s.hash(), expected ^ 1);
    }

    zend_string* interned = ZSTR_KNOWN(ZEND_STR_FUNCTION);
    ASSERT_TRUE(ZSTR_IS_INTERNED(interned));
    // An interned string already carries its hash, so the handle has only to read it back.
    ASSERT_NE(ZSTR_H(interned), 0u);
    EXPECT_EQ(ZendString(interned, false).hash(), ZSTR_H(interned));
}
