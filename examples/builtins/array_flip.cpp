// array_flip(array $array): array
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

// Each value becomes a key (an integer, or a string by PHP's key rule), its
// key the value; a later duplicate value overwrites. Other values are
// skipped with the engine's warning.
ZEND_NAMED_FUNCTION(builtins::array_flip) {
    HashTable* array;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(array)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        BorrowedArray in(array);
        ZendArray flipped(in.size());
        in.forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue value = entry.value().deref();
            ZVal key = entry.hasStringKey() ? ZVal(entry.key().share()) : ZVal(static_cast<zend_long>(entry.index()));
            if (value.isLong()) {
                (void)flipped.insert(value.asLong(), std::move(key));
            } else if (value.isString()) {
                (void)flipped.insert(ZendArray::PhpKey(value.asString()), std::move(key));
            } else {
                php_error_docref(nullptr, E_WARNING, "Can only flip string and integer values, entry skipped");
            }
        });
        return ZVal(std::move(flipped));
    });
}
