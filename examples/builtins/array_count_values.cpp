// array_count_values(array $array): array
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

// How often each integer and string value occurs, under the value as a key
// (a string by PHP's key rule: "7" and 7 count together). Other values are
// skipped with the engine's warning.
ZEND_NAMED_FUNCTION(builtins::array_count_values) {
    HashTable* array;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(array)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray counts(0);
        BorrowedArray(array).forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue value = entry.value().deref();
            ZendArray::Slot count;
            if (value.isLong()) {
                count = counts.slot(value.asLong());
            } else if (value.isString()) {
                count = counts.slot(ZendArray::PhpKey(value.asString()));
            } else {
                php_error_docref(nullptr, E_WARNING, "Can only count string and integer values, entry skipped");
                return;
            }
            // $counts[$value] = ($counts[$value] ?? 0) + 1, in one lookup.
            if (count.value().isLong()) {
                ++Z_LVAL_P(count.get());
            } else {
                (void)count.assign(ZVal(1));
            }
        });
        return ZVal(std::move(counts));
    });
}
