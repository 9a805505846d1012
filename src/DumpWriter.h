// DumpWriter.h - where the pieces of one dump go: to the stream one by one, or in bulk into a std::stringbuf.
#pragma once

#include <cstddef>
#include <locale>
#include <ostream>
#include <string_view>

#include <fmt/format.h>
#include <zend_types.h>

#include <zhandles/ZVal.h>

namespace zhandles::detail {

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
#if !defined(_WIN32)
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
#endif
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
