// Engine.cpp - starts and stops the embedded engine for the benchmark programs.
#include "Engine.h"

#include <cstdio>
#include <cstring>

#include <valgrind/callgrind.h>

#include <php_embed.h>

ZEND_FUNCTION(bench_nop) {
    (void)execute_data;  // takes its arguments unread
    (void)return_value;
}

namespace {

// bench_start(): callgrind counts from here; bench_stop(string $label): to
// here, and writes what it counted under the label.
PHP_FUNCTION(bench_start) {
    ZEND_PARSE_PARAMETERS_NONE();
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
}

PHP_FUNCTION(bench_stop) {
    CALLGRIND_TOGGLE_COLLECT;
    zend_string* label;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(label)
    ZEND_PARSE_PARAMETERS_END();
    CALLGRIND_DUMP_STATS_AT(ZSTR_VAL(label));
}

// bench_fail(string $what): a result differed; the run fails.
PHP_FUNCTION(bench_fail) {
    zend_string* what;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(what)
    ZEND_PARSE_PARAMETERS_END();
    bench::failures.emplace_back(ZSTR_VAL(what), ZSTR_LEN(what));
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_label, 0, 0, 1)
    ZEND_ARG_INFO(0, label)
ZEND_END_ARG_INFO()
ZEND_BEGIN_ARG_INFO_EX(arginfo_any, 0, 0, 0)
    ZEND_ARG_VARIADIC_INFO(0, args)
ZEND_END_ARG_INFO()
ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

}  // namespace

namespace bench {

std::vector<std::string> failures;

// clang-format off: one entry a line, as the engine writes its tables
zend_function_entry const scriptFunctions[] = {
    ZEND_FE(bench_nop, arginfo_any)
    ZEND_FE(bench_start, arginfo_none)
    ZEND_FE(bench_stop, arginfo_label)
    ZEND_FE(bench_fail, arginfo_label)
    ZEND_FE_END
};
// clang-format on

bool startEngine() {
    static char arg0[] = "zhandles-bench";
    static char* argv[] = {arg0, nullptr};
    if (php_embed_init(1, argv) != SUCCESS) {
        return false;
    }
    zend_string* name = zend_string_init("memory_limit", std::strlen("memory_limit"), false);
    zend_alter_ini_entry_chars(name, "-1", 2, PHP_INI_USER, PHP_INI_STAGE_RUNTIME);
    zend_string_release(name);
    return true;
}

void stopEngine() { php_embed_shutdown(); }

int runScript(char const* program, char const* script, size_t length) {
    int status = 0;
    zend_try {
        if (zend_eval_stringl_ex(script, length, nullptr, program, true) != SUCCESS) {
            std::fprintf(stderr, "%s: the script failed\n", program);
            status = 1;
        }
    }
    zend_catch {
        std::fprintf(stderr, "%s: the script bailed out\n", program);
        status = 1;
    }
    zend_end_try();
    for (std::string const& what : failures) {
        std::fprintf(stderr, "%s: results differ: %s\n", program, what.c_str());
        status = 1;
    }
    return status;
}

}  // namespace bench
