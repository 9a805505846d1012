// builtins.h - the module entry of zhandles_builtins and the replacements it installs.
#pragma once

#include <php.h>

#define PHP_ZHANDLES_BUILTINS_VERSION "0.1.0"

extern zend_module_entry zhandles_builtins_module_entry;
#define phpext_zhandles_builtins_ptr &zhandles_builtins_module_entry

#if defined(ZTS) && defined(COMPILE_DL_ZHANDLES_BUILTINS)
ZEND_TSRMLS_CACHE_EXTERN()
#endif

// Each replacement is an engine handler for the built-in of the same name,
// installed in its function entry at module start-up: it parses its
// parameters as the built-in does, under the built-in's own entry and
// argument information.
namespace builtins {
ZEND_NAMED_FUNCTION(array_flip);
ZEND_NAMED_FUNCTION(array_count_values);
ZEND_NAMED_FUNCTION(array_column);
ZEND_NAMED_FUNCTION(array_combine);
ZEND_NAMED_FUNCTION(array_fill_keys);
ZEND_NAMED_FUNCTION(array_pad);
ZEND_NAMED_FUNCTION(array_chunk);
ZEND_NAMED_FUNCTION(array_slice);
ZEND_NAMED_FUNCTION(array_merge_recursive);
ZEND_NAMED_FUNCTION(array_replace_recursive);
ZEND_NAMED_FUNCTION(array_walk);
ZEND_NAMED_FUNCTION(array_map);
ZEND_NAMED_FUNCTION(array_filter);
ZEND_NAMED_FUNCTION(iterator_to_array);
ZEND_NAMED_FUNCTION(get_object_vars);

// The table of replacements: the built-in's name and ours, one a line (the
// module installs them; tools/engine-tests reads the names from here).
struct Replacement {
    char const* name;
    zif_handler handler;
};
// clang-format off: one function a line
inline constexpr Replacement replacements[] = {
    {"array_flip", array_flip},
    {"array_count_values", array_count_values},
    {"array_column", array_column},
    {"array_combine", array_combine},
    {"array_fill_keys", array_fill_keys},
    {"array_pad", array_pad},
    {"array_chunk", array_chunk},
    {"array_slice", array_slice},
    {"array_merge_recursive", array_merge_recursive},
    {"array_replace_recursive", array_replace_recursive},
    {"array_walk", array_walk},
    {"array_map", array_map},
    {"array_filter", array_filter},
    {"iterator_to_array", iterator_to_array},
    {"get_object_vars", get_object_vars},
};
// clang-format on
}  // namespace builtins
