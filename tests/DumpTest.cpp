// DumpTest.cpp - the text dumps of values, strings and tables, and the engine state they leave behind.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <zend_API.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

template <class Dumpable>
std::string dumpText(Dumpable const& thing, int level) {
    std::ostringstream os;
    thing.dump(os, level);
    return os.str();
}

// Prefixes every line of `text` with `spaces` spaces.
std::string indented(std::string_view text, size_t spaces) {
    std::string out(spaces, ' ');
    for (char c : text) {
        out += c;
        if (c == '\n') {
            out.append(spaces, ' ');
        }
    }
    return out;
}

// The part of a counted header a dump may touch: the count and the GC flags.
struct Header {
    uint32_t refcount;
    uint32_t flags;
    bool operator==(Header const& o) const { return refcount == o.refcount && flags == o.flags; }
    bool protectedMark() const { return (flags & GC_PROTECTED) != 0; }
};
std::ostream& operator<<(std::ostream& os, Header const& h) {
    return os << "{count " << h.refcount << ", flags 0x" << std::hex << h.flags << std::dec << "}";
}
template <class Counted>
Header headerOf(Counted* p) {
    return {GC_REFCOUNT(p), GC_FLAGS(p)};
}

// Appends a table value that holds one more reference on `t`. `into` may be
// `t` itself, held twice then: a fixture the engine's own tests build the same
// way, telling a debug engine that the write to a shared table is meant.
void addShared(zend_array* into, char const* key, zend_array* t) {
    GC_ADDREF(t);
    zval z;
    ZVAL_ARR(&z, t);
    HT_ALLOW_COW_VIOLATION(into);
    zend_hash_str_add(into, key, std::strlen(key), &z);
}
// Appends an immutable table the way cached literals are stored: uncounted.
void addImmutable(zend_array* into, char const* key, zend_array* t) {
    zval z;
    ZVAL_ARR(&z, t);
    Z_TYPE_INFO(z) = IS_ARRAY;
    zend_hash_str_add(into, key, std::strlen(key), &z);
}

// ---------------------------------------------------------------------------
// Values, strings and tables against their expected text.

struct TextCase {
    char const* name;
    ZVal (*make)();
    int level;
    char const* expected;
};

ZVal uncounted(uint32_t typeInfo) {
    zval z;
    ZVAL_PTR(&z, nullptr);
    Z_TYPE_INFO(z) = typeInfo;
    return ZVal::take(z);
}

