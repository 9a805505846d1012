// iterator_to_array.cpp - iterator_to_array(Traversable|array $iterator, bool $preserve_keys = true): array, on the library.
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

ZEND_NAMED_FUNCTION(builtins::iterator_to_array) {
    zval* iterable;
    bool preserveKeys = true;
    ZEND_PARSE_PARAMETERS_START(1, 2)
        Z_PARAM_ITERABLE(iterable)
        Z_PARAM_OPTIONAL
        Z_PARAM_BOOL(preserveKeys)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        BorrowedValue in(iterable);
        if (in.isArray()) {
            if (preserveKeys) {
                return in.share();
            }
            return ZVal(ZendArray::take(zend_array_to_list(in.asArray().get())));  // the engine's own copy
        }
        ZendArray result(0);
        if (!preserveKeys) {
            zhandles::iterate(in, [&](BorrowedValue value) {
                (void)result.add(value);  // refused only when no next index is left: the engine goes on too
            });
            return ZVal(std::move(result));
        }
        zhandles::iterate(in, [&](BorrowedValue key, BorrowedValue value) {
            if (key.isString()) {
                return result.insert(ZendArray::PhpKey(key.asString()), value);
            }
            if (key.isLong()) {
                return result.insert(key.asLong(), value);
            }
            // Any other key as `$result[$key] = $value` takes it: null is "",
            // a float, a bool, a resource an integer, the rest a TypeError.
            return array_set_zval_key(result.get(), const_cast<zval*>(key.get()), const_cast<zval*>(value.get())) ==
                   SUCCESS;
        });
        return EG(exception) == nullptr ? ZVal(std::move(result)) : ZVal();
    });
}
