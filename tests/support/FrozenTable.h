// FrozenTable.h - a request table made immutable the way the opcode cache freezes literal arrays.
#pragma once

#include <cstdint>

#include <zend.h>
#include <zend_hash.h>

#include "Engine.h"

namespace engine {

// A table holding one request string, frozen as the opcode cache freezes a
// cached literal: count 2 and GC_IMMUTABLE | GC_NOT_COLLECTABLE. The fixture
// thaws and destroys it itself, so a holder that frees it shows up as a
// double free and one that counts it as a changed count.
class FrozenTable {
public:
    FrozenTable() : table_(zend_new_array(0)), element_(zend_string_init("frozen", 6, false)) {
        zval v;
        ZVAL_STR(&v, element_);
        zend_hash_next_index_insert(table_, &v);
        savedTypeInfo_ = GC_TYPE_INFO(table_);
        GC_SET_REFCOUNT(table_, 2);
        GC_TYPE_INFO(table_) = GC_ARRAY | ((GC_IMMUTABLE | GC_NOT_COLLECTABLE) << GC_FLAGS_SHIFT);
    }
    ~FrozenTable() {
        GC_TYPE_INFO(table_) = savedTypeInfo_;
        GC_SET_REFCOUNT(table_, 1);
        zend_array_destroy(table_);
    }
    FrozenTable(FrozenTable const&) = delete;
    FrozenTable& operator=(FrozenTable const&) = delete;

    zend_array* get() const { return table_; }
    zend_string* element() const { return element_; }
    // Neither the table nor its element has gone back to the heap.
    bool intact() const { return isLive(table_) && isLive(element_) && GC_REFCOUNT(element_) == 1; }

private:
    zend_array* table_;
    zend_string* element_;
    uint32_t savedTypeInfo_;
};

}  // namespace engine
