// Dump.h - the pieces of the text dumps (Dump.cpp): how each piece is formatted and where it goes.
#pragma once

#include <cstddef>
#include <cstring>
#include <locale>
#include <ostream>
#include <string_view>

#include <fmt/compile.h>
#include <fmt/format.h>
#include <zend_types.h>

namespace zhandles::detail {
///@{
/// The parts of a dump's formatted pieces, appended to {fmt}'s memory buffer
/// as the piece's format text formats them: literal text as it stands, a
/// NUL-terminated text (measured when it becomes a view) as "{}" writes it,
/// integers as "{}" does (fmt::format_int), doubles as "{:g}".
/// (The buffer is grown once per part and filled with memcpy: its own append
/// copies byte by byte. Flattened, so that the buffer's resize is laid in
/// too: left to itself, the compiler calls it out of line in some units.)
[[gnu::always_inline, gnu::flatten]] inline void appendField(fmt::memory_buffer& buffer, std::string_view text) {
    if (text.empty()) {
        return;  // the empty lead is a null view, and memcpy must not be given a null source
    }
    size_t at = buffer.size();
    buffer.resize(at + text.size());
    std::memcpy(buffer.data() + at, text.data(), text.size());
}
template <size_t N>
[[gnu::always_inline]] inline void appendField(fmt::memory_buffer& buffer, char const (&literal)[N]) {
    appendField(buffer, std::string_view(literal, N - 1));
}
inline void appendField(fmt::memory_buffer& buffer, long long n) {
    fmt::format_to(fmt::appender(buffer), FMT_COMPILE("{}"), n);
}
inline void appendField(fmt::memory_buffer& buffer, unsigned long long n) {
    fmt::format_to(fmt::appender(buffer), FMT_COMPILE("{}"), n);
}
inline void appendField(fmt::memory_buffer& buffer, double d) {
    fmt::format_to(fmt::appender(buffer), FMT_COMPILE("{:g}"), d);
}
///@}

/// Sets badbit as a failed write does, without the ios_base::failure that
/// setstate() throws when badbit is in the exception mask: the caller
/// rethrows what the stream buffer threw instead, as ostream::write does.
[[gnu::noinline, gnu::cold]] inline void markBad(std::ostream& os) noexcept {
    try {
        os.setstate(std::ios_base::badbit);
    } catch (std::ios_base::failure const&) {  // NOLINT(bugprone-empty-catch): empty by design
        // setstate()'s own failure: the caller rethrows the stream buffer's exception instead
    }
}

/// Hands one finished piece to the stream, with exactly ostream::write's
/// outcome. A stream in its plain state (nothing failed, nothing tied to
/// flush first, no unitbuf) gets it straight through its buffer's sputn,
/// which is all that write() would do after its sentry; any other goes
/// through write() itself.
inline void writePiece(std::ostream& os, char const* text, size_t n) {
    if (os.rdstate() != std::ios_base::goodbit || os.tie() != nullptr || (os.flags() & std::ios_base::unitbuf)) {
        os.write(text, static_cast<std::streamsize>(n));
        return;
    }
    std::streamsize wrote;
    try {
        wrote = os.rdbuf()->sputn(text, static_cast<std::streamsize>(n));
    } catch (...) {
        markBad(os);
        if (os.exceptions() & std::ios_base::badbit) {
            throw;
        }
        return;
    }
    if (wrote != static_cast<std::streamsize>(n)) {
        os.setstate(std::ios_base::badbit);
    }
}

/// Indentation wider than this goes to the stream in pieces of this size.
inline constexpr size_t kIndentPiece = 65536;

/// Writes `width` spaces in pieces of kIndentPiece, stopping early once the
/// stream has failed: the indentation of a very deep level (up to 2^32 bytes)
/// is never held in memory whole.
[[gnu::noinline, gnu::cold]] inline void writeWideIndent(std::ostream& os, size_t width) {
    struct Spaces {
        char text[kIndentPiece];
        Spaces() noexcept { std::memset(text, ' ', sizeof text); }
    };
    static Spaces const spaces;
    while (width > 0 && os) {
        size_t n = width < kIndentPiece ? width : kIndentPiece;
        writePiece(os, spaces.text, n);
        width -= n;
    }
}

/// Appends `width` spaces, eight per store: the buffer is given room for the
/// overshoot. Flattened as appendField is.
[[gnu::always_inline, gnu::flatten]] inline void appendSpaces(fmt::memory_buffer& buffer, size_t width) {
    if (width > 0) {
        size_t at = buffer.size();
        size_t end = at + width;
        buffer.reserve(end + 8);
        for (size_t i = at; i < end; i += 8) {
            std::memcpy(buffer.data() + i, "        ", 8);
        }
        buffer.resize(end);
    }
}

/// Formats one piece of a dump into `buffer`: `lead`, then `width` spaces
/// (what the dump's "{:{}}" field makes of an empty text), then the parts
/// that follow it in the piece's format text. No format text is parsed at run
/// time.
template <class... Parts>
void formatPiece(fmt::memory_buffer& buffer, std::string_view lead, size_t width, Parts const&... parts) {
    appendField(buffer, lead);
    appendSpaces(buffer, width);
    (appendField(buffer, parts), ...);
}

/// Writes one formatted piece of a dump (formatPiece) to the stream. As in
/// fmt::print onto a std::ostream, the whole piece is formatted in {fmt}'s
/// memory buffer and handed to the stream in one write. An indentation wider than kIndentPiece goes ahead of the rest, after
/// the lead, in pieces of that size.
template <class... Parts>
void printPiece(std::ostream& os, std::string_view lead, size_t width, Parts const&... parts) {
    if (__builtin_expect(width > kIndentPiece, 0)) {
        if (!lead.empty()) {
            writePiece(os, lead.data(), lead.size());
        }
        writeWideIndent(os, width);
        lead = {};
        width = 0;
    }
    fmt::memory_buffer buffer;
    formatPiece(buffer, lead, width, parts...);
    writePiece(os, buffer.data(), buffer.size());
}

/// The one piece of a value that is neither a string nor a table (see
/// ZVal::dump), handed to `piece` as the parts that follow its indentation.
/// Shared by ZVal::dump and the table dump, which formats it into its own
/// output.
template <class Piece>
void dumpScalar(zval const& value, Piece&& piece) {
    switch (Z_TYPE(value)) {
    case IS_UNDEF: piece("UNDEF"); break;
    case IS_NULL: piece("NULL"); break;
    case IS_FALSE: piece("bool(false)"); break;
    case IS_TRUE: piece("bool(true)"); break;
    case IS_LONG: piece("int(", static_cast<long long>(Z_LVAL(value)), ")"); break;
    case IS_DOUBLE: piece("double(", Z_DVAL(value), ")"); break;
    case IS_OBJECT: piece("OBJECT"); break;
    case IS_RESOURCE: piece("RESOURCE"); break;
    case IS_REFERENCE: piece("REFERENCE"); break;
    case IS_CONSTANT_AST: piece("CONSTANT_AST"); break;
    case IS_INDIRECT: piece("INDIRECT"); break;
    default: piece("UNKNOWN"); break;
    }
}

// Whether the stream formats an unsigned integer as the dump's own pieces do
// and adds nothing around a text: decimal, no sign, base or padding (no
// width; unitbuf off), and the classic locale's digits without grouping.
// Then a string dump can be one piece; anywhere else its length goes through
// the stream's own number insertion.
inline bool formatsLikeThePieces(std::ostream& os) {
    return os.flags() == (std::ios_base::dec | std::ios_base::skipws) && os.width() == 0 &&
           os.getloc() == std::locale::classic();
}

// The output of one dump call, handed down its recursion. Where the stream
// buffer is exactly a std::stringbuf (the buffer of a std::ostringstream) and
// the stream is in its plain state, the pieces are collected and handed over
// in bulk: such a buffer runs no code of its own per piece, so nothing can
// tell the pieces' arrival apart, and its only failure is running out of
// memory. Every other stream gets each piece as it is made. The state is the
// dump's own, on its stack: nothing is shared between dumps or threads.
class DumpWriter {
public:
    // Writes each piece to `os` as it is made.
    explicit DumpWriter(std::ostream& os) noexcept : os_(os) {}
    // Collects the pieces for `os` where its buffer and state allow it (see above).
    enum Bulk { bulk };
    DumpWriter(std::ostream& os, Bulk) noexcept;
    // On the normal path the dump calls finish(); unwinding hands the pieces
    // made so far to the stream, as they would have reached it one by one.
    ~DumpWriter();
    DumpWriter(DumpWriter const&) = delete;
    DumpWriter& operator=(DumpWriter const&) = delete;

