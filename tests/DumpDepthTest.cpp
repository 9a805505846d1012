// DumpDepthTest.cpp - dumps at levels whose indentation does not fit an int, and of tables nested 100,000 deep.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

// Keeps what it is given with each run of spaces written as "{N}", so that
// an indentation of 2^32 bytes is checked without being stored.
class SpaceCountingBuf : public std::streambuf {
public:
    std::string text() const { return spaces_ ? text_ + "{" + std::to_string(spaces_) + "}" : text_; }
    uint64_t bytes = 0;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(char const* p, std::streamsize n) override {
        bytes += static_cast<uint64_t>(n);
        static std::string const blank(65536, ' ');
        if (static_cast<size_t>(n) == blank.size() && std::memcmp(p, blank.data(), blank.size()) == 0) {
            spaces_ += blank.size();  // a piece of a wide indentation, compared whole
            return n;
        }
        for (std::streamsize i = 0; i < n; ++i) {
            if (p[i] == ' ') {
                ++spaces_;
                continue;
            }
            if (spaces_ != 0) {
                text_ += "{" + std::to_string(spaces_) + "}";
                spaces_ = 0;
            }
            text_ += p[i];
        }
        return n;
    }

private:
    std::string text_;
    uint64_t spaces_ = 0;
};

// Takes `room` bytes, then fails quietly (short writes: the stream sets badbit).
class ShortBuf : public std::streambuf {
public:
    explicit ShortBuf(size_t room) : room_(room) {}
    size_t taken = 0;
    size_t calls = 0;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(char const*, std::streamsize n) override {
        ++calls;
        size_t k = std::min(static_cast<size_t>(n), room_ - taken);
        taken += k;
        return static_cast<std::streamsize>(k);
    }

private:
    size_t room_;
};

std::string spaces(uint64_t n) { return "{" + std::to_string(n) + "}"; }

template <class Dumpable>
std::string deepText(Dumpable const& thing, int level) {
    SpaceCountingBuf buf;
    std::ostream os(&buf);
    thing.dump(os, level);
    EXPECT_TRUE(os.good());
    return buf.text();
}

}  // namespace

// 2 * level computed in int overflows from 2^30 on; the dump writes exactly
// 2 * level spaces for every level up to INT_MAX, where nesting stops deepening.
TEST(DumpDepth, IndentationOfLevelsBeyondTwoToThe30) {
    ZendArray table(size_t{1});
    ASSERT_TRUE(table.add(7, ZVal(1.5)));
    for (int level : {1 << 30, INT_MAX}) {
        SCOPED_TRACE(level);
        uint64_t const width = 2 * static_cast<uint64_t>(level);
        uint64_t const inner = level < INT_MAX ? width + 2 : width;
        EXPECT_EQ(deepText(ZVal(42), level), spaces(width) + "int(42)");
        EXPECT_EQ(deepText(ZendArray(), level), spaces(width) + "array(null)");
        std::string const expected = spaces(width) + "array(1)" + spaces(1) + "{\n" + spaces(width + 2) + "[7]=>\n" +
                                     spaces(inner) + "double(1.5)\n" + spaces(width) + "}";
        EXPECT_EQ(deepText(table, level), expected);
    }
}

// A stream that fails early ends a deep dump early: the indentation is not
// built in memory, and is not written on after the stream has failed.
TEST(DumpDepth, FailingStreamEndsADeepDumpAtOnce) {
    ZendArray table(size_t{1});
    ASSERT_TRUE(table.add("name", ZVal(ZendString("abc"))));
    ZendString text("text");
    size_t const liveBefore = engine::liveBlocks();
    for (int level : {1 << 30, INT_MAX}) {
        SCOPED_TRACE(level);
        for (int which = 0; which < 3; ++which) {
            ShortBuf buf(1000);
            std::ostream os(&buf);
            switch (which) {
            case 0: ZVal(42).dump(os, level); break;
            case 1: table.dump(os, level); break;
            default: text.dump(os, level); break;
            }
            EXPECT_TRUE(os.bad());
            EXPECT_EQ(buf.taken, 1000u);
            EXPECT_LE(buf.calls, 1100u) << "kept writing after the stream failed";
        }
    }
    EXPECT_EQ(engine::liveBlocks(), liveBefore);
}

