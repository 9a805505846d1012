// DumpDepthTest.cpp - dumps at levels whose indentation does not fit an int.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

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
