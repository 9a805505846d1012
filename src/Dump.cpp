// Dump.cpp - the text dumps of values, strings and tables, and the writer their pieces go through.
#include <climits>
#include <cstring>
#include <ostream>
#include <sstream>
#include <typeinfo>

#include <zhandles/Borrowed.h>
#include <zhandles/ZVal.h>

#include "Dump.h"

// Values ---------------------------------------------------------------------

std::ostream& ZVal::dump(std::ostream& os, int level) const {
    level = level < 0 ? 0 : level;
    switch (getType()) {
    case IS_STRING: asString().dump(os, level); break;
    case IS_ARRAY: asArray().dump(os, level); break;
    default: {
        size_t width = 2 * static_cast<size_t>(level);  // in size_t: 2 * level overflows int from 2^30 on
        zhandles::detail::dumpScalar(
            value_, [&](auto const&... parts) { zhandles::detail::printPiece(os, {}, width, parts...); });
        break;
    }
    }
    return os;
}

std::ostream& BorrowedValue::dump(std::ostream& os, int level) const {
    switch (getType()) {
    case IS_STRING: return asString().dump(os, level);
    case IS_ARRAY: return asArray().dump(os, level);
    default: {
        size_t width = 2 * static_cast<size_t>(level < 0 ? 0 : level);  // as ZVal::dump writes a scalar
        zhandles::detail::dumpScalar(
            *z_, [&](auto const&... parts) { zhandles::detail::printPiece(os, {}, width, parts...); });
        return os;
    }
    }
}

// Strings --------------------------------------------------------------------

namespace {
// Texts up to this length go out in the same piece as the header; longer ones
// are handed to the stream on their own, not copied into the piece.
constexpr size_t kTextInPiece = 256;
}  // namespace

std::ostream& ZendString::dump(std::ostream& os, int level) const {
    zhandles::detail::DumpWriter out(os);
    zhandles::detail::dumpString(out, get(), level);
    return os;
}

void zhandles::detail::dumpString(DumpWriter& out, zend_string* s, int level) {
    std::ostream& os = out.stream();
    // A collecting writer found the stream formatting as the pieces do.
    if (s != nullptr && level >= 0 && (out.collecting() || formatsLikeThePieces(os))) {
        // What the general path below writes, as one piece (or three for a long text).
        size_t const width = 2 * static_cast<size_t>(level);  // in size_t: 2 * level overflows int from 2^30 on
        char const* text = ZSTR_VAL(s);
        size_t n = std::strlen(text);  // as `os << c_str()`: up to the first NUL
        auto const length = static_cast<unsigned long long>(ZSTR_LEN(s));
        if (n <= kTextInPiece) {
            out.piece({}, width, "string(", length, ") \"", std::string_view(text, n), "\"");
        } else {
            out.piece({}, width, "string(", length, ") \"");
            out.text(text, n);
            out.text("\"", 1);
        }
        return;
    }
    // Stops once the stream has failed: a level near INT_MAX is 2^32 puts.
    for (int i = 0; i < level && os; ++i) {
        os.put(' ');
        os.put(' ');
    }
    if (s == nullptr) {
        os << "string(null)";
        return;
    }
    os << "string(" << static_cast<unsigned long long>(ZSTR_LEN(s)) << ") \"" << ZSTR_VAL(s) << "\"";
}

// Tables ---------------------------------------------------------------------

// The formatted pieces are "{:{}}array(null)", "{:{}}array({}) {{",
// "{:{}}[\"{}\"]=>\n", "{:{}}[{}]=>\n", "{:{}}*RECURSION*" and "\n{:{}}}}",
// each with an empty text and the width for its "{:{}}" field (printPiece).

