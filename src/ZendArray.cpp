// ZendArray.cpp - ownership and copy-on-write of table handles (the element operations are inline: ZendArray-inl.h).
#include <zhandles/ZendArray.h>

#include <cstring>

#include <zhandles/ZendArray-inl.h>

void zhandles::detail::destroyPersistentTable(zend_array* table) noexcept {
    zend_hash_destroy(table);
    pefree(table, 1);
}

ZendArray ZendArray::persistent(size_t size) {
    auto* table = static_cast<zend_array*>(pemalloc(sizeof(zend_array), 1));
    zend_hash_init(table, static_cast<uint32_t>(size), nullptr, persistentElementDestructor, 1);
    if (zhandles::detail::inRequest()) {
        GC_ADD_FLAGS(table, GC_PERSISTENT_LOCAL);  // this thread's own, as the engine marks its request-time data
    }
    return take(table);
}

void ZendArray::persistentElementDestructor(zval* element) noexcept {
    if (Z_TYPE_P(element) == IS_ARRAY && Z_REFCOUNTED_P(element)) {
        zend_array* table = Z_ARR_P(element);
        if (GC_DELREF(table) == 0) {
            zhandles::detail::destroyTable(table);
        }
        return;
    }
    zval_internal_ptr_dtor(element);  // strings (free() at zero), and the engine's own answer to the rest
}

void zhandles::detail::markKeyOwnedByThread(zval* slot) noexcept {
    ownedByThread(reinterpret_cast<Bucket*>(slot)->key);
}

void ZendArray::dropRare(zend_array* table) noexcept {
    if (zhandles::detail::counts(table)) {
        drop(table);
    }
}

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

ZendArray::InPlace ZendArray::nested(ZendString const& key) { return InPlace(nestedSlow(get(), key.get())); }

ZendArray::InPlace ZendArray::nested(char const* key) { return nested(textKey(key)); }

// The plain text form refuses the empty text, as the other text edits do.
ZendArray::InPlace ZendArray::nested(std::string_view key) {
    return InPlace(key.empty() ? nullptr : nestedSlowText(get(), key));
}

// The slow parts check the outer table through a writer that borrows it.
zend_array* ZendArray::nestedSlow(zend_array* outer, size_t index) {
    InPlace view(outer);
    if (!static_cast<ZendArray&>(view).writable()) {
        return nullptr;
    }
    return nestedIn(outer, zend_hash_index_find(outer, index),
                    [&](zval* v) { return zend_hash_index_add_new(outer, index, v); });
}

zend_array* ZendArray::nestedSlow(zend_array* outer, zend_string* key) {
    InPlace view(outer);
    ZendArray const& self = view;
    if (!self.writable() || !self.acceptsKey(key)) {
        return nullptr;
    }
    return nestedIn(outer, zend_hash_find(outer, key), [&](zval* v) { return zend_hash_add_new(outer, key, v); });
}

zend_array* ZendArray::nestedSlowText(zend_array* outer, std::string_view key) {
    InPlace view(outer);
    if (!static_cast<ZendArray&>(view).writable()) {
        return nullptr;
    }
    return nestedIn(outer, zend_hash_str_find(outer, key.data(), key.size()),
                    [&](zval* v) { return zend_hash_str_add_new(outer, key.data(), key.size(), v); });
}
