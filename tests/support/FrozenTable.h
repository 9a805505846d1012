// FrozenTable.h - a request table made immutable the way the opcode cache freezes literal arrays.
#pragma once

#include <cstdint>

#include <zend.h>
#include <zend_hash.h>

#include "Engine.h"

namespace engine {

// A table frozen as the opcode cache freezes a cached literal: count 2 and
// GC_IMMUTABLE | GC_NOT_COLLECTABLE. By default it holds one counted request
// string; the other constructor lets a test put in elements of its own (a
// literal the opcode cache froze holds only uncounted ones). The fixture thaws
// and destroys the table itself, so a holder that frees it shows up as a
// double free and one that counts it as a changed count.
class FrozenTable {
public:
    FrozenTable() : table_(zend_new_array(0)), element_(zend_string_init("frozen", 6, false)) {
        zval v;
        ZVAL_STR(&v, element_);
        zend_hash_next_index_insert(table_, &v);
        freeze();
    }
    // The elements `fill` puts into the fresh table.
    template <class Fill>
    explicit FrozenTable(Fill fill) : table_(zend_new_array(0)) {
        fill(table_);
        freeze();
    }
    ~FrozenTable() {
        GC_TYPE_INFO(table_) = savedTypeInfo_;
        GC_SET_REFCOUNT(table_, 1);
        zend_array_destroy(table_);
    }
    FrozenTable(FrozenTable const&) = delete;
    FrozenTable& operator=(FrozenTable const&) = delete;

    zend_array* get() const { return table_; }
    // The default table's string (null for a table filled by a test).
    zend_string* element() const { return element_; }
    // Neither the table nor the default's string has gone back to the heap,
    // and the string's count is its own.
    bool intact() const {
        return isLive(table_) && (element_ == nullptr || (isLive(element_) && GC_REFCOUNT(element_) == 1));
    }
    // Still frozen: count 2 and the immutable flag.
    bool untouched() const { return GC_REFCOUNT(table_) == 2 && (GC_FLAGS(table_) & GC_IMMUTABLE); }
    // Nothing in the table is counted, as zend_array_dup expects of an immutable one.
    bool uncounted() const {
        zend_string* key = nullptr;
        zval* value = nullptr;
        bool all = true;
        ZEND_HASH_FOREACH_STR_KEY_VAL(table_, key, value) {
            all = all && !Z_REFCOUNTED_P(value) && (key == nullptr || ZSTR_IS_INTERNED(key));
        }
        ZEND_HASH_FOREACH_END();
        return all;
    }

private:
    void freeze() {
        savedTypeInfo_ = GC_TYPE_INFO(table_);
        GC_SET_REFCOUNT(table_, 2);
        GC_TYPE_INFO(table_) = GC_ARRAY | ((GC_IMMUTABLE | GC_NOT_COLLECTABLE) << GC_FLAGS_SHIFT);
    }

    zend_array* table_;
    zend_string* element_ = nullptr;
    uint32_t savedTypeInfo_ = 0;
};

}  // namespace engine