namespace {
using zhandles::detail::DumpWriter;

// One table the dump is inside: the slot it goes on from, the slots and
// layout it found when it began writing the table, and what it holds on the
// table. Mutable tables carry GC_PROTECTED while they are written, the
// engine's own recursion guard too: a mark already set (by var_dump,
// print_r, json_encode... whose callbacks may dump) is left set, and only a
// mark set here is cleared. The table the dump starts from holds one extra
// reference, a nested mutable one three (as the element of its parent, as a
// handle of its own and for its own dump: what the public dump of the
// element through a handle would hold); immutable tables none and no mark.
struct DumpFrame {
    zend_array* table;
    uint32_t next;
    uint32_t used;
    int level;
    uint8_t references;
    bool markedHere;
    bool packed;
};

// The tables the dump is inside, the innermost last: the first few in place,
// deeper ones in request memory, so that the depth of nesting costs no
// thread stack. Each table leaves it with its mark and references undone,
// also the ones still on it when an exception from the stream unwinds it.
class DumpPath {
public:
    DumpPath() noexcept = default;
    ~DumpPath() {
        while (size_ != 0) {
            pop();
        }
        if (frames_ != local_) {
            efree(frames_);
        }
    }
    DumpPath(DumpPath const&) = delete;
    DumpPath& operator=(DumpPath const&) = delete;

    bool empty() const noexcept { return size_ == 0; }
    // Valid until the next push.
    DumpFrame& top() noexcept { return frames_[size_ - 1]; }
    // Enters a table with the extra references named (0: an immutable table);
    // returns its frame, valid until the next push.
    DumpFrame& push(zend_array* table, int level, uint8_t references) {
        if (size_ == capacity_) {
            grow();
        }
        bool const markHere = references != 0 && !(GC_FLAGS(table) & GC_PROTECTED);
        DumpFrame& frame = frames_[size_++];
        frame = DumpFrame{table, 0, 0, level, references, markHere, false};
        if (references != 0) {
            GC_ADDREF_EX(table, references);
            if (markHere) {
                GC_ADD_FLAGS(table, GC_PROTECTED);
            }
        }
        return frame;
    }
    // Leaves the innermost table as it was found.
    void pop() noexcept {
        DumpFrame const& frame = frames_[--size_];
        if (frame.markedHere) {
            GC_DEL_FLAGS(frame.table, GC_PROTECTED);
        }
        if (frame.references != 0) {
            GC_DELREF_EX(frame.table, frame.references);  // never the last one: handles still hold theirs
        }
    }

private:
    static constexpr size_t kInPlace = 16;
    // Doubles the room; the engine ends the request when memory runs out.
    [[gnu::noinline, gnu::cold]] void grow() {
        size_t const bytes = 2 * capacity_ * sizeof(DumpFrame);
        if (frames_ == local_) {
            auto* frames = static_cast<DumpFrame*>(emalloc(bytes));
            std::memcpy(frames, local_, sizeof local_);
            frames_ = frames;
        } else {
            frames_ = static_cast<DumpFrame*>(erealloc(frames_, bytes));
        }
        capacity_ *= 2;
    }

