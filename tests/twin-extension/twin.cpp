// twin.cpp - zhandles_twin: a second extension carrying its own static copy of the library.
//
// Loaded beside the example extension built the same way, it shows that two
// copies live in one process without binding to each other: each one's
// library code and data lie in its own module.
#ifdef HAVE_CONFIG_H
#  include "config.h"
#endif

#include <dlfcn.h>

#include <sstream>

#include <php.h>

#include <zhandles/zhandles.h>

namespace {
// The file of the module that holds `address`.
ZVal moduleOf(void const* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return ZVal::makeNull();
    }
    return ZVal(ZendString(info.dli_fname));
}
}  // namespace

// zh_twin_dump(mixed $value): string — the library's dump, from this copy.
PHP_FUNCTION(zh_twin_dump) {
    zval* value;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    std::ostringstream text;
    ZVal(*value).dump(text, 0);
    ZVal(ZendString(text.str())).detach(*return_value);
}

// zh_twin_sum(array $list): int — a walk and lookups through this copy's handles.
PHP_FUNCTION(zh_twin_sum) {
    HashTable* list;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(list)
    ZEND_PARSE_PARAMETERS_END();
    ZendArray table(list);
    zend_long sum = 0;
    for (ZendArray::Entry e : table) {
        ZVal v = table.at(static_cast<size_t>(e.index));
        sum += v.isLong() ? v.asLong() : 0;
    }
    RETURN_LONG(sum);
}

// zh_twin_homes(): array — the module files that hold this copy's library
// data (ZendString::npos, a library object) and this extension's own code;
// the two are the same file when the library is private to the module.
PHP_FUNCTION(zh_twin_homes) {
    ZEND_PARSE_PARAMETERS_NONE();
    ZendArray homes(2);
    (void)homes.add("library", moduleOf(&ZendString::npos));
    (void)homes.add("module", moduleOf(reinterpret_cast<void const*>(&zif_zh_twin_homes)));
    ZVal(std::move(homes)).detach(*return_value);
}

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_twin_dump, 0, 1, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()
ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_twin_sum, 0, 1, IS_LONG, 0)
    ZEND_ARG_TYPE_INFO(0, list, IS_ARRAY, 0)
ZEND_END_ARG_INFO()
ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_twin_homes, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

namespace {
// clang-format off: one entry a line, as the engine writes its tables
zend_function_entry const functions[] = {
    ZEND_FE(zh_twin_dump, arginfo_zh_twin_dump)
    ZEND_FE(zh_twin_sum, arginfo_zh_twin_sum)
    ZEND_FE(zh_twin_homes, arginfo_zh_twin_homes)
    ZEND_FE_END
};
// clang-format on
}  // namespace

namespace {
PHP_RINIT_FUNCTION(zhandles_twin) {
#if defined(ZTS) && defined(COMPILE_DL_ZHANDLES_TWIN)
    ZEND_TSRMLS_CACHE_UPDATE();
#endif
    return SUCCESS;
}
}  // namespace

// clang-format off: the module entry as the engine lays it out
zend_module_entry zhandles_twin_module_entry = {
    STANDARD_MODULE_HEADER,
    "zhandles_twin",
    functions,
    nullptr, nullptr, PHP_RINIT(zhandles_twin), nullptr, nullptr,
    "0.1.0",
    STANDARD_MODULE_PROPERTIES,
};
// clang-format on

#ifdef COMPILE_DL_ZHANDLES_TWIN
#  ifdef ZTS
ZEND_TSRMLS_CACHE_DEFINE()
#  endif
ZEND_GET_MODULE(zhandles_twin)
#endif
