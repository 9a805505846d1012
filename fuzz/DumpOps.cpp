// DumpOps.cpp - the dumps of each handle and value, checked also on streams that throw or fail part-way.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ios>
#include <ostream>
#include <streambuf>
#include <string>

#include <fmt/format.h>

#include "Fuzzer.h"

namespace fuzz {
namespace {

// A stream buffer that takes `limit` bytes and then throws (or fails).
struct StreamFull {};
class LimitedBuf : public std::streambuf {
public:
    explicit LimitedBuf(size_t limit) : limit_(limit) {}
    std::string text;
    std::function<void()> watch;  // runs before every write: state checks in the middle of a dump

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (watch) {
            watch();
        }
        if (text.size() >= limit_) {
            throw StreamFull();
        }
        text += traits_type::to_char_type(c);
        return c;
    }
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        if (watch) {
            watch();
        }
        size_t room = limit_ - text.size();
        size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        text.append(s, take);
        if (take < static_cast<size_t>(n)) {
            throw StreamFull();
        }
        return n;
    }

private:
    size_t limit_;
};

}  // namespace

void Fuzzer::opDump() {
    int target = r_.pick(5);
    int k = r_.byte();
    static int const levels[] = {0, 1, 2, 3, -1, -7, 17, 40};
    int level = levels[r_.pick(8)];
    int streamKind = r_.pick(3);          // 0 plain, 1 throws after N bytes, 2 fails after N bytes
    size_t limit = streamKind ? static_cast<size_t>(r_.byte()) * (r_.flag() ? 4 : 1) : SIZE_MAX;
    static std::ios_base::fmtflags const flagSets[] = {
        std::ios_base::dec, std::ios_base::hex, std::ios_base::oct,
        std::ios_base::hex | std::ios_base::showbase | std::ios_base::uppercase};
    std::ios_base::fmtflags flags = flagSets[r_.pick(4)];

    LimitedBuf buf(limit);
    std::ostream os(&buf);
    os.setf(flags, std::ios_base::basefield | std::ios_base::showbase | std::ios_base::uppercase);
    if (streamKind == 1) {
        os.exceptions(std::ios_base::badbit);
    }
    // While a table's dump runs, the table is marked and holds one more
    // reference for the dump (and one for the temporary handle of a ZVal's dump).
    Id top = kNone;
    unsigned extra = 1;
    if (target == 1 || target == 4) {
        top = m_.arrSlot[k % kArrays];
    } else if (target == 2 && m_.valSlot[k % kValues].type() == IS_ARRAY) {
        top = m_.valSlot[k % kValues].obj;
        extra = 2;
    }
    if (top != kNone && O(top).counted) {
        auto* table = static_cast<zend_refcounted*>(O(top).ptr);
        unsigned during = expectedCount(top) + extra;
        buf.watch = [table, during, top] {
            EXPECT(GC_FLAGS(table) & GC_PROTECTED, "table#{} is not marked while its dump writes", top);
            EXPECT(GC_REFCOUNT(table) == during, "table#{} has count {} while its dump writes, expected {}", top,
                   GC_REFCOUNT(table), during);
        };
    }
    std::string expected;
    std::string what;
    std::ostream* back = nullptr;
    bool threw = false;
    try {
        switch (target) {
        case 0: {
            int i = k % kStrings;
            what = fmt::format("s{}.dump", i);
            expected = m_.dumpString(m_.strSlot[i], level, os.flags());
            back = &S(i).dump(os, level);
            break;
        }
        case 1: {
            int i = k % kArrays;
            what = fmt::format("a{}.dump", i);
            expected = m_.dumpArray(m_.arrSlot[i], level, os.flags());
            back = &A(i).dump(os, level);
            break;
        }
        case 2: {
            int i = k % kValues;
            what = fmt::format("v{}.dump", i);
            expected = m_.dumpValue(m_.valSlot[i], level, os.flags());
            back = &V(i).dump(os, level);
            break;
        }
        case 3: {
            int i = k % kStrings;
            what = fmt::format("((ZendRefCounted&)s{}).dump", i);
            expected = m_.dumpString(m_.strSlot[i], level, os.flags());
            back = &static_cast<ZendRefCounted const&>(S(i)).dump(os, level);
            break;
        }
        default: {
            int i = k % kArrays;
            what = fmt::format("((ZendRefCounted&)a{}).dump", i);
            expected = m_.dumpArray(m_.arrSlot[i], level, os.flags());
            back = &static_cast<ZendRefCounted const&>(A(i)).dump(os, level);
            break;
        }
        }
    } catch (StreamFull const&) {
        threw = true;
    }
    static char const* const kinds[] = {"a string stream", "a stream that throws after", "a stream that fails after"};
    log(fmt::format("{}(os, {}) on {}{} (flags {:#x})", what, level, kinds[streamKind],
                    streamKind ? fmt::format(" {} bytes", limit) : std::string(), static_cast<unsigned>(flags)));
    std::string want = expected.substr(0, limit < expected.size() ? limit : expected.size());
    EXPECT(buf.text == want, "{} wrote\n{}\nexpected\n{}", what, buf.text, want);
    bool mustThrow = streamKind == 1 && expected.size() > limit;
    EXPECT(threw == mustThrow, "{}: {}", what, threw ? "an exception passed" : "no exception passed");
    if (!threw) {
        EXPECT(back == &os, "{} did not return its stream", what);
    }
}

}  // namespace fuzz
