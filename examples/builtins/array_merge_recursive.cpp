// array_merge_recursive.cpp - array_merge_recursive(array ...$arrays): array, on the library.
#include "arguments.h"
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

namespace {

// Merges `from` into `into` (a table held once): integer keys are appended,
// a string key already there makes a list of both values (arrays merged
// recursively). False, with the engine's error raised, when the arrays hold
// themselves or no next index is left.
template <class Table>
bool mergeInto(Table& into, BorrowedArray from) {
    bool failed = false;
    from.forEach([&](BorrowedArray::Entry entry) {
        if (failed) {
            return;
        }
        if (!entry.hasStringKey()) {
            if (!into.add(entry.value().derefUnshared())) {
                zend_cannot_add_element();
                failed = true;
            }
            return;
        }
        // One lookup: the slot under the key, inserted as null when it is new.
        uint32_t const before = zend_hash_num_elements(into.get());
        ZendArray::Slot found = into.slot(entry.tableKey());
        if (zend_hash_num_elements(into.get()) != before) {
            (void)found.assign(entry.value().derefUnshared());
            return;
        }
        // Both have the key: the value there becomes a list (null: [null],
        // a scalar: [scalar], an object its properties; a reference is
        // unwrapped), and this one is merged into it or appended.
        zval* slot = found.get();
        BorrowedValue there = BorrowedValue(slot).deref();
        HashTable* guard = there.isArray() ? there.asArray().get() : nullptr;
        if ((guard != nullptr && GC_IS_RECURSIVE(guard)) ||
            (entry.slot() == slot && Z_ISREF_P(slot) && Z_REFCOUNT_P(slot) % 2 != 0)) {
            zend_throw_error(nullptr, "Recursion detected");
            failed = true;
            return;
        }
        bool wasNull = there.isNull();
        convert_to_array(slot);
        if (wasNull) {
            add_next_index_null(slot);
        }
        ZendArray::InPlace list = ZendArray::separateIn(*slot);
        BorrowedValue value = entry.value().deref();
        ZVal properties;
        if (value.isObject()) {
            properties = ZVal(value.asObject().toArray());
            value = properties.borrow();
        }
        if (value.isArray()) {
            if (guard != nullptr) {
                GC_TRY_PROTECT_RECURSION(guard);
            }
            failed = !mergeInto(list, value.asArray());
            if (guard != nullptr) {
                GC_TRY_UNPROTECT_RECURSION(guard);
            }
        } else if (!list.add(value)) {
            zend_cannot_add_element();
            failed = true;
        }
    });
    return !failed;
}

// The elements of `first` under their string keys, the others appended, in a
// table for `size`: a list filled in place.
ZendArray renumbered(BorrowedArray first, size_t size) {
    ZendArray table(size);
    if (HT_IS_PACKED(first.get())) {
        {
            ZendArray::ListFill fill(table);
            first.forEach([&](BorrowedArray::Entry entry) { (void)fill.add(entry.value().derefUnshared()); });
        }
        return table;
    }
    first.forEach([&](BorrowedArray::Entry entry) {
        if (entry.hasStringKey()) {
            (void)table.addNew(entry.tableKey(), entry.value().derefUnshared());
        } else {
            (void)table.addNew(entry.value().derefUnshared());
        }
    });
    return table;
}

bool hasIntegerKey(BorrowedArray table) {
    for (BorrowedArray::Entry entry : table) {
        if (!entry.hasStringKey()) {
            return true;
        }
    }
    return false;
}

}  // namespace

ZEND_NAMED_FUNCTION(builtins::array_merge_recursive) {
    zval* arrays;
    uint32_t count;
    ZEND_PARSE_PARAMETERS_START(0, -1)
        Z_PARAM_VARIADIC('+', arrays, count)
    ZEND_PARSE_PARAMETERS_END();
    if (!builtins::allArrays(arrays, count, 1)) {
        RETURN_THROWS();
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i != count; ++i) {
        total += zend_hash_num_elements(Z_ARRVAL(arrays[i]));
    }
    if (total >= HT_MAX_SIZE) {
        zend_throw_error(nullptr, "The total number of elements must be lower than %u", HT_MAX_SIZE);
        RETURN_THROWS();
    }
    if (count == 0) {
        RETURN_EMPTY_ARRAY();
    }
    zhandles::guarded(return_value, [&] {
        if (count == 2) {
            // One of two empty: the other as it is, when merging would not renumber it.
            BorrowedArray first = BorrowedValue(&arrays[0]).asArray();
            BorrowedArray second = BorrowedValue(&arrays[1]).asArray();
            BorrowedArray only = first.empty() ? second : second.empty() ? first : BorrowedArray();
            if (only && (HT_IS_PACKED(only.get()) ? HT_IS_WITHOUT_HOLES(only.get()) : !hasIntegerKey(only))) {
                return ZVal(only.share());
            }
        }
        // The first array's elements, integer keys renumbered, in a table
        // for all of them, then the others merged in.
        ZendArray merged = renumbered(BorrowedValue(&arrays[0]).asArray(), total);
        for (uint32_t i = 1; i != count; ++i) {
            if (!mergeInto(merged, BorrowedValue(&arrays[i]).asArray())) {
                return ZVal();
            }
        }
        return ZVal(std::move(merged));
    });
}