TextCase const valueCases[] = {
    {"undef", [] { return ZVal(); }, 0, "UNDEF"},
    {"null", [] { return ZVal::makeNull(); }, 1, "  NULL"},
    {"false", [] { return ZVal(false); }, 0, "bool(false)"},
    {"true at 2", [] { return ZVal(true); }, 2, "    bool(true)"},
    {"negative", [] { return ZVal(-5); }, 0, "int(-5)"},
    {"min long", [] { return ZVal(std::numeric_limits<long long>::min()); }, 0, "int(-9223372036854775808)"},
    {"max long at 1", [] { return ZVal(std::numeric_limits<long long>::max()); }, 1, "  int(9223372036854775807)"},
    {"1.5", [] { return ZVal(1.5); }, 0, "double(1.5)"},
    {"1.0", [] { return ZVal(1.0); }, 0, "double(1)"},
    {"1e20", [] { return ZVal(1e20); }, 0, "double(1e+20)"},
    {"2.5e-5", [] { return ZVal(2.5e-5); }, 0, "double(2.5e-05)"},
    {"six digits", [] { return ZVal(1.0 / 3.0); }, 0, "double(0.333333)"},
    {"rounded up", [] { return ZVal(999999.5); }, 0, "double(1e+06)"},
    {"negative zero", [] { return ZVal(-0.0); }, 0, "double(-0)"},
    {"infinity", [] { return ZVal(-std::numeric_limits<double>::infinity()); }, 0, "double(-inf)"},
    {"resource", [] { return uncounted(IS_RESOURCE); }, 1, "  RESOURCE"},
    {"constant ast", [] { return uncounted(IS_CONSTANT_AST); }, 0, "CONSTANT_AST"},
    {"pointer slot", [] { return uncounted(IS_PTR); }, 1, "  UNKNOWN"},
    {"type code 200", [] { return uncounted(200); }, 0, "UNKNOWN"},
    {"object",
     [] {
         zval z;
         object_init(&z);
         return ZVal::take(z);
     },
     2, "    OBJECT"},
    {"empty string", [] { return ZVal(ZendString(ZSTR_EMPTY_ALLOC(), false)); }, 0, "string(0) \"\""},
    {"counted string at 1", [] { return ZVal(ZendString("abc")); }, 1, "  string(3) \"abc\""},
    {"interned string",
     [] {
         EXPECT_TRUE(ZSTR_IS_INTERNED(ZSTR_KNOWN(ZEND_STR_KEY)));
         return ZVal(ZendString(ZSTR_KNOWN(ZEND_STR_KEY), false));
     },
     0, "string(3) \"key\""},
    {"quotes and high bytes", [] { return ZVal(ZendString("say \"hi\" \xc3\xa9\xff")); }, 0,
     "string(12) \"say \"hi\" \xc3\xa9\xff\""},
    {"NUL inside", [] { return ZVal(ZendString(std::string_view("ab\0de", 5))); }, 0, "string(5) \"ab\""},
    {"engine empty array",
     [] {
         zval z;
         ZVAL_EMPTY_ARRAY(&z);
         return ZVal(z);
     },
     0, "array(0) {\n}"},
    {"empty table at 2", [] { return ZVal(ZendArray(0)); }, 2, "    array(0) {\n    }"},
    {"packed with a hole",
     [] {
         zend_array* t = zend_new_array(3);
         zend_hash_real_init_packed(t);
         for (zend_long v : {10, 20, 30}) {
             zval z;
             ZVAL_LONG(&z, v);
             zend_hash_next_index_insert(t, &z);
         }
         zend_hash_index_del(t, 1);
         EXPECT_TRUE(HT_IS_PACKED(t));
         EXPECT_EQ(t->nNumUsed, 3u);
         return ZVal(t);
     },
     0, "array(2) {\n  [0]=>\n  int(10)\n  [2]=>\n  int(30)\n}"},
    {"hash with a hole at 1",
     [] {
         zend_array* t = zend_new_array(3);
         for (char const* k : {"a", "b", "c"}) {
             zval z;
             ZVAL_STR(&z, zend_string_init(k, 1, 0));
             zend_hash_str_add(t, k, 1, &z);
         }
         zend_hash_str_del(t, "b", 1);
         EXPECT_FALSE(HT_IS_PACKED(t));
         return ZVal(t);
     },
     1, "  array(2) {\n    [\"a\"]=>\n    string(1) \"a\"\n    [\"c\"]=>\n    string(1) \"c\"\n  }"},
    {"integer keys unsigned",
     [] {
         zend_array* t = zend_new_array(3);
         zval z;
         ZVAL_NULL(&z);
         zend_hash_index_add(t, ZEND_ULONG_MAX, &z);
         zend_hash_index_add(t, static_cast<zend_ulong>(-5), &z);
         zend_hash_index_add(t, ZEND_LONG_MAX, &z);
         return ZVal(t);
     },
     0,
     "array(3) {\n  [18446744073709551615]=>\n  NULL\n  [18446744073709551611]=>\n  NULL\n"
     "  [9223372036854775807]=>\n  NULL\n}"},
    {"string keys as text",
     [] {
         zend_array* t = zend_new_array(3);
         zval z;
         ZVAL_TRUE(&z);
         zend_hash_str_add(t, "a\0b", 3, &z);
         zend_hash_str_add(t, "q\"\xc3\xa9", 4, &z);
         zend_hash_str_add(t, "", 0, &z);
         return ZVal(t);
     },
     0, "array(3) {\n  [\"a\"]=>\n  bool(true)\n  [\"q\"\xc3\xa9\"]=>\n  bool(true)\n  [\"\"]=>\n  bool(true)\n}"},
};

void PrintTo(TextCase const& c, std::ostream* os) { *os << c.name; }

class ValueText : public testing::TestWithParam<TextCase> {};

