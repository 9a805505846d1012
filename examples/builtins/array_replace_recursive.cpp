// array_replace_recursive.cpp - array_replace_recursive(array $array, array ...$replacements): array, on the library.
#include "arguments.h"
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

namespace {

// Replaces the elements of `into` (a table held once) with those of `from`
// under the same keys, recursing where both are arrays. False, with the
// engine's error raised, when the arrays hold themselves.
template <class Table>
bool replaceInto(Table& into, BorrowedArray from) {
#ifdef ZEND_CHECK_STACK_LIMIT
    if (UNEXPECTED(zend_call_stack_overflowed(EG(stack_limit)))) {
        zend_call_stack_size_error();
        return false;
    }
#endif
    bool failed = false;
    from.forEach([&](BorrowedArray::Entry entry) {
        if (failed) {
            return;
        }
        BorrowedValue value = entry.value().deref();
        ZendArray::Slot slot = into.slot(entry.tableKey());  // found, or null inserted
        BorrowedValue there = slot.value().deref();
        if (!value.isArray() || !there.isArray()) {
            (void)slot.assign(entry.value().derefUnshared());
            return;
        }
        // Both are arrays: the one there is made this table's own (a
        // reference unwrapped) and replaced into, each marked against recursion.
        zval* own = slot.get();
        if (Z_IS_RECURSIVE_P(there.get()) || Z_IS_RECURSIVE_P(value.get()) ||
            (entry.value().isReference() && Z_ISREF_P(own) && Z_REF_P(entry.slot()) == Z_REF_P(own) &&
             Z_REFCOUNT_P(own) % 2 != 0)) {
            zend_throw_error(nullptr, "Recursion detected");
            failed = true;
            return;
        }
        SEPARATE_ZVAL(own);
        ZendArray::InPlace nested = ZendArray::separateIn(*own);
        zval* source = const_cast<zval*>(value.get());
        Z_PROTECT_RECURSION_P(own);
        if (Z_REFCOUNTED_P(source)) {
            Z_PROTECT_RECURSION_P(source);
        }
        failed = !replaceInto(nested, value.asArray());
        Z_UNPROTECT_RECURSION_P(own);
        if (Z_REFCOUNTED_P(source)) {
            Z_UNPROTECT_RECURSION_P(source);
        }
    });
    return !failed;
}

}  // namespace

ZEND_NAMED_FUNCTION(builtins::array_replace_recursive) {
    zval* arrays;
    uint32_t count;
    ZEND_PARSE_PARAMETERS_START(1, -1)
        Z_PARAM_VARIADIC('+', arrays, count)
    ZEND_PARSE_PARAMETERS_END();
    if (!builtins::allArrays(arrays, count, 1)) {
        RETURN_THROWS();
    }
    zhandles::guarded(return_value, [&] {
        ZendArray replaced = ZendArray(Z_ARRVAL(arrays[0])).dup();  // a copy of the first array
        for (uint32_t i = 1; i != count; ++i) {
            if (!replaceInto(replaced, BorrowedValue(&arrays[i]).asArray())) {
                break;  // the engine's error is raised; the result goes with it
            }
        }
        return ZVal(std::move(replaced));
    });
}
