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
}  // namespace builtins
