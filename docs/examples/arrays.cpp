// arrays.cpp - the examples of docs/arrays.md: keys, separation, iteration and indirect slots, immutable tables.
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <php.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

TEST(Arrays, PlainKeys) {
    // [plain-keys]
    ZendArray table(4);
    bool stored = table.add("7", ZVal(1))  // a string key "7": the engine's plain hash call
                  && table.add(7, ZVal(2));  // the integer key 7, a second element beside it
    // PHP's $a["7"] and $a[7] both reach the integer key; nothing in PHP
    // reaches the string key "7".
    // [plain-keys]
    EXPECT_TRUE(stored);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(zend_symtable_str_find(table.get(), "7", 1), zend_hash_index_find(table.get(), 7));
    EXPECT_EQ(table.at("7").asLong(), 1);
}

// [php-keys]
// A key as a script writes it: "7" and "-3" are integer keys, "07", "-0"
// and " 7" stay strings (the engine's own rule, as zend_symtable_* apply it).
bool addAsPhp(ZendArray& table, std::string_view key, ZVal value) {
    zend_ulong index;
    if (ZEND_HANDLE_NUMERIC_STR(key.data(), key.size(), index)) {
        return table.add(index, std::move(value));
    }
    return table.add(key, std::move(value));
}
// [php-keys]

TEST(Arrays, PhpKeys) {
    ZendArray table(8);
    for (std::string_view key : {"7", "-3", "07", "-0", " 7", "9223372036854775807", "9223372036854775808"}) {
        EXPECT_TRUE(addAsPhp(table, key, ZVal(std::string(key).size())));
        // The witness: the engine's own key rule finds what was stored.
        zend_string* text = zend_string_init(key.data(), key.size(), false);
        EXPECT_NE(zend_symtable_find(table.get(), text), nullptr) << key;
        zend_string_release(text);
    }
    EXPECT_TRUE(table.contains(7));
    EXPECT_TRUE(table.contains(static_cast<zend_ulong>(-3)));
    EXPECT_TRUE(table.contains("07"));
    EXPECT_TRUE(table.contains(ZEND_LONG_MAX));
    EXPECT_TRUE(table.contains("9223372036854775808"));
}

TEST(Arrays, SeparateArgument) {
    zval input;  // stands for an array argument: the caller's variable holds it too
    ZVAL_ARR(&input, zend_new_array(2));
    zend_hash_next_index_insert(Z_ARRVAL(input), &EG(uninitialized_zval));
    Z_ADDREF(input);
    // [separate-copy]
    // An array the engine lent you is shared with the script: edit a copy.
    ZendArray result = ZVal(zend_array_dup(Z_ARRVAL(input))).asArray();
    bool added = result.add("added", ZVal(true));
    // [separate-copy]
    EXPECT_TRUE(added);
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL(input)), 1u);
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(result.refCount(), 1u);
    zval_ptr_dtor(&input);
    zval_ptr_dtor(&input);
}

TEST(Arrays, SeparateByReference) {
    zval other;  // another variable that holds the same array
    ZVAL_ARR(&other, zend_new_array(2));
    zval variable;
    ZVAL_COPY(&variable, &other);
    zval* arg = &variable;  // stands for Z_REFVAL_P of a by-reference argument
    // [separate-in-place]
    // A by-reference argument: separate the caller's zval, then edit its table.
    SEPARATE_ARRAY(arg);  // duplicates the table when anyone else holds it
    ZendArray table(Z_ARRVAL_P(arg));
    bool added = table.add("seen", ZVal(true));  // reaches the caller's variable, nobody else's
    // [separate-in-place]
    EXPECT_TRUE(added);
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL(other)), 0u);
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL(variable)), 1u);
    zval_ptr_dtor(&variable);
    zval_ptr_dtor(&other);
}

TEST(Arrays, Iterate) {
    ZendArray table(4);
    ASSERT_TRUE(table.add("a", ZVal(1)));
    ASSERT_TRUE(table.add(5, ZVal(2)));
    ASSERT_TRUE(table.remove("a"));  // leaves a hole, which the walk skips
    ASSERT_TRUE(table.add("b", ZVal(3)));
    // [iterate]
    std::string keys;
    long long sum = 0;
    for (ZendArray::Entry entry : table) {  // borrowed slots, holes skipped
        keys += entry.hasStringKey() ? std::string(ZSTR_VAL(entry.key)) : std::to_string(entry.index);
        keys += ' ';
        sum += entry.value().asLong();  // value() shares; entry.val borrows
    }
    // [iterate]
    EXPECT_EQ(keys, "5 b ");
    EXPECT_EQ(sum, 5);
    std::string reverse;
    // [iterate-reverse]
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        ZendArray::Entry entry = *it;
        reverse += entry.hasStringKey() ? std::string(ZSTR_VAL(entry.key)) : std::to_string(entry.index);
    }
    // [iterate-reverse]
    EXPECT_EQ(reverse, "b5");
}

// [indirect]
// Property tables and the symbol table hold declared properties and
// compiled variables as IS_INDIRECT slots; an unset one leads to IS_UNDEF.
// The iterators give the slots as stored, so follow them yourself.
long long sumOfProperties(zend_object* object) {
    ZendArray properties(object->handlers->get_properties(object));
    long long sum = 0;
    for (ZendArray::Entry entry : properties) {
        zval* slot = entry.val;
        if (Z_TYPE_P(slot) == IS_INDIRECT) {
            slot = Z_INDIRECT_P(slot);
        }
        ZVAL_DEREF(slot);
        if (Z_TYPE_P(slot) == IS_LONG) {
            sum += Z_LVAL_P(slot);
        }
    }
    return sum;
}
// [indirect]

TEST(Arrays, IndirectSlots) {
    ASSERT_TRUE(
        engine::run("#[AllowDynamicProperties] class DocPoint { public $x = 2; public $y = 3; public $z = 4; }"
                    "$docPoint = new DocPoint; $docPoint->dynamic = 10; unset($docPoint->y);"));
    zval* variable = zend_hash_str_find_ind(&EG(symbol_table), "docPoint", 8);
    ASSERT_NE(variable, nullptr);
    ASSERT_EQ(Z_TYPE_P(variable), IS_OBJECT);
    EXPECT_EQ(sumOfProperties(Z_OBJ_P(variable)), 16);
}

}  // namespace