// ---------------------------------------------------------------------------
// Nesting as deep as a script may build it ($a = [$a] in a loop): the dump
// keeps its place in each table off the thread's stack, so its depth is
// bounded by memory, not by the 8 MB a thread has (the engine's own
// var_dump stops at about 50,000 levels).

namespace {

struct WriteRefused {};

// A digest of every byte written, with each run of spaces folded in as its
// length, and their number, keeping none of them: a dump of tens of
// gigabytes (the indentation grows with the depth) is compared without being
// stored. With a room, it throws WriteRefused at the write that would pass it.
class DigestBuf : public std::streambuf {
public:
    explicit DigestBuf(uint64_t room = UINT64_MAX) : room_(room) {}
    uint64_t bytes = 0;

    // The digest of everything written so far.
    uint64_t digest() const { return spaces_ != 0 ? fold(digest_, UINT64_MAX - spaces_) : digest_; }
    void add(std::string_view text) {
        bytes += text.size();
        size_t i = 0;
        while (i < text.size()) {
            if (text[i] == ' ') {
                size_t const run = spaceRun(text.data() + i, text.size() - i);
                spaces_ += run;
                i += run;
                continue;
            }
            if (spaces_ != 0) {
                digest_ = fold(digest_, UINT64_MAX - spaces_);
                spaces_ = 0;
            }
            digest_ = fold(digest_, static_cast<unsigned char>(text[i]));
            ++i;
        }
    }
    void addSpaces(uint64_t n) {
        bytes += n;
        spaces_ += n;
    }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(char const* p, std::streamsize n) override {
        if (bytes + static_cast<uint64_t>(n) > room_) {
            throw WriteRefused();
        }
        add(std::string_view(p, static_cast<size_t>(n)));
        return n;
    }

private:
    static uint64_t fold(uint64_t digest, uint64_t word) { return (digest ^ word) * 1099511628211u; }
    // The number of spaces `p` starts with, compared a block at a time.
    static size_t spaceRun(char const* p, size_t n) {
        static std::string const blank(4096, ' ');
        size_t run = 0;
        while (n - run >= blank.size() && std::memcmp(p + run, blank.data(), blank.size()) == 0) {
            run += blank.size();
        }
        while (run < n && p[run] == ' ') {
            ++run;
        }
        return run;
    }

    uint64_t room_;
    uint64_t digest_ = 14695981039346656037u;
    uint64_t spaces_ = 0;
};

// `depth` tables, each the one element of the one before, around a string.
class NestedTables {
public:
    explicit NestedTables(size_t depth) : innermost_("deep") {
        ZVal inner(innermost_);
        for (size_t k = 0; k < depth; ++k) {
            ZendArray table(size_t{1});
            EXPECT_TRUE(table.add(std::move(inner)));
            tables_.push_back(table.get());
            inner = ZVal(std::move(table));
        }
        std::reverse(tables_.begin(), tables_.end());
        outer_ = inner.asArray();
    }
    // Taken apart from the outside in: the engine's own destruction recurses
    // once per level, deeper than a debug build's stack holds at this depth.
    ~NestedTables() {
        ZendArray current = std::move(outer_);
        while (current) {
            zval* inner = zend_hash_index_find(current.get(), 0);
            current = inner != nullptr && Z_TYPE_P(inner) == IS_ARRAY ? ZendArray(Z_ARR_P(inner)) : ZendArray();
        }
    }
    NestedTables(NestedTables const&) = delete;
    NestedTables& operator=(NestedTables const&) = delete;
    ZendArray const& outer() const { return outer_; }
    zend_array* at(size_t depth) const { return tables_[depth]; }
    // Every table's count and flags, the string's count last.
    std::vector<uint64_t> headers() const {
        std::vector<uint64_t> all;
        all.reserve(tables_.size() + 1);
        for (zend_array* t : tables_) {
            all.push_back(uint64_t{GC_REFCOUNT(t)} << 32 | GC_FLAGS(t));
        }
        all.push_back(innermost_.refCount());
        return all;
    }

