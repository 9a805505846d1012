// raw-api.cpp - the examples of docs/raw-api.md: one job written with the engine's macros and with the library.
#include <sstream>

#include <gtest/gtest.h>
#include <php.h>
#include <zend_smart_str.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

// [raw]
// ["greeting" => "hello, NAME", "length" => strlen(NAME)], with the engine's API.
zend_array* greetRaw(zend_string* name) {  // `name` is borrowed
    smart_str text = {};
    smart_str_appends(&text, "hello, ");
    smart_str_append(&text, name);
    zend_array* result = zend_new_array(2);
    zval value;
    ZVAL_STR(&value, smart_str_extract(&text));  // the table takes the builder's reference
    zend_hash_str_add(result, "greeting", 8, &value);
    ZVAL_LONG(&value, ZSTR_LEN(name));
    zend_hash_str_add(result, "length", 6, &value);
    return result;  // the caller owns one reference
}
// [raw]

// [library]
// The same with the library: no count is written by hand.
ZendArray greet(ZendString const& name) {
    smart_str text = {};
    smart_str_appends(&text, "hello, ");
    smart_str_append(&text, name.get());
    ZendArray result(2);
    bool stored = result.add("greeting", ZVal(ZendString(ZendString::smartStrExtract(text, false)))) &&
                  result.add("length", ZVal(name.size()));
    return stored ? result : ZendArray();  // a refused edit gives a null handle
}
// [library]

TEST(RawApi, SameResult) {
    ZendString name("world");
    zend_array* raw = greetRaw(name.get());
    ZendArray library = greet(name);
    compare_func_t const sameValue = [](void const* a, void const* b) {
        return zend_compare(static_cast<zval*>(const_cast<void*>(a)), static_cast<zval*>(const_cast<void*>(b)));
    };
    EXPECT_EQ(zend_hash_compare(raw, library.get(), sameValue, true), 0);
    std::ostringstream out;
    library.dump(out, 0);
    EXPECT_EQ(out.str(),
              "array(2) {\n  [\"greeting\"]=>\n  string(12) \"hello, world\"\n  [\"length\"]=>\n  int(5)\n}");
    zend_array_release(raw);
    EXPECT_EQ(name.refCount(), 1u);
}

TEST(RawApi, Walk) {
    ZendArray table(4);
    ASSERT_TRUE(table.add("a", ZVal(1)));
    ASSERT_TRUE(table.add("b", ZVal(2)));
    zend_long rawSum = 0;
    // [walk-raw]
    zval* value;
    ZEND_HASH_FOREACH_VAL(table.get(), value) { rawSum += Z_LVAL_P(value); }
    ZEND_HASH_FOREACH_END();
    // [walk-raw]
    long long sum = 0;
    // [walk-library]
    for (ZendArray::Entry entry : table) {
        sum += Z_LVAL_P(entry.val);
    }
    // [walk-library]
    EXPECT_EQ(sum, rawSum);
    EXPECT_EQ(sum, 3);
}

}  // namespace
