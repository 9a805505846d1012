// array_filter.cpp - array_filter(array $array, ?callable $callback = null, int $mode = 0): array, on the library.
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>
#include <ext/standard/php_array.h>  // ARRAY_FILTER_USE_KEY, ARRAY_FILTER_USE_BOTH

// Walks the input once and copies each element that passes the test into a new array, in order.
// The test is the callback's result or, without a callback, the element's own truthiness. Keys are
// kept and not renumbered, so [5, 0, 7] with no callback gives [0 => 5, 2 => 7].
ZEND_NAMED_FUNCTION(builtins::array_filter) {
    HashTable* array;
    zend_fcall_info fci = empty_fcall_info;
    zend_fcall_info_cache fcc = empty_fcall_info_cache;
    zend_long mode = 0;
    ZEND_PARSE_PARAMETERS_START(1, 3)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_OPTIONAL
        Z_PARAM_FUNC_OR_NULL(fci, fcc)
        Z_PARAM_LONG(mode)
    ZEND_PARSE_PARAMETERS_END();
    if (zend_hash_num_elements(array) == 0) {
        RETURN_EMPTY_ARRAY();
    }
    zhandles::guarded(return_value, [&] {
        BorrowedArray in(array);
        ZendArray kept(0);
        zhandles::Callable keep = zhandles::Callable::from(fci, fcc);  // empty for no callback
        in.forEach([&](BorrowedArray::Entry entry) {
            bool wanted;
            // Checked before the mode, which therefore has no effect without a callback.
            if (!keep) {
                wanted = entry.value().isTruthy();
            } else if (mode == ARRAY_FILTER_USE_KEY) {
                wanted = keep(entry.tableKey()).isTruthy();
            } else if (mode == ARRAY_FILTER_USE_BOTH) {
                wanted = keep(entry.value(), entry.tableKey()).isTruthy();
            } else {
                // Mode 0 and any unrecognised mode end up here without an error: the callback gets
                // the value alone.
                wanted = keep(entry.value()).isTruthy();
            }
            if (wanted) {
                (void)kept.addNew(entry.tableKey(), entry.value().derefUnshared());  // each key is new in `kept`
            }
        });
        return ZVal(std::move(kept));
    });
}