    std::ostream& stream() const noexcept { return os_; }
    // Whether the pieces are collected; then the stream was found formatting
    // as the pieces do (formatsLikeThePieces) when the dump began.
    bool collecting() const noexcept { return collecting_; }

    // One formatted piece (formatPiece's parts). An indentation wider than
    // kIndentPiece goes to the stream on its own after what is collected.
    template <class... Parts>
    void piece(std::string_view lead, size_t width, Parts const&... parts) {
        if (__builtin_expect(collecting_, 1)) {
            if (__builtin_expect(width > kIndentPiece, 0)) {
                appendField(pieces_, lead);
                flush();
                writeWideIndent(os_, width);
                lead = {};
                width = 0;
            }
            formatPiece(pieces_, lead, width, parts...);
            pieceDone();
            return;
        }
        printPiece(os_, lead, width, parts...);
    }
    // A piece of finished text.
    void text(char const* text, size_t n) {
        if (collecting_) {
            appendField(pieces_, std::string_view(text, n));
            pieceDone();
            return;
        }
        writePiece(os_, text, n);
    }
    // Hands the rest over; may throw what the stream's write throws.
    void finish() {
        if (collecting_) {
            flush();
        }
    }

private:
    static constexpr size_t kFlushAt = 16384;
    // After each piece: the stream gets the collected text once there is enough of it.
    void pieceDone() {
        if (pieces_.size() >= kFlushAt) {
            flush();
        }
    }
    void flush();

    std::ostream& os_;
    bool collecting_ = false;
    fmt::memory_buffer pieces_;
};

// A string's dump into the writer, at the given (non-negative) level; the
// public ZendString::dump is this with a writer of its own.
void dumpString(DumpWriter& out, zend_string* s, int level);

}  // namespace zhandles::detail
