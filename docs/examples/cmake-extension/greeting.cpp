// greeting.cpp - a whole PHP extension module on the library, built by docs/examples/cmake-extension/CMakeLists.txt.
// [module]
#include <string>

#include <php.h>
#include <zhandles/Boundary.h>  // the exception boundary, which the umbrella header leaves out
#include <zhandles/zhandles.h>

// greet(string $name): string
PHP_FUNCTION(greet) {
    zend_string* name;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(name)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        std::string text = "hello, " + std::string(ZendString(name, false).view());
        return ZVal(ZendString(std::string_view(text)));
    });
}

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_greet, 0, 1, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, name, IS_STRING, 0)
ZEND_END_ARG_INFO()

// clang-format off: one entry a line, as the engine writes its tables
zend_function_entry const greeting_functions[] = {
    ZEND_FE(greet, arginfo_greet)
    ZEND_FE_END
};
// clang-format on

// A thread-safe engine runs each request on one of its threads: the module's
// copy of that thread's globals pointer is set before the request runs.
PHP_RINIT_FUNCTION(greeting) {
#if defined(ZTS) && defined(COMPILE_DL_GREETING)
    ZEND_TSRMLS_CACHE_UPDATE();
#endif
    return SUCCESS;
}

zend_module_entry greeting_module_entry = {
    STANDARD_MODULE_HEADER,
    "greeting",
    greeting_functions,
    nullptr,  // MINIT
    nullptr,  // MSHUTDOWN
    PHP_RINIT(greeting),
    nullptr,  // RSHUTDOWN
    nullptr,  // MINFO
    "0.1.0",
    STANDARD_MODULE_PROPERTIES,
};

#ifdef COMPILE_DL_GREETING
#  ifdef ZTS
ZEND_TSRMLS_CACHE_DEFINE()
#  endif
extern "C" ZEND_DLEXPORT zend_module_entry* get_module() { return &greeting_module_entry; }
#endif
// [module]
