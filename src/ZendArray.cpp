// ZendArray.cpp - ownership and the dump of table handles (element operations are inline in ZVal.h).
#include <zhandles/ZendArray.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <sstream>

#include <fmt/ostream.h>

#include <zhandles/ZVal.h>

#include "DumpWriter.h"

void ZendArray::destroyPersistent(zend_array* table) noexcept {
    zend_hash_destroy(table);
    pefree(table, 1);
}

void zhandles::detail::markKeyOwnedByThread(zval* slot) noexcept {
    ownedByThread(reinterpret_cast<Bucket*>(slot)->key);
}

void ZendArray::dropRare(zend_array* table) noexcept {
    if (zhandles::detail::counts(table)) {
        drop(table);
    }
}

ZendArray::ZendArray(size_t size) : ZendRefCounted(zend_new_array(static_cast<uint32_t>(size))) {}

// Each assignment takes the new table before the held one goes: the held
// table may hold the only other reference on it, or the memory of `other`.
ZendArray& ZendArray::operator=(ZendArray const& other) {
    if (this != &other && other.get() != get()) {
        replace(copy(other.get()));
    }
    return *this;
}

ZendArray& ZendArray::operator=(ZendArray&& other) noexcept {
    if (this != &other) {
        replace(other.detach());
    }
    return *this;
}

ZendArray& ZendArray::operator=(zend_array* array) {
    if (array != get()) {
        replace(copy(array));
    }
    return *this;
}

void ZendArray::release() {
    zend_array* table = get();
    if (table == nullptr) {
        return;
    }
    set(nullptr);
    if (EXPECTED(zhandles::detail::plainlyCounted(table))) {
        drop(table);
    } else {
        dropRare(table);
    }
}

// Dump -----------------------------------------------------------------------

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

// Pieces in bulk ---------------------------------------------------------------

