// TextValueTest.cpp - values from text, the pointers that are no value, and strings for the module's lifetime.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include <zhandles/zhandles.h>

#include "Engine.h"

// Text makes a string value; nullptr and every other pointer make none
// (they would otherwise reach a boolean or an integer).
static_assert(std::is_convertible_v<char const*, ZVal>);
static_assert(std::is_convertible_v<char*, ZVal>);
static_assert(std::is_convertible_v<std::string_view, ZVal>);
static_assert(std::is_convertible_v<std::string, ZVal>);
static_assert(!std::is_constructible_v<ZVal, std::nullptr_t>);
static_assert(!std::is_constructible_v<ZVal, int*>);
static_assert(!std::is_constructible_v<ZVal, void*>);
static_assert(!std::is_constructible_v<ZVal, void const*>);
static_assert(!std::is_constructible_v<ZVal, bool*>);
static_assert(!std::is_constructible_v<ZVal, unsigned char const*>);
static_assert(!std::is_constructible_v<ZVal, zend_string const*>);
static_assert(!std::is_constructible_v<ZVal, zval*>);
static_assert(!std::is_constructible_v<ZVal, void (*)()>);
static_assert(!std::is_convertible_v<int*, ZVal>);
static_assert(!std::is_convertible_v<std::nullptr_t, ZVal>);
// std::string goes wherever text is taken.
static_assert(std::is_constructible_v<ZendString, std::string>);
static_assert(std::is_constructible_v<ZendArray::PhpKey, std::string>);
static_assert(std::is_assignable_v<ZendString&, std::string>);
// The engine pointers stay explicit adoptions.
static_assert(std::is_constructible_v<ZVal, zend_string*> && !std::is_convertible_v<zend_string*, ZVal>);
static_assert(std::is_constructible_v<ZVal, zend_array*> && !std::is_convertible_v<zend_array*, ZVal>);

namespace {
using namespace std::string_view_literals;
}

TEST(TextValue, TextBecomesACountedRequestString) {
    struct Case {
        char const* name;
        ZVal value;
        std::string_view text;
    };
    Case const cases[] = {
        {"char const*", ZVal("v"), "v"sv},
        {"string_view with a NUL", ZVal("a\0b"sv), "a\0b"sv},
        {"std::string", ZVal(std::string("xyz")), "xyz"sv},
        {"empty text", ZVal(""), ""sv},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.value.isString());
        zend_string* s = Z_STR_P(c.value.get());
        EXPECT_EQ(std::string_view(ZSTR_VAL(s), ZSTR_LEN(s)), c.text);
        EXPECT_EQ(ZSTR_VAL(s)[ZSTR_LEN(s)], '\0');
        EXPECT_FALSE(ZSTR_IS_INTERNED(s));
        EXPECT_FALSE(GC_FLAGS(s) & IS_STR_PERSISTENT);
        EXPECT_EQ(GC_REFCOUNT(s), 1u);
        EXPECT_EQ(engine::requestedSize(s), ZEND_MM_ALIGNED_SIZE(_ZSTR_STRUCT_SIZE(c.text.size())));
    }
    EXPECT_TRUE(ZVal(static_cast<char const*>(nullptr)).isNull());
    EXPECT_TRUE(ZVal(std::string_view()).isNull());
}

TEST(TextValue, TextValuesGoIntoTablesAsStrings) {
    ZendArray table(0);
    std::string owned = "from std::string";
    EXPECT_TRUE(table.add("k", "v"));
    EXPECT_TRUE(table.add(owned, owned));
    EXPECT_TRUE(table.insert(ZendArray::PhpKey("3"), "three"));
    EXPECT_TRUE(table.add("appended"));
    zval* v = zend_hash_str_find(table.get(), "k", 1);
    ASSERT_TRUE(v && Z_TYPE_P(v) == IS_STRING);
    EXPECT_STREQ(Z_STRVAL_P(v), "v");
    v = zend_hash_str_find(table.get(), owned.data(), owned.size());
    ASSERT_TRUE(v && Z_TYPE_P(v) == IS_STRING);
    EXPECT_EQ(std::string(Z_STRVAL_P(v), Z_STRLEN_P(v)), owned);
    v = zend_hash_index_find(table.get(), 3);
    ASSERT_TRUE(v && Z_TYPE_P(v) == IS_STRING);
    EXPECT_STREQ(Z_STRVAL_P(v), "three");
    EXPECT_EQ(table.at(owned).asString().view(), owned);
    EXPECT_TRUE(table.contains(ZendArray::PhpKey(std::string("3"))));
    v = zend_hash_index_find(table.get(), 4);  // the next free index after 3
    ASSERT_TRUE(v && Z_TYPE_P(v) == IS_STRING);
    EXPECT_STREQ(Z_STRVAL_P(v), "appended");
}

TEST(ModuleString, PersistentStringFromText) {
    std::string text(16000, 'p');
    size_t before = engine::mallocInUse();
    ZendString s = ZendString::persistent(text);
    ASSERT_TRUE(s);
    EXPECT_TRUE(GC_FLAGS(s.get()) & IS_STR_PERSISTENT);
    EXPECT_FALSE(s.isInterned());
    EXPECT_EQ(s.refCount(), 1u);
    EXPECT_EQ(s.view(), text);
    EXPECT_EQ(ZSTR_H(s.get()), 0u);
    EXPECT_EQ(engine::liveBlocks(), 0u);  // nothing in request memory
    EXPECT_GE(engine::mallocInUse(), before + text.size());
    // Request tables refuse it: they would free it with efree().
    ZendArray table(0);
    EXPECT_FALSE(table.add("k", ZVal(s)));
    EXPECT_EQ(s.refCount(), 1u);
    size_t held = engine::mallocInUse();
    s.release();
    EXPECT_LE(engine::mallocInUse() + text.size(), held);  // went back with free()
    EXPECT_TRUE(ZendString::persistent(std::string_view()).isNull());
    ZendString empty = ZendString::persistent("");
    EXPECT_TRUE(empty && empty.empty() && empty.isPersistent());
}

TEST(ModuleString, InternedStringFromTextIsTheEnginesInterning) {
    // During a request the engine's interning gives a string that lasts the
    // request: interned, or (with the opcode cache's handlers) a plain
    // counted request string. Either goes into request tables as it is.
    // (At start-up it gives permanent strings: the extension's .phpt shows those.)
    for (char const* text : {"Exception", "zhandles-fresh-interned"}) {
        SCOPED_TRACE(text);
        engine::Unobserved requestLived;  // request interning lives until the request ends
        ZendString made = ZendString::interned(text);
        zend_string* witness = zend_string_init_interned(text, std::strlen(text), false);
        ASSERT_TRUE(made);
        EXPECT_EQ(made.view(), witness ? std::string_view(ZSTR_VAL(witness), ZSTR_LEN(witness)) : "");
        EXPECT_EQ(made.isInterned(), ZSTR_IS_INTERNED(witness) != 0);
        EXPECT_FALSE(made.isPersistent() && !made.isInterned());  // never a counted persistent string
        if (ZSTR_IS_INTERNED(witness)) {
            EXPECT_EQ(made.get(), witness);
        } else {
            EXPECT_EQ(made.refCount(), 1u);  // a plain string the handle owns
            zend_string_release(witness);
        }
        ZendArray table(0);
        EXPECT_TRUE(table.add("k", ZVal(made)));
    }
    EXPECT_TRUE(ZendString::interned(std::string_view()).isNull());
}