TEST_P(ValueText, WritesTheExpectedTextAndLeavesCountsAlone) {
    TextCase const& c = GetParam();
    ZVal value = c.make();
    bool counted = Z_REFCOUNTED_P(value.get());
    Header before = counted ? headerOf(Z_COUNTED_P(value.get())) : Header{};
    EXPECT_EQ(dumpText(value, c.level), c.expected);
    if (counted) {
        EXPECT_EQ(headerOf(Z_COUNTED_P(value.get())), before);
    }
    // A string or table dumped through its own handle writes the same text.
    if (value.isString()) {
        EXPECT_EQ(dumpText(value.asString(), c.level), c.expected);
    } else if (value.isArray()) {
        EXPECT_EQ(dumpText(value.asArray(), c.level), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Dump, ValueText, testing::ValuesIn(valueCases), [](auto const& info) {
    std::string name;
    for (char const* p = info.param.name; *p; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
});

TEST(Dump, EmptyHandlesAtTheirLevels) {
    struct Case {
        int level;
        char const* string;
        char const* array;
    } const cases[] = {
        {0, "string(null)", "array(null)"},
        {1, "  string(null)", "  array(null)"},
        {2, "    string(null)", "    array(null)"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(dumpText(ZendString(), c.level), c.string) << "level " << c.level;
        EXPECT_EQ(dumpText(ZendArray(), c.level), c.array) << "level " << c.level;
    }
}

// A negative level writes as level 0, and the nested levels follow from 0.
TEST(Dump, NegativeLevelIsLevelZero) {
    ZendArray outer(1);
    ZendArray inner(1);
    EXPECT_TRUE(inner.add(ZVal(1)));
    EXPECT_TRUE(outer.add("k", ZVal(inner)));
    std::string const expected = "array(1) {\n  [\"k\"]=>\n  array(1) {\n    [0]=>\n    int(1)\n  }\n}";
    for (int level : {-1, -7}) {
        EXPECT_EQ(dumpText(outer, level), expected) << "level " << level;
        EXPECT_EQ(dumpText(ZVal(outer), level), expected) << "level " << level;
        EXPECT_EQ(dumpText(ZVal(5), level), "int(5)") << "level " << level;
        EXPECT_EQ(dumpText(ZendString("ab"), level), "string(2) \"ab\"") << "level " << level;
        EXPECT_EQ(dumpText(ZendArray(), level), "array(null)") << "level " << level;
    }
}

TEST(Dump, ReferencesAndIndirectSlotsAreNotFollowed) {
    ZendArray target(1);
    EXPECT_TRUE(target.add(ZVal(1)));
    zval inner;
    ZVAL_ARR(&inner, target.get());
    GC_ADDREF(target.get());  // the reference holds a count of its own on the table
    zval ref;
    ZVAL_NEW_REF(&ref, &inner);
    ZVal reference = ZVal::take(ref);
    zval slot;
    ZVAL_INDIRECT(&slot, reference.get());
    ZVal indirect = ZVal::take(slot);
    Header before = headerOf(target.get());

    EXPECT_EQ(dumpText(reference, 1), "  REFERENCE");
    EXPECT_EQ(dumpText(indirect, 0), "INDIRECT");
    EXPECT_EQ(headerOf(target.get()), before);
    EXPECT_EQ(GC_REFCOUNT(Z_REF_P(reference.get())), 1u);
}

// The length goes through the stream's own integer insertion, the formatted
// pieces through {fmt}, so only the former follows the stream's flags.
TEST(Dump, StringLengthFollowsTheStreamFlags) {
    std::ostringstream os;
    os << std::hex << std::showbase;
    ZendString s(std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"));
    s.dump(os, 1);
    os.put('|');
    ZVal(36).dump(os, 0);
    EXPECT_EQ(os.str(), "  string(0x24) \"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ\"|int(36)");
}

// ---------------------------------------------------------------------------
// Nested tables: the worked example, shared, self-containing and immutable tables.

char const workedExample[] = R"(array(4) {
  ["name"]=>
  string(3) "abc"
  [7]=>
  int(42)
  ["list"]=>
  array(2) {
    [0]=>
    double(1.5)
    [1]=>
    bool(true)
  }
  ["self"]=>
  *RECURSION*
})";

char const sharedPair[] = R"(array(2) {
  [0]=>
  int(1)
  [1]=>
  int(2)
})";

char const immutablePair[] = R"(array(2) {
  ["inner"]=>
  array(1) {
    [0]=>
    string(1) "j"
  }
  ["again"]=>
  array(1) {
    [0]=>
    string(1) "j"
  }
})";

