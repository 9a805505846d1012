// array_fill_keys(array $keys, mixed $value): array
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

#include "keys.h"

// `value` under each of the keys: an integer as it is, anything else as its
// string by PHP's key rule; a later duplicate overwrites.
ZEND_NAMED_FUNCTION(builtins::array_fill_keys) {
    HashTable* keys;
    zval* value;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(keys)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        BorrowedArray in(keys);
        ZendArray filled(in.size());
        in.forEach([&](BorrowedArray::Entry entry) {
            builtins::withStringKey(entry.value().deref(),
                                    [&](auto const& key) { (void)filled.insert(key, BorrowedValue(value)); });
        });
        return ZVal(std::move(filled));
    });
}
