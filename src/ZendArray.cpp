// ZendArray.cpp - ownership, element edits and lookups, and the dump of table handles.
#include <zhandles/ZendArray.h>

#include <ostream>
#include <typeinfo>

#include <fmt/ostream.h>

#include <zhandles/ZVal.h>

namespace {
// Whether the handle is a ZendArray and no further-derived class: then its
// virtual members are known, and its calls on itself can skip the table.
// The type_info objects are compared by address: unequal addresses for one
// type (two copies of the library) only send a handle down the virtual path.
[[gnu::always_inline]] inline bool plain(ZendArray const& handle) noexcept {
    return &typeid(handle) == &typeid(ZendArray);
}
// Drops a handle's table reference (the handle is already empty), destroying
// the table at zero.
[[gnu::always_inline]] inline void dropTable(zend_array* table) noexcept {
    if (!(GC_FLAGS(table) & GC_IMMUTABLE) && GC_DELREF(table) == 0) {
        zend_array_destroy(table);
    }
}
// The release and the immutability test as the virtual table gives them, for
// handles of derived classes; out of line so that the common path needs no frame.
[[gnu::noinline, gnu::cold]] void releaseByTable(ZendArray& handle) noexcept {
    zend_array* table = handle.get();
    if (handle.isImmutable()) {
        handle.detach();
        return;
    }
    unsigned int left = handle.delRef();
    handle.detach();
    if (left == 0) {
        zend_array_destroy(table);
    }
}
[[gnu::noinline, gnu::cold]] bool immutableByTable(ZendArray const& handle) noexcept {
    return handle.isImmutable();
}

bool isCountedPersistentString(zend_string const* s) noexcept {
    return (GC_FLAGS(s) & (IS_STR_INTERNED | IS_STR_PERSISTENT)) == IS_STR_PERSISTENT;
}

// Marks a table as being dumped (GC_PROTECTED plus one reference for the
// dump's own use) and undoes both when it goes, also during unwinding.
// Immutable tables are never marked.
class DumpMark {
public:
    explicit DumpMark(zend_array* table) noexcept : table_(GC_FLAGS(table) & GC_IMMUTABLE ? nullptr : table) {
        if (table_ != nullptr) {
            GC_ADDREF(table_);
            GC_ADD_FLAGS(table_, GC_PROTECTED);
        }
    }
    ~DumpMark() {
        if (table_ != nullptr) {
            GC_DEL_FLAGS(table_, GC_PROTECTED);
            GC_DELREF(table_);  // never the last one: handles still hold theirs
        }
    }
    DumpMark(DumpMark const&) = delete;
    DumpMark& operator=(DumpMark const&) = delete;

private:
    zend_array* table_;
};
}  // namespace

ZendArray::ZendArray(size_t size) : ZendRefCounted(zend_new_array(static_cast<uint32_t>(size))) {}

ZendArray::ZendArray(zend_array* array) : ZendRefCounted(copy(array)) {}

ZendArray& ZendArray::operator=(ZendArray const& other) {
    if (this != &other) {
        release();
        set(copy(other.get()));
    }
    return *this;
}

ZendArray& ZendArray::operator=(ZendArray&& other) noexcept {
    if (this != &other) {
        release();
        set(other.detach());
    }
    return *this;
}

