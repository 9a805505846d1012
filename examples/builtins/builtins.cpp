// builtins.cpp - zhandles_builtins: engine built-ins replaced by versions written on zhandles.
//
// At module start-up each built-in of the table below is found in the
// engine's function table and its handler pointed at the replacement; the
// function entry stays the engine's (name, flags, argument information,
// frameless variants), so a script, Reflection and every argument error see
// the built-in. Module shutdown puts the engine's handlers back.
#ifdef HAVE_CONFIG_H
#  include "config.h"
#endif

#include <cstring>
#include <iterator>

#include <php.h>
#include <ext/standard/info.h>

#include "builtins.h"

namespace {

using builtins::Replacement;
using builtins::replacements;

// The engine's handler of each built-in, kept while ours is installed.
zif_handler saved[std::size(replacements)];

// The built-in's entry in the engine's function table; null when there is
// none, or when calls may bypass its handler (from 8.4 the compiler calls a
// function's frameless variants directly).
zend_internal_function* builtinEntry(Replacement const& r) {
    auto* function =
        static_cast<zend_function*>(zend_hash_str_find_ptr(CG(function_table), r.name, std::strlen(r.name)));
    if (function == nullptr || function->type != ZEND_INTERNAL_FUNCTION) {
        return nullptr;
    }
#if PHP_VERSION_ID >= 80400
    if (function->internal_function.frameless_function_infos != nullptr) {
        return nullptr;
    }
#endif
    return &function->internal_function;
}

PHP_MINIT_FUNCTION(zhandles_builtins) {
#if defined(ZTS) && defined(COMPILE_DL_ZHANDLES_BUILTINS)
    ZEND_TSRMLS_CACHE_UPDATE();
#endif
    // Every built-in is found before any is replaced: a missing one fails the
    // start-up with the engine untouched.
    for (Replacement const& r : replacements) {
        if (builtinEntry(r) == nullptr) {
            zend_error(E_CORE_WARNING, "zhandles_builtins: no built-in function %s to replace", r.name);
            return FAILURE;
        }
    }
    for (size_t i = 0; i != std::size(replacements); ++i) {
        zend_internal_function* entry = builtinEntry(replacements[i]);
        saved[i] = entry->handler;
        entry->handler = replacements[i].handler;
    }
    return SUCCESS;
}

PHP_MSHUTDOWN_FUNCTION(zhandles_builtins) {
    for (size_t i = 0; i != std::size(replacements); ++i) {
        zend_internal_function* entry = builtinEntry(replacements[i]);
        if (entry != nullptr && saved[i] != nullptr && entry->handler == replacements[i].handler) {
            entry->handler = saved[i];
        }
        saved[i] = nullptr;
    }
    return SUCCESS;
}

PHP_RINIT_FUNCTION(zhandles_builtins) {
#if defined(ZTS) && defined(COMPILE_DL_ZHANDLES_BUILTINS)
    ZEND_TSRMLS_CACHE_UPDATE();
#endif
    return SUCCESS;
}

// phpinfo() names each built-in with the handler its entry holds now.
PHP_MINFO_FUNCTION(zhandles_builtins) {
    php_info_print_table_start();
    php_info_print_table_row(2, "zhandles built-ins", "enabled");
    php_info_print_table_row(2, "Version", PHP_ZHANDLES_BUILTINS_VERSION);
    for (Replacement const& r : replacements) {
        zend_internal_function const* entry = builtinEntry(r);
        php_info_print_table_row(2, r.name, entry != nullptr && entry->handler == r.handler ? "replaced" : "built-in");
    }
    php_info_print_table_end();
}

// RuntimeException, which zhandles::guarded() throws, belongs to SPL.
// clang-format off: one entry a line, as the engine writes its tables
zend_module_dep const dependencies[] = {
    ZEND_MOD_REQUIRED("spl")
    ZEND_MOD_END
};
// clang-format on

}  // namespace

zend_module_entry zhandles_builtins_module_entry = {
    STANDARD_MODULE_HEADER_EX,
    nullptr,
    dependencies,
    "zhandles_builtins",
    nullptr,
    PHP_MINIT(zhandles_builtins),
    PHP_MSHUTDOWN(zhandles_builtins),
    PHP_RINIT(zhandles_builtins),
    nullptr,
    PHP_MINFO(zhandles_builtins),
    PHP_ZHANDLES_BUILTINS_VERSION,
    STANDARD_MODULE_PROPERTIES,
};

#ifdef COMPILE_DL_ZHANDLES_BUILTINS
#  ifdef ZTS
ZEND_TSRMLS_CACHE_DEFINE()
#  endif
ZEND_GET_MODULE(zhandles_builtins)
#endif