// Top holds, in order: "a" => A, the table of the worked example (which
// contains itself under "self" and the packed table B under "list"); "s1" and
// "s2" => the same table S; "i" => the immutable table I, which holds the
// immutable table J twice; "e" => the engine's empty array.
class DumpTables : public testing::Test {
protected:
    void SetUp() override {
        zval z;
        a = zend_new_array(4);
        abc = zend_string_init("abc", 3, 0);
        ZVAL_STR(&z, abc);
        zend_hash_str_add(a, "name", 4, &z);
        ZVAL_LONG(&z, 42);
        zend_hash_index_add(a, 7, &z);
        b = zend_new_array(2);
        zend_hash_real_init_packed(b);
        ZVAL_DOUBLE(&z, 1.5);
        zend_hash_next_index_insert(b, &z);
        ZVAL_TRUE(&z);
        zend_hash_next_index_insert(b, &z);
        ZVAL_ARR(&z, b);
        zend_hash_str_add(a, "list", 4, &z);  // A holds B's only reference
        addShared(a, "self", a);

        s = zend_new_array(2);
        for (zend_long v : {1, 2}) {
            ZVAL_LONG(&z, v);
            zend_hash_next_index_insert(s, &z);
        }

        j = zend_new_array(1);
        ZVAL_INTERNED_STR(&z, ZSTR_CHAR('j'));
        zend_hash_next_index_insert(j, &z);
        i = zend_new_array(2);
        addImmutable(i, "inner", j);
        addImmutable(i, "again", j);
        jTypeInfo = makeImmutable(j);
        iTypeInfo = makeImmutable(i);

        top = zend_new_array(5);
        ZVAL_ARR(&z, a);
        zend_hash_str_add(top, "a", 1, &z);  // Top holds the creation reference of A
        ZVAL_ARR(&z, s);
        zend_hash_str_add(top, "s1", 2, &z);
        addShared(top, "s2", s);
        addImmutable(top, "i", i);
        ZVAL_EMPTY_ARRAY(&z);
        zend_hash_str_add(top, "e", 1, &z);
    }

    void TearDown() override {
        zend_hash_str_del(a, "self", 4);  // breaks the cycle so that A can go with Top
        zend_array_release(top);
        GC_TYPE_INFO(i) = iTypeInfo;
        zend_array_release(i);
        GC_TYPE_INFO(j) = jTypeInfo;
        zend_array_release(j);
    }

    // Turns a filled table into one like those the opcode cache keeps;
    // gives back the type info to restore before freeing it.
    static uint32_t makeImmutable(zend_array* t) {
        uint32_t saved = GC_TYPE_INFO(t);
        GC_ADD_FLAGS(t, GC_IMMUTABLE | GC_NOT_COLLECTABLE);
        return saved;
    }

    std::vector<Header> headers() const {
        return {headerOf(top), headerOf(a), headerOf(b), headerOf(s), headerOf(i), headerOf(j), headerOf(abc)};
    }

    std::string topText() const {
        return "array(5) {\n  [\"a\"]=>\n" + indented(workedExample, 2) + "\n  [\"s1\"]=>\n" + indented(sharedPair, 2) +
               "\n  [\"s2\"]=>\n" + indented(sharedPair, 2) + "\n  [\"i\"]=>\n" + indented(immutablePair, 2) +
               "\n  [\"e\"]=>\n  array(0) {\n  }\n}";
    }

    zend_array* top = nullptr;
    zend_array* a = nullptr;
    zend_array* b = nullptr;
    zend_array* s = nullptr;
    zend_array* i = nullptr;
    zend_array* j = nullptr;
    zend_string* abc = nullptr;
    uint32_t iTypeInfo = 0;
    uint32_t jTypeInfo = 0;
};

TEST_F(DumpTables, WorkedExampleAtLevelsZeroAndOne) {
    ZendArray handle(a);
    ZVal value(handle);
    std::vector<Header> before = headers();
    for (int level : {0, 1}) {
        std::string expected = indented(workedExample, 2 * static_cast<size_t>(level));
        EXPECT_EQ(dumpText(handle, level), expected);
        EXPECT_EQ(dumpText(value, level), expected);
        EXPECT_EQ(headers(), before) << "level " << level;
    }
    EXPECT_FALSE(headerOf(a).protectedMark());
}

TEST_F(DumpTables, WholeTreeWithSharedSelfContainedAndImmutableTables) {
    ZendArray handle(top);
    std::vector<Header> before = headers();
    EXPECT_EQ(dumpText(handle, 0), topText());
    EXPECT_EQ(dumpText(handle, 2), indented(topText(), 4));
    EXPECT_EQ(headers(), before);
    // An immutable table at the top is written in full as well.
    EXPECT_EQ(dumpText(ZendArray(i), 0), immutablePair);
    EXPECT_EQ(headers(), before);
}