ZendArray& ZendArray::operator=(zend_array* array) {
    if (array != get()) {
        release();
        set(copy(array));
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
    dropTable(table);
}

// Edits ----------------------------------------------------------------------

namespace {
// Whether edits may write: the handle holds a table that its isImmutable()
// does not call immutable. Inlined into every edit.
[[gnu::always_inline]] inline bool writable(ZendArray const& handle) noexcept {
    zend_array* table = handle.get();
    return table != nullptr && !(plain(handle) ? (GC_FLAGS(table) & GC_IMMUTABLE) != 0 : immutableByTable(handle));
}
}  // namespace

bool ZendArray::acceptsKey(ZendString const& key) const noexcept {
    zend_string* s = key.get();
    if (s == nullptr) {
        return false;
    }
    // The engine keeps a stored key and frees it with efree() with the table.
    return !isCountedPersistentString(s) || (GC_FLAGS(get()) & GC_PERSISTENT);
}

// Whether the value may go into this (writable) table at all.
bool ZendArray::acceptsValue(zval* value) const noexcept {
    if (Z_TYPE_P(value) == IS_UNDEF) {
        return false;  // the engine would count a slot that holds nothing
    }
    // The table's destructor (zval_ptr_dtor) frees strings with efree().
    return !(Z_TYPE_P(value) == IS_STRING && isCountedPersistentString(Z_STR_P(value)) &&
             !(GC_FLAGS(get()) & GC_PERSISTENT));
}

namespace {
// Moves the argument into the table: the engine copies the value word and
// type info out of the argument's own zval (ZVAL_COPY_VALUE), which then
// holds nothing; when the engine gives no slot, the value is released.
[[gnu::noinline, gnu::cold]] void releaseUnstored(ZVal& value) noexcept { value.release(); }

template <class Call>
[[gnu::always_inline]] inline bool moveInto(ZVal& value, Call&& call) {
    if (call(value.get()) != nullptr) {
        Z_TYPE_INFO_P(value.get()) = IS_UNDEF;
        return true;
    }
    releaseUnstored(value);
    return false;
}
}  // namespace

bool ZendArray::add(ZendString const& key, ZVal value) {
    if (!writable(*this) || !acceptsKey(key) || !acceptsValue(value.get())) {
        return false;
    }
    return moveInto(value, [&](zval* v) { return zend_hash_add(get(), key.get(), v); });
}

bool ZendArray::add(std::string_view key, ZVal value) {
    if (!writable(*this) || key.empty() || !acceptsValue(value.get())) {
        return false;
    }
    return moveInto(value, [&](zval* v) { return zend_hash_str_add(get(), key.data(), key.size(), v); });
}

bool ZendArray::add(size_t index, ZVal value) {
    if (!writable(*this) || !acceptsValue(value.get())) {
        return false;
    }
    return moveInto(value, [&](zval* v) { return zend_hash_index_add(get(), index, v); });
}

bool ZendArray::add(ZVal value) {
    if (!writable(*this) || !acceptsValue(value.get())) {
        return false;
    }
    return moveInto(value, [&](zval* v) { return zend_hash_next_index_insert(get(), v); });
}

bool ZendArray::insert(ZendString const& key, ZVal value) {
    if (!writable(*this) || !acceptsKey(key) || !acceptsValue(value.get())) {
        return false;
    }
    return moveInto(value, [&](zval* v) { return zend_hash_update(get(), key.get(), v); });
}

bool ZendArray::insert(std::string_view key, ZVal value) {
    if (!writable(*this) || key.empty() || !acceptsValue(value.get())) {
        return false;
    }
    return moveInto(value, [&](zval* v) { return zend_hash_str_update(get(), key.data(), key.size(), v); });
}

bool ZendArray::insert(size_t index, ZVal value) {
    if (!writable(*this) || !acceptsValue(value.get())) {
        return false;
    }
    return moveInto(value, [&](zval* v) { return zend_hash_index_update(get(), index, v); });
}

// Lookups --------------------------------------------------------------------

ZVal ZendArray::at(ZendString const& key) const {
    if (get() == nullptr || key.get() == nullptr) {
        return ZVal();
    }
    zval* found = zend_hash_find(get(), key.get());
    return found ? ZVal(*found) : ZVal();
}

ZVal ZendArray::at(std::string_view key) const {
    if (get() == nullptr || key.empty()) {
        return ZVal();
    }
    zval* found = zend_hash_str_find(get(), key.data(), key.size());
    return found ? ZVal(*found) : ZVal();
}

ZVal ZendArray::at(size_t index) const {
    if (get() == nullptr) {
        return ZVal();
    }
    zval* found = zend_hash_index_find(get(), index);
    return found ? ZVal(*found) : ZVal();
}

bool ZendArray::contains(ZendString const& key) const noexcept {
    return get() != nullptr && key.get() != nullptr && zend_hash_find(get(), key.get()) != nullptr;
}

bool ZendArray::contains(std::string_view key) const noexcept {
    return get() != nullptr && !key.empty() && zend_hash_str_find(get(), key.data(), key.size()) != nullptr;
}

bool ZendArray::contains(size_t index) const noexcept {
    return get() != nullptr && zend_hash_index_find(get(), index) != nullptr;
}

bool ZendArray::remove(ZendString const& key) {
    return writable(*this) && key.get() != nullptr && zend_hash_del(get(), key.get()) == SUCCESS;
}

bool ZendArray::remove(std::string_view key) {
    return writable(*this) && !key.empty() && zend_hash_str_del(get(), key.data(), key.size()) == SUCCESS;
}

bool ZendArray::remove(size_t index) {
    return writable(*this) && zend_hash_index_del(get(), index) == SUCCESS;
}

// Dump -----------------------------------------------------------------------

// The formatted pieces are "{:{}}array(null)", "{:{}}array({}) {{",
// "{:{}}[\"{}\"]=>\n", "{:{}}[{}]=>\n", "{:{}}*RECURSION*" and "\n{:{}}}}",
// each with an empty text and the width for its "{:{}}" field (printPiece).
std::ostream& ZendArray::dump(std::ostream& os, int level) const {
    using zhandles::detail::printPiece;
    level = level < 0 ? 0 : level;
    int const width = 2 * level;
    zend_array* table = get();
    if (table == nullptr) {
        printPiece(os, {}, width, "array(null)");
        return os;
    }
    DumpMark mark(table);
    printPiece(os, {}, width, "array(", static_cast<unsigned long long>(zend_array_count(table)), ") {");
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
        os << '\n';
        if (key != nullptr) {
            printPiece(os, {}, width + 2, "[\"", static_cast<char const*>(ZSTR_VAL(key)), "\"]=>\n");
        } else {
            printPiece(os, {}, width + 2, "[", static_cast<unsigned long long>(index), "]=>\n");
        }
        if (Z_TYPE_P(value) != IS_ARRAY) {
            ZVal(*value).dump(os, level + 1);
            continue;
        }
        zend_array* element = Z_ARR_P(value);
        if (GC_FLAGS(element) & GC_IMMUTABLE) {
            ZendArray(element).dump(os, level + 1);
        } else if (GC_FLAGS(element) & GC_PROTECTED) {
            printPiece(os, {}, width + 2, "*RECURSION*");
        } else {
            DumpMark elementMark(element);
            ZendArray(element).dump(os, level + 1);
        }
    }
    printPiece(os, "\n", width, "}");
    return os;
}

