// ZendArray.cpp - ownership and the dump of table handles (element operations are inline in ZVal.h).
#include <zhandles/ZendArray.h>

#include <climits>
#include <ostream>
#include <sstream>
#include <typeinfo>

#include <fmt/ostream.h>

#include <zhandles/ZVal.h>

#include "DumpWriter.h"

namespace {
// Whether the handle is a ZendArray and no further-derived class: then its
// virtual members are known, and its calls on itself can skip the table.
// The type_info objects are compared by address: unequal addresses for one
// type (two copies of the library) only send a handle down the virtual path.
[[gnu::always_inline]] inline bool plain(ZendArray const& handle) noexcept {
    return &typeid(handle) == &typeid(ZendArray);
}
// The release and the immutability test as the virtual table gives them, for
// handles of derived classes; out of line so that the common path needs no frame.
[[gnu::noinline, gnu::cold]] void releaseByTable(ZendArray& handle) noexcept {
    zend_array* table = handle.get();
    if (handle.isImmutable()) {
        handle.detach();
        return;
    }
    unsigned int left = handle.delRef();  // offers a surviving table to the collector
    handle.detach();
    if (left == 0) {
        zend_array_destroy(table);
    }
}

// Marks a table as being dumped (GC_PROTECTED plus one reference for the
// dump's own use) and undoes both when it goes, also during unwinding. The
// mark is the engine's recursion guard too: one that was already set (by
// var_dump, print_r, json_encode... whose callbacks may dump) is left set,
// and only a mark set here is cleared. Immutable tables are never marked.
class DumpMark {
public:
    explicit DumpMark(zend_array* table) noexcept : table_(zhandles::detail::counts(table) ? table : nullptr) {
        if (table_ != nullptr) {
            GC_ADDREF(table_);
            setHere_ = !(GC_FLAGS(table_) & GC_PROTECTED);
            if (setHere_) {
                GC_ADD_FLAGS(table_, GC_PROTECTED);
            }
        }
    }
    ~DumpMark() {
        if (table_ != nullptr) {
            if (setHere_) {
                GC_DEL_FLAGS(table_, GC_PROTECTED);
            }
            GC_DELREF(table_);  // never the last one: handles still hold theirs
        }
    }
    DumpMark(DumpMark const&) = delete;
    DumpMark& operator=(DumpMark const&) = delete;

private:
    zend_array* table_;
    bool setHere_ = false;
};
}  // namespace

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
        zend_array* incoming = copy(other.get());
        release();
        set(incoming);
    }
    return *this;
}

ZendArray& ZendArray::operator=(ZendArray&& other) noexcept {
    if (this != &other) {
        zend_array* incoming = other.detach();
        release();
        set(incoming);
    }
    return *this;
}

ZendArray& ZendArray::operator=(zend_array* array) {
    if (array != get()) {
        zend_array* incoming = copy(array);
        release();
        set(incoming);
    }
    return *this;
}

void ZendArray::release() {
    zend_array* table = get();
    if (table == nullptr) {
        return;
    }
    if (!plain(*this)) {
        releaseByTable(*this);
        return;
    }
    // What the virtual isImmutable() and delRef() do for a plain handle.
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

// The dump of the (non-null) table a handle holds, at a non-negative level,
// into the writer of the dump call that reached it: nested tables come back
// here, not through the public dump.
void dumpTable(DumpWriter& out, ZendArray const& handle, int level) {
    std::ostream& os = out.stream();
    // In size_t: 2 * level overflows int from level 2^30 on. The elements go
    // one level deeper, up to INT_MAX, where they stay.
    size_t const width = 2 * static_cast<size_t>(level);
    int const inner = level < INT_MAX ? level + 1 : level;
    size_t const innerWidth = 2 * static_cast<size_t>(inner);
    zend_array* table = handle.get();
    DumpMark mark(table);
    out.piece({}, width, "array(", static_cast<unsigned long long>(zend_array_count(table)), ") {");
    uint32_t const used = table->nNumUsed;
    bool const packed = HT_IS_PACKED(table);
    for (uint32_t i = 0; i < used; ++i) {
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
            zhandles::detail::dumpScalar(*value, [&](auto const&... parts) { out.piece({}, innerWidth, parts...); });
            continue;
        }
        // Through a handle of its own, as the public dump of the element
        // would be: the element holds that reference while it is written.
        zend_array* element = Z_ARR_P(value);
        if (GC_FLAGS(element) & GC_IMMUTABLE) {
            dumpTable(out, *zhandles::detail::Lent<ZendArray>(element), inner);  // the mark keeps it
        } else if (GC_FLAGS(element) & GC_PROTECTED) {
            out.piece({}, width + 2, "*RECURSION*");
        } else {
            DumpMark elementMark(element);
            dumpTable(out, *zhandles::detail::Lent<ZendArray>(element), inner);  // the mark keeps it
        }
    }
    out.piece("\n", width, "}");
}
}  // namespace

std::ostream& ZendArray::dump(std::ostream& os, int level) const {
    level = level < 0 ? 0 : level;
    if (get() == nullptr) {
        zhandles::detail::printPiece(os, {}, 2 * static_cast<size_t>(level), "array(null)");
        return os;
    }
    DumpWriter out(os, DumpWriter::bulk);
    dumpTable(out, *this, level);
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
    zend_array* own = duplicate(table);
    release();  // the handle's reference; never the last one, the others still hold theirs
    set(own);
}

ZendArray ZendArray::dup() const {
    zend_array* table = get();
    return table ? take(duplicate(table)) : ZendArray();
}

ZendArray::InPlace ZendArray::separateIn(zval& slot) {
    zval* variable = &slot;
    ZVAL_DEREF(variable);
    if (Z_TYPE_P(variable) != IS_ARRAY) {
        return InPlace();
    }
    SEPARATE_ARRAY(variable);
    return InPlace(Z_ARR_P(variable));
}

ZendArray::InPlace ZendArray::separateIn(ZVal& value) { return separateIn(*value.get()); }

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

ZendArray::InPlace ZendArray::nestedSlow(size_t index) {
    if (!writable()) {
        return InPlace();
    }
    return InPlace(nestedIn(get(), zend_hash_index_find(get(), index),
                            [&](zval* v) { return zend_hash_index_add_new(get(), index, v); }));
}

ZendArray::InPlace ZendArray::nestedSlow(PhpKey const& key) {
    if (!writable() || !key.isValid() || (!key.isIndex() && key.string() != nullptr && !acceptsKey(key.string()))) {
        return InPlace();
    }
    if (key.isIndex()) {
        return nestedSlow(static_cast<size_t>(key.index()));
    }
    if (key.string() != nullptr) {
        zend_string* k = key.string();
        return InPlace(
            nestedIn(get(), zend_hash_find(get(), k), [&](zval* v) { return zend_hash_add_new(get(), k, v); }));
    }
    std::string_view text = key.text();
    return InPlace(nestedIn(get(), zend_hash_str_find(get(), text.data(), text.size()),
                            [&](zval* v) { return zend_hash_str_add_new(get(), text.data(), text.size(), v); }));
}