TEST(Dump, TableThatContainsItselfDirectly) {
    ZendArray loop(1);
    zval z;
    ZVAL_ARR(&z, loop.get());
    GC_ADDREF(loop.get());
    HT_ALLOW_COW_VIOLATION(loop.get());  // a fixture: it holds itself directly, which no script can build
    zend_hash_next_index_insert(loop.get(), &z);
    Header before = headerOf(loop.get());
    EXPECT_EQ(dumpText(loop, 0), "array(1) {\n  [0]=>\n  *RECURSION*\n}");
    EXPECT_EQ(dumpText(ZVal(loop), 1), "  array(1) {\n    [0]=>\n    *RECURSION*\n  }");
    EXPECT_EQ(headerOf(loop.get()), before);
    HT_ALLOW_COW_VIOLATION(loop.get());  // again: the first insert initialised the table's flags
    zend_hash_index_del(loop.get(), 0);
}

// A stream buffer that keeps every piece it is given and lets the test look
// at the engine state at the moment each piece arrives.
class ProbeBuf : public std::streambuf {
public:
    std::function<void(std::string_view)> onPiece;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            char ch = traits_type::to_char_type(c);
            onPiece(std::string_view(&ch, 1));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(char const* p, std::streamsize n) override {
        onPiece(std::string_view(p, static_cast<size_t>(n)));
        return n;
    }
};

// A locale whose numbers group digits by threes with a comma.
struct GroupedDigits : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

// Whatever the stream's state, a string dump writes what the stream's own
// insertions make of its parts: a stream set to anything but decimal without
// padding in the classic locale gets its length (and, for a width, its first
// text) formatted by the stream. Long texts and short ones alike.
TEST(Dump, StringDumpFollowsTheStreamStateItIsGiven) {
    struct Case {
        char const* name;
        void (*setUp)(std::ostream&);
    } const cases[] = {
        {"default", [](std::ostream&) {}},
        {"hex, showbase", [](std::ostream& os) { os << std::hex << std::showbase; }},
        {"showpos", [](std::ostream& os) { os << std::showpos; }},
        {"uppercase hex", [](std::ostream& os) { os << std::hex << std::uppercase; }},
        {"width and fill", [](std::ostream& os) { os << std::setfill('*') << std::setw(12); }},
        {"grouping locale", [](std::ostream& os) { os.imbue(std::locale(std::locale::classic(), new GroupedDigits)); }},
    };
    std::string const longText(5000, 'x');
    for (std::string const& text : {std::string("abc"), longText}) {
        ZendString s{std::string_view(text)};
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", length " + std::to_string(text.size()));
            std::ostringstream got;
            c.setUp(got);
            s.dump(got, 2);
            std::ostringstream want;
            c.setUp(want);
            want.put(' ').put(' ').put(' ').put(' ');
            want << "string(" << static_cast<unsigned long long>(text.size()) << ") \"" << text.c_str() << "\"";
            EXPECT_EQ(got.str(), want.str());
            EXPECT_EQ(got.width(), 0);

            // A table of them: into a string stream (whose pieces the dump may
            // hand over in bulk) as into a stream buffer that sees every piece.
            ZendArray table(2);
            (void)table.add("s", ZVal(s));
            (void)table.add(ZVal(ZendArray(1)));
            std::ostringstream bulk;
            c.setUp(bulk);
            table.dump(bulk, 1);
            std::string pieces;
            ProbeBuf probe;
            probe.onPiece = [&](std::string_view piece) { pieces += piece; };
            std::ostream each(&probe);
            c.setUp(each);
            table.dump(each, 1);
            EXPECT_EQ(bulk.str(), pieces);
        }
    }
}

