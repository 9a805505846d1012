// php_zhandles_example.h - the module entry of the zhandles example extension.
#pragma once

#include <php.h>

#define PHP_ZHANDLES_EXAMPLE_VERSION "0.1.0"

extern zend_module_entry zhandles_example_module_entry;

#if defined(ZTS) && defined(COMPILE_DL_ZHANDLES_EXAMPLE)
ZEND_TSRMLS_CACHE_EXTERN()
#endif
#define phpext_zhandles_example_ptr &zhandles_example_module_entry
