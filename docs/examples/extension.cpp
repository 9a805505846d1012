// extension.cpp - the examples of docs/extension.md: PHP functions written with the library, called from PHP.
#include <cstring>
#include <deque>
#include <stdexcept>

#include <gtest/gtest.h>
#include <php.h>
#include <zend_closures.h>
#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

// [scale]
// doc_scale(mixed $value, int $factor = 2): int
PHP_FUNCTION(doc_scale) {
    zval* value;
    zend_long factor = 2;
    ZEND_PARSE_PARAMETERS_START(1, 2)
        Z_PARAM_ZVAL(value)
        Z_PARAM_OPTIONAL
        Z_PARAM_LONG(factor)
    ZEND_PARSE_PARAMETERS_END();  // a wrong type is the engine's TypeError, raised here
    zhandles::guarded(return_value, [&] {
        // BorrowedValue reads the argument in place; asLong() throws for anything but an int.
        return ZVal(BorrowedValue(value).asLong() * factor);
    });
}
// [scale]

// [lengths]
// doc_lengths(array $strings): array, the byte length of each string in order.
PHP_FUNCTION(doc_lengths) {
    HashTable* strings;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(strings)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray result(zend_hash_num_elements(strings));
        for (BorrowedArray::Entry entry : BorrowedArray(strings)) {  // reads the argument in place
            BorrowedString text = entry.value().asString();          // "Not a string" for anything else
            if (!result.add(ZVal(text.size()))) {
                throw std::runtime_error("too many strings");  // no next index left to append under
            }
        }
        return ZVal(std::move(result));  // guarded() moves it into return_value
    });
}
// [lengths]

namespace {

// [arginfo]
ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_doc_scale, 0, 1, IS_LONG, 0)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, factor, IS_LONG, 0, "2")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_doc_lengths, 0, 1, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, strings, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

// clang-format off: one entry a line, as the engine writes its tables
zend_function_entry const functions[] = {
    ZEND_FE(doc_scale, arginfo_doc_scale)
    ZEND_FE(doc_lengths, arginfo_doc_lengths)
    ZEND_FE_END
};
// clang-format on
// [arginfo]

// Makes the function of `entry` callable from scripts as the closure in the
// global variable `$variable`, the way Closure::fromCallable() wraps a
// module's function: the function is set up from its table entry as the
// engine's zend_register_functions() sets it up.
void bindAsGlobal(zend_function_entry const& entry, char const* variable) {
    engine::Unobserved quiet;  // the closure lives until the end of the request
    static std::deque<zend_internal_function> bound;
    zend_internal_function& function = bound.emplace_back();
    auto const* info = reinterpret_cast<zend_internal_function_info const*>(entry.arg_info);
    function.type = ZEND_INTERNAL_FUNCTION;
    function.handler = entry.handler;
    function.function_name = engine::interned(entry.fname);
    function.arg_info = const_cast<zend_internal_arg_info*>(entry.arg_info) + 1;
    function.num_args = entry.num_args;
    function.required_num_args = static_cast<uint32_t>(info->required_num_args);
    function.fn_flags = ZEND_TYPE_IS_SET(info->type) ? ZEND_ACC_HAS_RETURN_TYPE : 0;
    zval closure;
    zend_create_closure(&closure, reinterpret_cast<zend_function*>(&function), nullptr, nullptr, nullptr);
    zend_hash_str_update(&EG(symbol_table), variable, std::strlen(variable), &closure);
}

TEST(Extension, FunctionsFromPhp) {
    bindAsGlobal(functions[0], "docScale");
    bindAsGlobal(functions[1], "docLengths");
    // engine::run fails on an exception that leaves the script.
    EXPECT_TRUE(engine::run(R"(
        if ($docScale(21) !== 42 || $docScale(5, 3) !== 15) throw new Exception("scale");
        if ($docLengths(["a", "abc", ""]) !== [1, 3, 0]) throw new Exception("lengths");
    )"));
    // A C++ exception from the body is a catchable PHP RuntimeException, with
    // everything the body had built (a half-filled result) released.
    EXPECT_TRUE(engine::run(R"(
        try { $docScale("x"); throw new Exception("no exception"); }
        catch (RuntimeException $e) { if ($e->getMessage() !== "Not a long value") throw $e; }
        try { $docLengths(["a", 1, "b"]); throw new Exception("no exception"); }
        catch (RuntimeException $e) { if ($e->getMessage() !== "Not a string") throw $e; }
    )"));
    // Wrong argument types are the engine's own TypeError, before the body runs.
    EXPECT_TRUE(engine::run(R"(
        try { $docScale(1, "many"); throw new Exception("no exception"); }
        catch (TypeError $e) {}
    )"));
}

}  // namespace