TEST_F(DumpTables, MarksAndExtraCountsWhileTablesAreBeingWritten) {
    ZendArray handle(top);
    std::vector<Header> before = headers();
    enum { Top, A, B, S, I, J };
    struct Seen {
        std::string piece;
        std::vector<Header> state;
        size_t liveBlocks;
    };
    std::vector<Seen> seen;
    std::string text;
    ProbeBuf buf;
    buf.onPiece = [&](std::string_view piece) {
        seen.push_back({std::string(piece), headers(), engine::liveBlocks()});
        text += piece;
    };
    std::ostream os(&buf);
    size_t const liveBefore = engine::liveBlocks();
    handle.dump(os, 0);
    ASSERT_EQ(text, topText());

    auto at = [&](std::string_view piece, size_t nth) -> Seen const& {
        for (Seen const& x : seen) {
            if (x.piece == piece && nth-- == 0) {
                return x;
            }
        }
        ADD_FAILURE() << "no piece " << piece;
        return seen.front();
    };
    auto marked = [&](Seen const& x, int table, uint32_t extra) {
        return x.state[table] == Header{before[table].refcount + extra, before[table].flags | GC_PROTECTED};
    };
    for (Seen const& x : seen) {
        // The table being dumped carries its mark and one count for the
        // whole call; immutable tables are never touched.
        EXPECT_TRUE(marked(x, Top, 1)) << x.piece;
        EXPECT_EQ(x.state[I], before[I]) << x.piece;
        EXPECT_EQ(x.state[J], before[J]) << x.piece;
        // Strings and tables are written in place: no copy of one is ever made.
        EXPECT_EQ(x.liveBlocks, liveBefore) << x.piece;
    }
    // A nested table: the parent's count, the temporary handle's and its own dump's.
    EXPECT_TRUE(marked(at("    *RECURSION*", 0), A, 3));
    EXPECT_TRUE(marked(at("      double(1.5)", 0), B, 3));
    EXPECT_TRUE(marked(at("      double(1.5)", 0), A, 3));
    // The shared table is marked while it is written, and clear in between.
    EXPECT_TRUE(marked(at("    int(1)", 0), S, 3));
    EXPECT_EQ(at("  [\"s2\"]=>\n", 0).state[S], before[S]);
    EXPECT_TRUE(marked(at("    int(1)", 1), S, 3));
    EXPECT_EQ(at("  [\"i\"]=>\n", 0).state[A], before[A]);
    EXPECT_EQ(at("  [\"i\"]=>\n", 0).state[B], before[B]);
    EXPECT_EQ(headers(), before);
}

// ---------------------------------------------------------------------------
// A stream that fails part-way.

struct WriteRefused {};

// Takes `room` bytes, then refuses the next write: it either reports a short
// write (the stream then sets badbit) or throws WriteRefused.
class FailingBuf : public std::streambuf {
public:
    FailingBuf(size_t room, bool throws) : room_(room), throws_(throws) {}
    std::string text;
    int writesAfterFailure = 0;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        char ch = traits_type::to_char_type(c);
        return take(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(char const* p, std::streamsize n) override { return take(p, n); }

private:
    std::streamsize take(char const* p, std::streamsize n) {
        if (failed_) {
            ++writesAfterFailure;
        }
        size_t k = std::min(static_cast<size_t>(n), room_ - text.size());
        text.append(p, k);
        if (k < static_cast<size_t>(n)) {
            failed_ = true;
            if (throws_) {
                throw WriteRefused();
            }
        }
        return static_cast<std::streamsize>(k);
    }

    size_t room_;
    bool throws_;
    bool failed_ = false;
};

// The mark is the engine's recursion guard as well: a dump called from inside
// var_dump (say by __debugInfo) finds the tables var_dump is in marked, and
// leaves them marked, on return and when the stream throws.
TEST_F(DumpTables, MarksSetBeforeTheDumpStaySet) {
    ZendArray handle(top);
    ZVal value(handle);
    std::vector<Header> before = headers();
    struct Premarked {
        char const* name;
        std::vector<zend_array*> tables;
        std::vector<std::string> writtenAsRecursion;  // nested tables found marked
    } const cases[] = {
        {"the dumped table", {top}, {}},
        {"a shared nested table", {s}, {indented(sharedPair, 2), indented(sharedPair, 2)}},
        {"the dumped and a shared table", {top, s}, {indented(sharedPair, 2), indented(sharedPair, 2)}},
        {"a self-containing nested table", {a}, {indented(workedExample, 2)}},
        {"every mutable table",
         {top, a, b, s},
         {indented(workedExample, 2), indented(sharedPair, 2), indented(sharedPair, 2)}},
    };
    for (Premarked const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = topText();
        for (std::string const& nested : c.writtenAsRecursion) {
            // The table the dump starts from is written in full; nested marked ones are not.
            expected.replace(expected.find(nested), nested.size(), "  *RECURSION*");
        }
        for (zend_array* t : c.tables) {
            GC_ADD_FLAGS(t, GC_PROTECTED);
        }
        std::vector<Header> marked = headers();
        EXPECT_EQ(dumpText(handle, 0), expected);
        EXPECT_EQ(headers(), marked);
        EXPECT_EQ(dumpText(value, 0), expected);
        EXPECT_EQ(headers(), marked);
        for (size_t room : {size_t{0}, size_t{20}, expected.size() / 2, expected.size() - 1}) {
            FailingBuf buf(room, true);
            std::ostream os(&buf);
            os.exceptions(std::ios_base::badbit);
            EXPECT_THROW(handle.dump(os, 0), WriteRefused) << "after " << room << " bytes";
            EXPECT_EQ(headers(), marked) << "after " << room << " bytes";
        }
        for (zend_array* t : c.tables) {
            GC_DEL_FLAGS(t, GC_PROTECTED);
        }
        EXPECT_EQ(headers(), before);
    }
}

TEST_F(DumpTables, FailingStreamAtEveryByteUndoesEveryMark) {
    enum class Mode { BadbitThrows, BufferThrows, Quiet };
    ZendArray handle(top);
    ZVal value(handle);
    std::vector<Header> before = headers();
    std::string const full = topText();
    for (Mode mode : {Mode::BadbitThrows, Mode::BufferThrows, Mode::Quiet}) {
        for (bool viaValue : {false, true}) {
            for (size_t room = 0; room < full.size(); ++room) {
                FailingBuf buf(room, mode == Mode::BufferThrows);
                std::ostream os(&buf);
                if (mode != Mode::Quiet) {
                    os.exceptions(std::ios_base::badbit);
                }
                auto dump = [&] { viaValue ? value.dump(os, 0) : handle.dump(os, 0); };
                std::string where = "mode " + std::to_string(static_cast<int>(mode)) +
                                    (viaValue ? " value" : " handle") + ", failing after " + std::to_string(room) +
                                    " bytes";
                switch (mode) {
                case Mode::BadbitThrows: EXPECT_THROW(dump(), std::ios_base::failure) << where; break;
                case Mode::BufferThrows: EXPECT_THROW(dump(), WriteRefused) << where; break;
                case Mode::Quiet:
                    EXPECT_NO_THROW(dump()) << where;
                    EXPECT_TRUE(os.bad()) << where;
                    break;
                }
                ASSERT_EQ(buf.text, full.substr(0, room)) << where;
                ASSERT_EQ(buf.writesAfterFailure, 0) << where;
                ASSERT_EQ(headers(), before) << where;
            }
        }
    }
    // With room for everything the same stream takes the whole text.
    FailingBuf buf(full.size(), true);
    std::ostream os(&buf);
    os.exceptions(std::ios_base::badbit);
    EXPECT_NO_THROW(handle.dump(os, 0));
    EXPECT_EQ(buf.text, full);
}

}  // namespace

