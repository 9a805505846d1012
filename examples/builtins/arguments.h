// arguments.h - the engine's own checks of variadic array arguments, shared by the twins that take them.
#pragma once

#include <php.h>

namespace builtins {

// Whether every one of `count` arguments is an array; if not, the engine's
// TypeError for the first that is not (`first` is its parameter number).
inline bool allArrays(zval const* arguments, uint32_t count, uint32_t first) {
    for (uint32_t i = 0; i != count; ++i) {
        if (Z_TYPE(arguments[i]) != IS_ARRAY) {
#if PHP_VERSION_ID >= 80300
            char const* given = zend_zval_value_name(&arguments[i]);
#else
            char const* given = zend_zval_type_name(&arguments[i]);
#endif
            zend_argument_type_error(i + first, "must be of type array, %s given", given);
            return false;
        }
    }
    return true;
}

}  // namespace builtins