// PHP's array keys -----------------------------------------------------------

// Each form goes where zend_symtable_* would send it: the integer form for a
// canonical integer, the engine string itself when the key was made from
// one, and the text form otherwise (the empty text included).

namespace {
// The key's string as a handle, for the key checks (shares it while it lives).
ZendString keyStringOf(ZendArray::PhpKey const& key) { return ZendString(key.string(), false); }
}  // namespace

bool ZendArray::add(PhpKey const& key, ZVal value) {
    if (!writable(*this) || !key.isValid() || !acceptsValue(value.get()) ||
        (!key.isIndex() && key.string() != nullptr && !acceptsKey(keyStringOf(key)))) {
        return false;
    }
    return moveInto(value, [&](zval* v) {
        if (key.isIndex()) {
            return zend_hash_index_add(get(), key.index(), v);
        }
        if (key.string() != nullptr) {
            return zend_hash_add(get(), key.string(), v);
        }
        return zend_hash_str_add(get(), key.text().data(), key.text().size(), v);
    });
}

bool ZendArray::insert(PhpKey const& key, ZVal value) {
    if (!writable(*this) || !key.isValid() || !acceptsValue(value.get()) ||
        (!key.isIndex() && key.string() != nullptr && !acceptsKey(keyStringOf(key)))) {
        return false;
    }
    return moveInto(value, [&](zval* v) {
        if (key.isIndex()) {
            return zend_hash_index_update(get(), key.index(), v);
        }
        if (key.string() != nullptr) {
            return zend_hash_update(get(), key.string(), v);
        }
        return zend_hash_str_update(get(), key.text().data(), key.text().size(), v);
    });
}

namespace {
// The slot the engine finds for a PHP key, or null.
zval* findPhpKey(zend_array* table, ZendArray::PhpKey const& key) noexcept {
    if (table == nullptr || !key.isValid()) {
        return nullptr;
    }
    if (key.isIndex()) {
        return zend_hash_index_find(table, key.index());
    }
    if (key.string() != nullptr) {
        return zend_hash_find(table, key.string());
    }
    return zend_hash_str_find(table, key.text().data(), key.text().size());
}
}  // namespace

ZVal ZendArray::at(PhpKey const& key) const {
    zval* found = findPhpKey(get(), key);
    return found ? ZVal(*found) : ZVal();
}

bool ZendArray::contains(PhpKey const& key) const noexcept { return findPhpKey(get(), key) != nullptr; }

bool ZendArray::remove(PhpKey const& key) {
    if (!writable(*this) || !key.isValid()) {
        return false;
    }
    if (key.isIndex()) {
        return zend_hash_index_del(get(), key.index()) == SUCCESS;
    }
    if (key.string() != nullptr) {
        return zend_hash_del(get(), key.string()) == SUCCESS;
    }
    return zend_hash_str_del(get(), key.text().data(), key.text().size()) == SUCCESS;
}

// Copy-on-write --------------------------------------------------------------

void ZendArray::separate() {
    zend_array* table = get();
    if (table == nullptr || (!(GC_FLAGS(table) & GC_IMMUTABLE) && GC_REFCOUNT(table) == 1)) {
        return;
    }
    zend_array* own = zend_array_dup(table);
    release();  // the handle's reference; never the last one, the others still hold theirs
    set(own);
}

ZendArray ZendArray::dup() const {
    zend_array* table = get();
    return table ? take(zend_array_dup(table)) : ZendArray();
}

ZendArray ZendArray::separateIn(zval& slot) {
    zval* variable = &slot;
    ZVAL_DEREF(variable);
    if (Z_TYPE_P(variable) != IS_ARRAY) {
        return ZendArray();
    }
    SEPARATE_ARRAY(variable);
    return ZendArray(Z_ARR_P(variable));
}