// ---------------------------------------------------------------------------
// What the stream does around each write: its tie, unitbuf, its buffer's class.

namespace {

// The three kinds of dump, each with some text of its own.
struct Dumpable {
    char const* name;
    std::function<void(std::ostream&, int)> dump;
};
std::vector<Dumpable> dumpables() {
    ZendArray table(size_t{3});
    EXPECT_TRUE(table.add("name", ZVal(ZendString("value"))));
    EXPECT_TRUE(table.add(7, ZVal(1.5)));
    ZendArray inner(size_t{1});
    EXPECT_TRUE(inner.add(ZVal(42)));
    EXPECT_TRUE(table.add("inner", ZVal(inner)));
    ZendString text("a string");
    return {
        {"table", [table](std::ostream& os, int level) { table.dump(os, level); }},
        {"string", [text](std::ostream& os, int level) { text.dump(os, level); }},
        {"integer", [](std::ostream& os, int level) { ZVal(42).dump(os, level); }},
    };
}
std::string plainText(Dumpable const& d, int level) {
    std::ostringstream os;
    d.dump(os, level);
    return os.str();
}

// Holds what it is given until it is synced, then hands it to onSync: what
// std::cout's buffer does in front of a pipe or a file.
class HoldingBuf : public std::streambuf {
public:
    std::function<void(std::string const&)> onSync;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            held_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(char const* p, std::streamsize n) override {
        held_.append(p, static_cast<size_t>(n));
        return n;
    }
    int sync() override {
        if (!held_.empty()) {
            onSync(held_);
            held_.clear();
        }
        return 0;
    }

private:
    std::string held_;
};

// Keeps what it is given, each sync written into the text as "<sync>".
class SyncLoggingBuf : public std::streambuf {
public:
    std::string text;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            text += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(char const* p, std::streamsize n) override {
        text.append(p, static_cast<size_t>(n));
        return n;
    }
    int sync() override {
        text += "<sync>";
        return 0;
    }
};

// A std::stringbuf that takes a write only when all of it fits under its
// cap, as a buffer of fixed room might: the dump must hand it its pieces one
// by one (it is no plain std::stringbuf), and it keeps those that fit.
class CappedStringBuf : public std::stringbuf {
public:
    explicit CappedStringBuf(size_t cap) : cap_(cap) {}

protected:
    int_type overflow(int_type c) override {
        if (inBase_ || traits_type::eq_int_type(c, traits_type::eof())) {
            return inBase_ ? std::stringbuf::overflow(c) : traits_type::not_eof(c);
        }
        if (taken_ + 1 > cap_) {
            return traits_type::eof();
        }
        ++taken_;
        return std::stringbuf::overflow(c);
    }
    // (A stream in its plain state writes through sputn, which always comes here.)
    std::streamsize xsputn(char const* p, std::streamsize n) override {
        if (taken_ + static_cast<size_t>(n) > cap_) {
            return 0;
        }
        taken_ += static_cast<size_t>(n);
        inBase_ = true;  // the base's own calls of overflow() are part of this write
        std::streamsize wrote = std::stringbuf::xsputn(p, n);
        inBase_ = false;
        return wrote;
    }

private:
    size_t cap_;
    size_t taken_ = 0;
    bool inBase_ = false;
};

}  // namespace