namespace zhandles::detail {

DumpWriter::DumpWriter(std::ostream& os, Bulk) noexcept : os_(os) {
#if !defined(_WIN32)
    std::streambuf* buffer = os.rdbuf();
    // Plain formatting too: then no piece of the dump goes through the
    // stream's own insertions, which would overtake the collected ones.
    collecting_ = buffer != nullptr && typeid(*buffer) == typeid(std::stringbuf) &&
                  os.rdstate() == std::ios_base::goodbit && os.tie() == nullptr && formatsLikeThePieces(os);
#endif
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

// Copy-on-write --------------------------------------------------------------

namespace {
// A table of one's own with the same elements: zend_array_dup for request
// tables and immutable ones; a persistent table is copied into request
// memory with its persistent strings copied too, since zend_array_dup would
// count them and leave them in a table that frees with efree().
zend_array* duplicate(zend_array* table) noexcept {
    if (GC_FLAGS(table) & GC_PERSISTENT) {
        return zhandles::detail::requestCopy(table);
    }
    return zend_array_dup(table);
}

zend_string* requestKey(zend_string* key) noexcept {
    if (key == nullptr || ZSTR_IS_INTERNED(key) || !(GC_FLAGS(key) & IS_STR_PERSISTENT)) {
        return key;  // null, interned or request memory: the table may hold it as it is
    }
    return zend_string_init(ZSTR_VAL(key), ZSTR_LEN(key), false);
}
}  // namespace

void zhandles::detail::requestCopy(zval& out, zval const& in) noexcept {
    zval const* value = &in;
    ZVAL_DEREF(value);
    // Persistent strings that are not interned, and persistent tables that are
    // not immutable, whether the value counts them or not.
    if (Z_TYPE_P(value) == IS_STRING &&
        (GC_FLAGS(Z_STR_P(value)) & (IS_STR_INTERNED | IS_STR_PERSISTENT)) == IS_STR_PERSISTENT) {
        ZVAL_NEW_STR(&out, zend_string_init(Z_STRVAL_P(value), Z_STRLEN_P(value), false));
    } else if (Z_TYPE_P(value) == IS_ARRAY &&
               (GC_FLAGS(Z_ARR_P(value)) & (GC_IMMUTABLE | GC_PERSISTENT)) == GC_PERSISTENT) {
        ZVAL_ARR(&out, requestCopy(Z_ARR_P(value)));
    } else {
        ZVAL_COPY(&out, value);
    }
}

zend_array* zhandles::detail::requestCopy(zend_array* table) noexcept {
    zend_array* copy = zend_new_array(zend_hash_num_elements(table));
    zend_string* key;
    zend_ulong index;
    zval* value;
    ZEND_HASH_FOREACH_KEY_VAL_IND(table, index, key, value) {
        zval element;
        requestCopy(element, *value);
        if (key == nullptr) {
            zend_hash_index_add_new(copy, index, &element);
        } else {
            zend_string* own = requestKey(key);
            zend_hash_add_new(copy, own, &element);
            if (own != key) {
                zend_string_release(own);  // the table holds its own reference now
            }
        }
    }
    ZEND_HASH_FOREACH_END();
    return copy;
}

void ZendArray::separate() {
    zend_array* table = get();
    if (table == nullptr || (GC_REFCOUNT(table) == 1 && zhandles::detail::counts(table))) {
        return;
    }
    replace(duplicate(table));  // drops the handle's reference, never the last one
}

ZendArray ZendArray::dup() const {
    zend_array* table = get();
    return table ? take(duplicate(table)) : ZendArray();
}

// $table[key] fetched for writing ---------------------------------------------

namespace {
// The nested table in `slot` (null when the key is missing), made or separated
// there; `addNew` stores a new element under the key.
template <class AddNew>
zend_array* nestedIn(zend_array* table, zval* slot, AddNew&& addNew) noexcept {
    bool persistent = (GC_FLAGS(table) & GC_PERSISTENT) != 0;
    if (slot != nullptr && Z_TYPE_P(slot) == IS_INDIRECT) {
        slot = Z_INDIRECT_P(slot);
    }
    if (slot == nullptr) {
        if (persistent) {
            return nullptr;  // a persistent table takes no new request table
        }
        zval fresh;
        ZVAL_ARR(&fresh, zend_new_array(0));
        slot = addNew(&fresh);
        return Z_ARR_P(slot);
    }
    ZVAL_DEREF(slot);
    if (Z_TYPE_P(slot) == IS_NULL || Z_TYPE_P(slot) == IS_UNDEF) {
        if (persistent) {
            return nullptr;
        }
        ZVAL_ARR(slot, zend_new_array(0));
        return Z_ARR_P(slot);
    }
    if (Z_TYPE_P(slot) != IS_ARRAY) {
        return nullptr;
    }
    zend_array* inner = Z_ARR_P(slot);
    if (GC_REFCOUNT(inner) == 1 && zhandles::detail::counts(inner)) {
        return inner;
    }
    if (persistent) {
        return nullptr;  // separating would put a request table into it
    }
    SEPARATE_ARRAY(slot);
    return Z_ARR_P(slot);
}
}  // namespace

ZendArray::InPlace ZendArray::nested(ZendString const& key) {
    if (!writable() || !acceptsKey(key)) {
        return InPlace();
    }
    zend_string* k = key.get();
    return InPlace(nestedIn(get(), zend_hash_find(get(), k), [&](zval* v) { return zend_hash_add_new(get(), k, v); }));
}

ZendArray::InPlace ZendArray::nested(char const* key) { return nested(textKey(key)); }

ZendArray::InPlace ZendArray::nested(std::string_view key) {
    if (!writable() || key.empty()) {
        return InPlace();
    }
    return InPlace(nestedIn(get(), zend_hash_str_find(get(), key.data(), key.size()),
                            [&](zval* v) { return zend_hash_str_add_new(get(), key.data(), key.size(), v); }));
}

zend_array* ZendArray::nestedSlow(size_t index) {
    if (!writable()) {
        return nullptr;
    }
    return nestedIn(get(), zend_hash_index_find(get(), index),
                    [&](zval* v) { return zend_hash_index_add_new(get(), index, v); });
}

zend_array* ZendArray::nestedSlow(PhpKey const& key) {
    if (!writable() || !key.isValid() || (!key.isIndex() && key.string() != nullptr && !acceptsKey(key.string()))) {
        return nullptr;
    }
    if (key.isIndex()) {
        return nestedSlow(static_cast<size_t>(key.index()));
    }
    if (key.string() != nullptr) {
        zend_string* k = key.string();
        return nestedIn(get(), zend_hash_find(get(), k), [&](zval* v) { return zend_hash_add_new(get(), k, v); });
    }
    std::string_view text = key.text();
    return nestedIn(get(), zend_hash_str_find(get(), text.data(), text.size()),
                    [&](zval* v) { return zend_hash_str_add_new(get(), text.data(), text.size(), v); });
}
