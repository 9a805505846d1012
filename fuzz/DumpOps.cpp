// DumpOps.cpp - the dumps of each handle and value, checked also on streams that throw or fail part-way.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ios>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include <fmt/format.h>

#include "Fuzzer.h"

namespace fuzz {
namespace {

// A stream buffer that takes `limit` bytes and then throws (or fails); on a
// std::stringbuf as its base, a buffer class derived from std::stringbuf,
// which runs code of its own on every write and so must get each piece as it
// is made. Each sync after the last write is noted.
struct StreamFull {};
template <class Base>
class LimitedBuf : public Base {
    using traits_type = typename Base::traits_type;
    using int_type = typename Base::int_type;

public:
    explicit LimitedBuf(size_t limit) : limit_(limit) {}
    std::string text;
    std::function<void()> watch;  // runs before every write: state checks in the middle of a dump
    bool syncedAfterLastWrite = false;
    size_t writes = 0;  // calls of overflow() and xsputn()

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (watch) {
            watch();
        }
        syncedAfterLastWrite = false;
        ++writes;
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
        syncedAfterLastWrite = false;
        ++writes;
        size_t room = limit_ - text.size();
        size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        text.append(s, take);
        if (take < static_cast<size_t>(n)) {
            throw StreamFull();
        }
        return n;
    }
    int sync() override {
        syncedAfterLastWrite = true;
        return 0;
    }

private:
    size_t limit_;
};

// The buffer of a stream that another is tied to: holds what it is given
// until synced, and notes how much the tied stream had written by then.
class TieBuf : public std::streambuf {
public:
    std::function<size_t()> written;
    size_t writtenAtSync = SIZE_MAX;  // SIZE_MAX: never synced with text held

protected:
    std::streamsize xsputn(char const*, std::streamsize n) override {
        held_ += static_cast<size_t>(n);
        return n;
    }
    int sync() override {
        if (held_ != 0 && writtenAtSync == SIZE_MAX) {
            writtenAtSync = written();
        }
        held_ = 0;
        return 0;
    }

private:
    size_t held_ = 0;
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

    // The buffer: a plain stream buffer, one of a class derived from
    // std::stringbuf, or (on a plain stream) a std::ostringstream's own,
    // whose pieces the dump may collect and hand over in bulk. And what the
    // stream does around each write: flush a stream it is tied to first,
    // flush itself after (unitbuf).
    int bufferKind = r_.pick(3);
    if (bufferKind == 2 && streamKind != 0) {
        bufferKind = 0;
    }
    bool const tied = r_.flag();
    bool const unitbuf = r_.flag();
    LimitedBuf<std::streambuf> plainBuf(limit);
    LimitedBuf<std::stringbuf> derivedBuf(limit);
    std::ostringstream stringStream;
    std::ostream limited(bufferKind == 0 ? static_cast<std::streambuf*>(&plainBuf) : &derivedBuf);
    std::ostream& os = bufferKind == 2 ? static_cast<std::ostream&>(stringStream) : limited;
    auto written = [&]() -> std::string {
        switch (bufferKind) {
        case 0: return plainBuf.text;
        case 1: return derivedBuf.text;
        default: return stringStream.str();
        }
    };
    std::function<void()>& watch = bufferKind == 0 ? plainBuf.watch : derivedBuf.watch;
    os.setf(flags, std::ios_base::basefield | std::ios_base::showbase | std::ios_base::uppercase);
    if (streamKind == 1) {
        os.exceptions(std::ios_base::badbit);
    }
    TieBuf tieBuf;
    std::ostream tie(&tieBuf);
    if (tied) {
        tieBuf.written = [&] { return written().size(); };
        tie << "printed before the dump";
        os.tie(&tie);
    }
    if (unitbuf) {
        os << std::unitbuf;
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
        watch = [table, during, top] {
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
    static char const* const kinds[] = {"a stream", "a stream that throws after", "a stream that fails after"};
    static char const* const buffers[] = {"a stream buffer", "a std::stringbuf subclass", "a std::ostringstream"};
    log(fmt::format("{}(os, {}) on {}{} (flags {:#x}) over {}{}{}", what, level, kinds[streamKind],
                    streamKind ? fmt::format(" {} bytes", limit) : std::string(), static_cast<unsigned>(flags),
                    buffers[bufferKind], tied ? ", tied" : "", unitbuf ? ", unitbuf" : ""));
    std::string want = expected.substr(0, limit < expected.size() ? limit : expected.size());
    std::string const got = written();
    EXPECT(got == want, "{} wrote\n{}\nexpected\n{}", what, got, want);
    bool mustThrow = streamKind == 1 && expected.size() > limit;
    EXPECT(threw == mustThrow, "{}: {}", what, threw ? "an exception passed" : "no exception passed");
    if (!threw) {
        EXPECT(back == &os, "{} did not return its stream", what);
    }
    // The stream tied to this one was flushed before any of the dump arrived.
    EXPECT(!tied || tieBuf.writtenAtSync == 0, "{}: the tied stream was {}", what,
           tieBuf.writtenAtSync == SIZE_MAX ? std::string("never flushed")
                                            : fmt::format("flushed after {} bytes", tieBuf.writtenAtSync));
    // A buffer that is no plain std::stringbuf runs code of its own on every
    // write, so it gets each piece as it is made: a whole table dump is at
    // least its opening and its closing piece, never one write in bulk.
    bool const whole = expected.size() <= limit;
    size_t const writes = bufferKind == 0 ? plainBuf.writes : derivedBuf.writes;
    size_t const start = expected.find_first_not_of(' ');
    bool const table = start != std::string::npos && expected.compare(start, 6, "array(") == 0 &&
                       expected.compare(start, 11, "array(null)") != 0;
    EXPECT(bufferKind == 2 || !whole || !table || writes >= 2, "{}: a table dump reached {} in {} write", what,
           buffers[bufferKind], writes);
    // A unitbuf stream that took the whole dump was flushed after its last write.
    if (unitbuf && whole && bufferKind != 2) {
        bool const synced = bufferKind == 0 ? plainBuf.syncedAfterLastWrite : derivedBuf.syncedAfterLastWrite;
        EXPECT(synced, "{}: a unitbuf stream not flushed after the dump", what);
    }
}

}  // namespace fuzz
