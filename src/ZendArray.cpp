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

zhandles::detail::Writable zhandles::detail::writableRare(zend_array* table) noexcept {
    if (!writableTable(table)) {
        return Writable::No;
    }
    return persistentTable(table) ? Writable::Persistent : Writable::Request;
}

bool zhandles::detail::keyFitsRare(zend_string const* s, bool persistent) noexcept {
    if (!(GC_FLAGS(s) & GC_PERSISTENT) && !persistent) {
        return true;  // a request string, interned or not, into a request table
    }
    if (ZSTR_IS_INTERNED(s)) {
        // Interned strings are never freed with a table; one interned for the
        // request only (not IS_STR_PERMANENT) still goes when the request ends.
        return !persistent || (GC_FLAGS(s) & IS_STR_PERMANENT);
    }
    // The engine keeps a stored key and frees it with the table: a request
    // table with efree(), and a persistent one outlives the request's strings.
    return ((GC_FLAGS(s) & IS_STR_PERSISTENT) != 0) == persistent;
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

bool zhandles::detail::takeRequestCopy(zend_array const* table, ZVal& value) noexcept {
    zval* v = value.get();
    // Start-up data read during a request is what a value holds uncounted
    // without being interned or immutable; persistent data this thread made
    // (counted) stays refused, as request memory in a persistent table does.
    if ((GC_FLAGS(table) & GC_PERSISTENT) || Z_REFCOUNTED_P(v)) {
        return false;
    }
    bool const persistent =
        (Z_TYPE_P(v) == IS_STRING &&
         (GC_FLAGS(Z_STR_P(v)) & (IS_STR_INTERNED | IS_STR_PERSISTENT)) == IS_STR_PERSISTENT) ||
        (Z_TYPE_P(v) == IS_ARRAY && (GC_FLAGS(Z_ARR_P(v)) & (GC_IMMUTABLE | GC_PERSISTENT)) == GC_PERSISTENT);
    if (!persistent) {
        return false;
    }
    zval copy;
    requestCopy(copy, *v);
    value.release();  // held uncounted: nothing to give back, the value is left empty
    ZVAL_COPY_VALUE(v, &copy);
    return true;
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

// The slow parts check the outer table again, whole.
zend_array* zhandles::detail::nestedSlow(zend_array* outer, size_t index) {
    if (!writableTable(outer)) {
        return nullptr;
    }
    return nestedIn(outer, zend_hash_index_find(outer, index),
                    [&](zval* v) { return zend_hash_index_add_new(outer, index, v); });
}

zend_array* zhandles::detail::nestedSlow(zend_array* outer, zend_string* key) {
    if (!writableTable(outer) || !tableAcceptsKey(outer, key)) {
        return nullptr;
    }
    return nestedIn(outer, zend_hash_find(outer, key), [&](zval* v) { return zend_hash_add_new(outer, key, v); });
}

zend_array* zhandles::detail::nestedSlowText(zend_array* outer, std::string_view key) {
    if (!writableTable(outer)) {
        return nullptr;
    }
    return nestedIn(outer, zend_hash_str_find(outer, key.data(), key.size()),
                    [&](zval* v) { return zend_hash_str_add_new(outer, key.data(), key.size(), v); });
}

zend_array* zhandles::detail::nestedSlowIn(zend_array* outer, zval* slot) {
    // The slot came from slot(), which found the table writable.
    return nestedIn(outer, slot, [](zval*) -> zval* { return nullptr; });
}

// Refusals made visible ---------------------------------------------------------

namespace {
char const* refusedVerb(zhandles::detail::Refused edit) noexcept {
    switch (edit) {
    case zhandles::detail::Refused::Add: return "add";
    case zhandles::detail::Refused::Insert: return "insert";
    case zhandles::detail::Refused::Remove: return "remove";
    case zhandles::detail::Refused::RemoveIf: return "removeIf";
    case zhandles::detail::Refused::Nested: return "nested";
    case zhandles::detail::Refused::AddNew:
    case zhandles::detail::Refused::AddNewPresent: return "addNew";
    case zhandles::detail::Refused::Slot: return "slot";
    case zhandles::detail::Refused::Assign: return "assign";
    }
    return "edit";
}

// Why the edit was refused, asked in the order the edits ask: the table, the
// value, and then the key (or, for nested(), the element under it).
char const* refusalReason(zhandles::detail::Refused edit, zend_array const* table, zval const* value) noexcept {
    if (edit == zhandles::detail::Refused::AddNewPresent) {
        return "the key is present (addNew takes only absent keys)";
    }
    if (table == nullptr) {
        if (edit == zhandles::detail::Refused::Assign) {
            return "null slot (slot() was refused)";
        }
        return "null handle (no table)";
    }
    if (GC_FLAGS(table) & GC_IMMUTABLE) {
        return "the table is immutable";
    }
    if (!zhandles::detail::counts(table)) {
        return "the table is start-up data, read-only during requests";
    }
    if (GC_REFCOUNT(table) != 1) {
        return "the table is held more than once";
    }
    bool const persistent = (GC_FLAGS(table) & GC_PERSISTENT) != 0;
    if (value != nullptr) {
        if (Z_TYPE_P(value) == IS_UNDEF || Z_TYPE_P(value) == IS_INDIRECT) {
            return "the value is IS_UNDEF or IS_INDIRECT";
        }
        if (Z_REFCOUNTED_P(value) || Z_TYPE_P(value) == IS_STRING || Z_TYPE_P(value) == IS_ARRAY) {
            bool const valuePersistent = Z_TYPE_P(value) != IS_OBJECT && (Z_GC_FLAGS_P(value) & GC_PERSISTENT) != 0;
            if (persistent && !valuePersistent) {
                return "a request value into a persistent table";
            }
            if (!persistent && valuePersistent) {
                return "a persistent value into a request table";
            }
            if (persistent && Z_TYPE_P(value) == IS_ARRAY) {
                return "a table into a persistent table without the library's element destructor";
            }
        }
    }
    if (edit == zhandles::detail::Refused::Nested) {
        return "no table under the key (another kind of value, or a key the table refuses)";
    }
    return "the key (null, the empty text, or memory the table may not keep)";
}
}  // namespace

void zhandles::detail::reportRefusal(Refused edit, zend_array const* table, zval const* value) noexcept {
    zend_error(E_WARNING, "zhandles: %s refused: %s", refusedVerb(edit), refusalReason(edit, table, value));
}