    DumpFrame local_[kInPlace];
    DumpFrame* frames_ = local_;
    size_t size_ = 0;
    size_t capacity_ = kInPlace;
};

// Enters a (non-null) table: marks it and writes its opening piece.
[[gnu::always_inline]] inline void enter(DumpWriter& out, DumpPath& path, zend_array* table, int level,
                                         uint8_t references) {
    DumpFrame& frame = path.push(table, level, references);
    // In size_t: 2 * level overflows int from level 2^30 on.
    out.piece({}, 2 * static_cast<size_t>(level), "array(", static_cast<unsigned long long>(zend_array_count(table)),
              ") {");
    frame.used = table->nNumUsed;
    frame.packed = HT_IS_PACKED(table);
}

// The dump of a (non-null) table at a non-negative level into the writer of
// the dump call. Nested tables are walked in place, not by recursion: the
// path keeps the position in each table the walk is inside.
void dumpTables(DumpWriter& out, zend_array* top, int level) {
    std::ostream& os = out.stream();
    DumpPath path;
    enter(out, path, top, level, zhandles::detail::counts(top) ? 1 : 0);
    do {
        DumpFrame& frame = path.top();
        zend_array* const table = frame.table;
        size_t const width = 2 * static_cast<size_t>(frame.level);
        // The elements go one level deeper, up to INT_MAX, where they stay.
        int const inner = frame.level < INT_MAX ? frame.level + 1 : frame.level;
        size_t const innerWidth = 2 * static_cast<size_t>(inner);
        uint32_t const used = frame.used;
        bool const packed = frame.packed;
        zend_array* nested = nullptr;
        uint32_t i = frame.next;
        for (; i < used; ++i) {
            zval* value;
            zend_string* key = nullptr;
            zend_ulong index = i;
            if (packed) {
                value = &table->arPacked[i];
            } else {
                Bucket* bucket = &table->arData[i];
                value = &bucket->val;
                key = bucket->key;
                index = bucket->h;
            }
            if (Z_TYPE_P(value) == IS_UNDEF) {
                continue;
            }
            if (out.collecting() || os.width() == 0) {
                out.text("\n", 1);  // what `os << '\n'` writes without a width
            } else {
                os << '\n';
            }
            if (key != nullptr) {
                out.piece({}, width + 2, "[\"", static_cast<char const*>(ZSTR_VAL(key)), "\"]=>\n");
            } else {
                out.piece({}, width + 2, "[", static_cast<unsigned long long>(index), "]=>\n");
            }
            if (Z_TYPE_P(value) == IS_STRING) {
                zhandles::detail::dumpString(out, Z_STR_P(value), inner);  // what ZVal::dump does for it
                continue;
            }
            if (Z_TYPE_P(value) != IS_ARRAY) {
                zhandles::detail::dumpScalar(*value,
                                             [&](auto const&... parts) { out.piece({}, innerWidth, parts...); });
                continue;
            }
            zend_array* element = Z_ARR_P(value);
            if (!(GC_FLAGS(element) & GC_IMMUTABLE) && (GC_FLAGS(element) & GC_PROTECTED)) {
                out.piece({}, width + 2, "*RECURSION*");
                continue;
            }
            nested = element;
            break;
        }
        if (nested != nullptr) {
            frame.next = i + 1;  // the last use of `frame`: entering may move the path
            enter(out, path, nested, inner, zhandles::detail::counts(nested) ? 3 : 0);
            continue;
        }
        out.piece("\n", width, "}");
        path.pop();
    } while (!path.empty());
}
}  // namespace

std::ostream& ZendArray::dump(std::ostream& os, int level) const {
    level = level < 0 ? 0 : level;
    if (get() == nullptr) {
        zhandles::detail::printPiece(os, {}, 2 * static_cast<size_t>(level), "array(null)");
        return os;
    }
    DumpWriter out(os, DumpWriter::bulk);
    dumpTables(out, get(), level);
    out.finish();
    return os;
}

// The writer -----------------------------------------------------------------

namespace zhandles::detail {

DumpWriter::DumpWriter(std::ostream& os, Bulk) noexcept : os_(os) {
    std::streambuf* buffer = os.rdbuf();
    // Plain formatting too: then no piece of the dump goes through the
    // stream's own insertions, which would overtake the collected ones.
    collecting_ = buffer != nullptr && typeid(*buffer) == typeid(std::stringbuf) &&
                  os.rdstate() == std::ios_base::goodbit && os.tie() == nullptr && formatsLikeThePieces(os);
}

DumpWriter::~DumpWriter() {
    if (!collecting_) {
        return;
    }
    // Only while unwinding is there anything left: the pieces made before
    // the exception reach the stream, whose own failure is then its state.
    try {
        flush();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor throws nothing; the stream keeps its failure
    }
}

void DumpWriter::flush() {
    if (pieces_.size() != 0) {
        // Emptied also when the write throws: no piece reaches the stream twice.
        struct Clear {
            fmt::memory_buffer& pieces;
            Clear(Clear const&) = delete;
            Clear& operator=(Clear const&) = delete;
            ~Clear() { pieces.clear(); }
        } clear{pieces_};
        writePiece(os_, pieces_.data(), pieces_.size());
    }
}

}  // namespace zhandles::detail
