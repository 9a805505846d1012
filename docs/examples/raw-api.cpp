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

// [mark-raw]
// $list[$key] = true for `array &$list`, with the engine's API.
void markRaw(zval* arg, zend_string* key) {
    ZVAL_DEREF(arg);
    if (Z_TYPE_P(arg) != IS_ARRAY) {
        return;
    }
    SEPARATE_ARRAY(arg);
    zval value;
    ZVAL_TRUE(&value);
    zend_symtable_update(Z_ARRVAL_P(arg), key, &value);
}
// [mark-raw]

// [mark-library]
// The same with the library.
bool mark(zval& arg, zend_string* key) {
    ZendArray::InPlace list = ZendArray::separateIn(arg);
    return list && list.insert(ZendArray::PhpKey(key), ZVal(true));
}
// [mark-library]

TEST(RawApi, ByReferenceArgument) {
    // Each side: a variable bound by reference, whose array another variable holds too.
    struct Side {
        zval other;
        zval argument;
        Side() {
            ZVAL_ARR(&other, zend_new_array(4));
            ZVAL_NEW_REF(&argument, &other);
            Z_ADDREF(other);
        }
        ~Side() {
            zval_ptr_dtor(&argument);
            zval_ptr_dtor(&other);
        }
        Side(Side const&) = delete;
        Side& operator=(Side const&) = delete;
        zend_array* list() { return Z_ARRVAL_P(Z_REFVAL(argument)); }
    } raw, library;
    for (char const* text : {"7", "07", "", "-3", "x"}) {
        ZendString key(text);
        markRaw(&raw.argument, key.get());
        EXPECT_TRUE(mark(library.argument, key.get())) << text;
    }
    compare_func_t const sameValue = [](void const* a, void const* b) {
        return zend_compare(static_cast<zval*>(const_cast<void*>(a)), static_cast<zval*>(const_cast<void*>(b)));
    };
    EXPECT_EQ(zend_hash_num_elements(library.list()), 5u);
    EXPECT_EQ(zend_hash_compare(raw.list(), library.list(), sameValue, true), 0);
    for (Side* side : {&raw, &library}) {
        EXPECT_NE(side->list(), Z_ARRVAL(side->other));
        EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL(side->other)), 0u);
        EXPECT_EQ(GC_REFCOUNT(side->list()), 1u);
    }
    zval number;
    ZVAL_LONG(&number, 1);
    EXPECT_FALSE(mark(number, ZendString("k").get()));  // no array: nothing to edit
}

}  // namespace