    // What the dump at `level` writes, into `out`: in full, or with the
    // table at depth `recursion` (> 0) written as *RECURSION*.
    void expected(DigestBuf& out, int level, size_t recursion = SIZE_MAX) const {
        size_t const open = std::min(recursion, tables_.size());
        auto indent = [&](size_t depth) { out.addSpaces(2 * (static_cast<uint64_t>(level) + depth)); };
        for (size_t k = 0; k < open; ++k) {
            indent(k);
            out.add("array(1) {\n");
            indent(k + 1);
            out.add("[0]=>\n");
        }
        indent(open);
        out.add(open == tables_.size() ? "string(4) \"deep\"" : "*RECURSION*");
        for (size_t k = open; k-- > 0;) {
            out.add("\n");
            indent(k);
            out.add("}");
        }
    }

private:
    ZendString innermost_;
    std::vector<zend_array*> tables_;
    ZendArray outer_;
};

}  // namespace

// About 30 GB of text each, nearly all of it indentation.
TEST(DumpDepth, TablesNestedAHundredThousandDeep) {
    NestedTables nested(100000);
    std::vector<uint64_t> const before = nested.headers();
    size_t const liveBefore = engine::liveBlocks();
    struct Case {
        char const* name;
        size_t marked;  // the depth of a table found carrying GC_PROTECTED, or 0
        bool viaValue;
    } const cases[] = {
        {"through the handle", 0, false},
        {"through a value, with a table marked at depth 70,000", 70000, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.marked != 0) {
            GC_ADD_FLAGS(nested.at(c.marked), GC_PROTECTED);
        }
        std::vector<uint64_t> const found = nested.headers();
        DigestBuf got;
        std::ostream os(&got);
        c.viaValue ? ZVal(nested.outer()).dump(os, 1) : nested.outer().dump(os, 1);
        EXPECT_TRUE(os.good());
        DigestBuf want;
        nested.expected(want, 1, c.marked != 0 ? c.marked : SIZE_MAX);
        EXPECT_EQ(got.bytes, want.bytes);
        EXPECT_EQ(got.digest(), want.digest());
        // Every mark and count as the dump found it; the walk's own memory is gone.
        EXPECT_EQ(nested.headers(), found);
        EXPECT_EQ(engine::liveBlocks(), liveBefore);
        if (c.marked != 0) {
            GC_DEL_FLAGS(nested.at(c.marked), GC_PROTECTED);
        }
    }
    EXPECT_EQ(nested.headers(), before);
}

// An exception from the stream deep inside (the walk's place in most of the
// tables kept in request memory) leaves every mark and count as found, on
// the way down and on the way back up, a mark set before the dump included.
TEST(DumpDepth, AStreamThatThrowsDeepInsideLeavesEveryMark) {
    NestedTables nested(1000);
    std::vector<uint64_t> const before = nested.headers();
    size_t const liveBefore = engine::liveBlocks();
    for (size_t marked : {size_t{0}, size_t{600}}) {
        if (marked != 0) {
            GC_ADD_FLAGS(nested.at(marked), GC_PROTECTED);
        }
        std::vector<uint64_t> const found = nested.headers();
        DigestBuf whole;
        nested.expected(whole, 0, marked != 0 ? marked : SIZE_MAX);
        for (uint64_t room : {whole.bytes / 3, whole.bytes - 3}) {
            SCOPED_TRACE("marked at " + std::to_string(marked) + ", " + std::to_string(room) + " bytes");
            DigestBuf got(room);
            std::ostream os(&got);
            os.exceptions(std::ios_base::badbit);
            EXPECT_THROW(nested.outer().dump(os, 0), WriteRefused);
            EXPECT_LE(got.bytes, room);
            EXPECT_EQ(nested.headers(), found);
            EXPECT_EQ(engine::liveBlocks(), liveBefore);
        }
        if (marked != 0) {
            GC_DEL_FLAGS(nested.at(marked), GC_PROTECTED);
        }
    }
    EXPECT_EQ(nested.headers(), before);
}