// A stream tied to std::cout (as std::cin and std::cerr are by default)
// flushes cout before each of its writes: text printed to cout before the
// dump reaches cout's destination before any of the dump reaches its own,
// for a string stream (whose pieces the dump may collect) as for any other.
TEST(DumpStream, ATiedStreamFlushesItsTieBeforeTheDump) {
    HoldingBuf coutBuffer;
    std::streambuf* const saved = std::cout.rdbuf(&coutBuffer);
    struct Restore {
        std::streambuf* saved;
        Restore(Restore const&) = delete;
        Restore& operator=(Restore const&) = delete;
        ~Restore() { std::cout.rdbuf(saved); }
    } restore{saved};
    for (Dumpable const& d : dumpables()) {
        for (bool stringStream : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (stringStream ? ", string stream" : ", other stream"));
            std::ostringstream text;
            SyncLoggingBuf logging;
            std::ostream other(&logging);
            std::ostream& os = stringStream ? static_cast<std::ostream&>(text) : other;
            auto written = [&] { return stringStream ? text.str() : logging.text; };
            std::string seen;  // what cout's destination got, and what the dump's had by then
            coutBuffer.onSync = [&](std::string const& held) { seen += held + " after " + written(); };
            std::cout << "printed before";
            os.tie(&std::cout);
            d.dump(os, 1);
            EXPECT_EQ(seen, "printed before after ");
            EXPECT_EQ(written(), plainText(d, 1));
        }
    }
}

// A stream with unitbuf set is flushed after each write, the last one
// included: a std::ofstream so set holds the whole dump in its file when the
// dump returns, neither flushed nor closed.
TEST(DumpStream, AUnitbufStreamIsFlushedAfterTheDump) {
    std::string const path = testing::TempDir() + "zhandles-unitbuf-" + std::to_string(getpid()) + ".txt";
    for (Dumpable const& d : dumpables()) {
        SCOPED_TRACE(d.name);
        std::ofstream file(path, std::ios::trunc);
        file << std::unitbuf;
        d.dump(file, 1);
        std::ifstream onDisk(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(onDisk), {}), plainText(d, 1));

        SyncLoggingBuf logging;
        std::ostream os(&logging);
        os << std::unitbuf;
        d.dump(os, 1);
        std::string const text = logging.text;
        ASSERT_GE(text.size(), 6u);
        EXPECT_EQ(text.substr(text.size() - 6), "<sync>");  // the last write was followed by a flush
    }
    std::remove(path.c_str());
}

// A class derived from std::stringbuf runs code of its own on every write:
// the dump hands it each piece as it is made, as to any other buffer, and a
// capped one keeps the pieces that fit (all of them, when the cap allows).
TEST(DumpStream, AStringbufOfADerivedClassGetsEachPiece) {
    for (Dumpable const& d : dumpables()) {
        std::vector<std::string> pieces;
        ProbeBuf probe;
        probe.onPiece = [&](std::string_view piece) { pieces.emplace_back(piece); };
        std::ostream each(&probe);
        d.dump(each, 1);
        std::string const full = plainText(d, 1);
        for (size_t cap : {size_t{0}, size_t{10}, full.size() / 2, full.size() - 1, full.size()}) {
            SCOPED_TRACE(std::string(d.name) + ", cap " + std::to_string(cap));
            std::string fits;
            for (std::string const& piece : pieces) {
                if (fits.size() + piece.size() > cap) {
                    break;
                }
                fits += piece;
            }
            CappedStringBuf capped(cap);
            std::ostream os(&capped);
            d.dump(os, 1);
            EXPECT_EQ(capped.str(), fits);
            EXPECT_EQ(os.bad(), fits.size() < full.size());
        }
    }
}
