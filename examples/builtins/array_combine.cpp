// array_combine(array $keys, array $values): array
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

#include "keys.h"

// The values under the keys, pair by pair in order; a later duplicate key
// overwrites. The values are stored as an array copy stores them.
ZEND_NAMED_FUNCTION(builtins::array_combine) {
    HashTable* keys;
    HashTable* values;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(keys)
        Z_PARAM_ARRAY_HT(values)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        BorrowedArray k(keys);
        BorrowedArray v(values);
        if (k.size() != v.size()) {
            zend_argument_value_error(1, "and argument #2 ($values) must have the same number of elements");
            return ZVal();
        }
        ZendArray combined(k.size());
        auto value = v.begin();
        k.forEach([&](BorrowedArray::Entry key) {
            BorrowedValue stored = (*value++).value().derefUnshared();
            builtins::withStringKey(key.value().deref(),
                                    [&](auto const& name) { (void)combined.insert(name, stored); });
        });
        return ZVal(std::move(combined));
    });
}
