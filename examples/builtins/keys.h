// keys.h - a value turned into an array key as the engine's array functions turn it.
#pragma once

#include <php.h>

#include <zhandles/zhandles.h>

namespace builtins {

// use(key) with `value` as the key array_combine() and array_fill_keys()
// make of it: an integer is the integer key, anything else its string
// (zval_get_string: a warning for an array, an Error for an object without
// __toString) read by PHP's key rule.
template <class Use>
void withStringKey(BorrowedValue value, Use&& use) {
    if (value.isLong()) {
        use(value.asLong());
    } else if (value.isString()) {
        use(ZendArray::PhpKey(value.asString()));
    } else {
        ZendString text = ZendString::take(zval_get_string(const_cast<zval*>(value.get())));
        use(ZendArray::PhpKey(text));
    }
}

}  // namespace builtins
