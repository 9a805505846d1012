// PhpKeyTest.cpp - the PHP-key forms of add, insert, at, contains and remove, against the engine's zend_symtable_* calls.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zhandles/zhandles.h>

#include "Engine.h"
#include "FrozenTable.h"

namespace {

using PhpKey = ZendArray::PhpKey;

// Keys on both sides of the engine's rule: canonical decimal integers within
// zend_long, and texts that only look like them.
// clang-format off: integer keys on the first line, string keys after
std::string const keyTexts[] = {
    "7", "-3", "0", "9223372036854775807", "-9223372036854775808", "123456",
    "007", "-0", " 1", "1 ", "+1", "9223372036854775808", "-9223372036854775809", "1e3", "0x1A", "00", "-",
    "", "abc", std::string("1\0", 2), "18446744073709551615",
};
// clang-format on

// One stored element as a script sees its key.
struct Stored {
    bool integer;
    zend_ulong index;
    std::string text;
    zend_long value;
    bool operator==(Stored const& o) const {
        return integer == o.integer && index == o.index && text == o.text && value == o.value;
    }
};

std::vector<Stored> contents(HashTable* t) {
    std::vector<Stored> out;
    zend_ulong index;
    zend_string* key;
    zval* val;
    ZEND_HASH_FOREACH_KEY_VAL(t, index, key, val) {
        Stored s{key == nullptr, key ? 0 : index, key ? std::string(ZSTR_VAL(key), ZSTR_LEN(key)) : "",
                 Z_TYPE_P(val) == IS_LONG ? Z_LVAL_P(val) : -1};
        out.push_back(s);
    }
    ZEND_HASH_FOREACH_END();
    return out;
}

// The key in each of the three forms it is made from.
enum class Form { View, Text, String };
char const* formName(Form f) {
    return f == Form::View ? "string_view" : f == Form::Text ? "char const*" : "ZendString";
}

// Calls `use` with a PhpKey of `text` in form `f` (char const* only for texts without a NUL).
template <class Use>
void withKey(Form f, std::string const& text, Use&& use) {
    switch (f) {
    case Form::View: use(PhpKey(std::string_view(text))); break;
    case Form::Text:
        if (text.find('\0') == std::string::npos) {
            use(PhpKey(text.c_str()));
        }
        break;
    case Form::String: {
        ZendString s{std::string_view(text)};
        use(PhpKey(s));
        break;
    }
    }
}

Form const forms[] = {Form::View, Form::Text, Form::String};

}  // namespace

TEST(PhpKey, ReadsKeysAsTheEngineRuleDoes) {
    for (std::string const& text : keyTexts) {
        zend_ulong expected = 0;
        bool numeric = ZEND_HANDLE_NUMERIC_STR(text.data(), text.size(), expected);
        for (Form f : forms) {
            SCOPED_TRACE(std::string(formName(f)) + " \"" + text + "\"");
            withKey(f, text, [&](PhpKey const& key) {
                EXPECT_TRUE(key.isValid());
                EXPECT_EQ(key.isIndex(), numeric);
                if (numeric) {
                    EXPECT_EQ(key.index(), expected);
                }
                EXPECT_EQ(key.text(), std::string_view(text));
            });
        }
    }
    // The rule itself, as PHP scripts see it.
    EXPECT_TRUE(PhpKey("7").isIndex());
    EXPECT_TRUE(PhpKey("-3").isIndex());
    EXPECT_EQ(PhpKey("-3").index(), static_cast<zend_ulong>(-3));
    EXPECT_TRUE(PhpKey("9223372036854775807").isIndex());
    EXPECT_FALSE(PhpKey("007").isIndex());
    EXPECT_FALSE(PhpKey("-0").isIndex());
    EXPECT_FALSE(PhpKey(" 1").isIndex());
    EXPECT_FALSE(PhpKey("9223372036854775808").isIndex());
    EXPECT_FALSE(PhpKey("").isIndex());
}

TEST(PhpKey, EditsStoreWhatZendSymtableStores) {
    for (std::string const& text : keyTexts) {
        for (Form f : forms) {
            SCOPED_TRACE(std::string(formName(f)) + " \"" + text + "\"");
            withKey(f, text, [&](PhpKey const& key) {
                // The witness: the engine's own symbol-table store of the same key.
                HashTable* witness = zend_new_array(0);
                zval one;
                ZVAL_LONG(&one, 1);
                zend_symtable_str_update(witness, text.data(), text.size(), &one);

                ZendArray added(0);
                EXPECT_TRUE(added.add(key, ZVal(1)));
                EXPECT_FALSE(added.add(key, ZVal(2)));  // present: add keeps the first
                EXPECT_EQ(contents(added.get()), contents(witness));

                ZendArray inserted(0);
                EXPECT_TRUE(inserted.insert(key, ZVal(5)));
                EXPECT_TRUE(inserted.insert(key, ZVal(1)));  // replaces in place
                EXPECT_EQ(contents(inserted.get()), contents(witness));

                EXPECT_TRUE(inserted.contains(key));
                EXPECT_EQ(inserted.at(key).asLong(), 1);
                EXPECT_TRUE(inserted.remove(key));
                EXPECT_FALSE(inserted.remove(key));
                EXPECT_FALSE(inserted.contains(key));
                EXPECT_TRUE(inserted.at(key).isUndef());
                EXPECT_EQ(zend_symtable_str_del(witness, text.data(), text.size()), SUCCESS);
                EXPECT_EQ(contents(inserted.get()), contents(witness));
                zend_array_destroy(witness);
            });
        }
    }
}

TEST(PhpKey, LookupsFindWhatZendSymtableFindsInAScriptsArray) {
    ASSERT_TRUE(engine::run(R"($v = [7 => "seven", "007" => "oh-oh-seven", -3 => "minus three", "" => "empty",
        "-0" => "minus zero", " 1" => "space one", PHP_INT_MAX => "max", "9223372036854775808" => "past max",
        "abc" => "abc"];)"));
    zval* v = zend_hash_str_find(&EG(symbol_table), "v", 1);
    ASSERT_NE(v, nullptr);
    ZVAL_DEINDIRECT(v);
    ASSERT_EQ(Z_TYPE_P(v), IS_ARRAY);
    ZendArray table(Z_ARR_P(v));
    for (std::string const& text : keyTexts) {
        for (Form f : forms) {
            SCOPED_TRACE(std::string(formName(f)) + " \"" + text + "\"");
            withKey(f, text, [&](PhpKey const& key) {
                zval* found = zend_symtable_str_find(table.get(), text.data(), text.size());
                EXPECT_EQ(table.contains(key), found != nullptr);
                EXPECT_EQ(table.contains(key), zend_symtable_str_exists(table.get(), text.data(), text.size()));
                ZVal got = table.at(key);
                if (found == nullptr) {
                    EXPECT_TRUE(got.isUndef());
                } else {
                    ASSERT_TRUE(got.isString());
                    EXPECT_EQ(Z_STR_P(got.get()), Z_STR_P(found));  // the stored element, shared
                }
            });
        }
    }
    // "7" reaches the element that $v[7] and $v["7"] both name; the plain text form does not.
    EXPECT_EQ(table.at(PhpKey("7")).asString().compare("seven"), 0);
    EXPECT_FALSE(table.contains("7"));
    table.release();
    ASSERT_TRUE(engine::run("unset($v);"));
}

TEST(PhpKey, StringKeysAreStoredAsTheGivenStringAndIntegerOnesAreNot) {
    ZendArray table(0);
    ZendString name("name");
    ZendString seven("7");
    EXPECT_TRUE(table.add(PhpKey(name), ZVal(1)));
    EXPECT_TRUE(table.add(PhpKey(seven), ZVal(2)));
    EXPECT_EQ(GC_REFCOUNT(name.get()), 2u);  // the table keeps the string itself as the key
    EXPECT_EQ(GC_REFCOUNT(seven.get()), 1u);  // an integer key keeps no string
    zend_ulong index;
    zend_string* key;
    std::vector<zend_string*> keys;
    ZEND_HASH_FOREACH_KEY(table.get(), index, key) {
        (void)index;
        keys.push_back(key);
    }
    ZEND_HASH_FOREACH_END();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], name.get());
    EXPECT_EQ(keys[1], nullptr);
    EXPECT_TRUE(zend_hash_index_exists(table.get(), 7));
}

TEST(PhpKey, RefusesNoKeyImmutableTablesAndPersistentStringKeys) {
    ZendString value("value");
    ZendArray table(0);
    PhpKey const noKeys[] = {PhpKey(static_cast<char const*>(nullptr)), PhpKey(std::string_view()),
                             PhpKey(ZendString())};
    for (PhpKey const& none : noKeys) {
        EXPECT_FALSE(none.isValid());
        EXPECT_FALSE(table.add(none, ZVal(value)));
        EXPECT_FALSE(table.insert(none, ZVal(value)));
        EXPECT_TRUE(table.at(none).isUndef());
        EXPECT_FALSE(table.contains(none));
        EXPECT_FALSE(table.remove(none));
    }
    EXPECT_EQ(GC_REFCOUNT(value.get()), 1u);  // every refused value was released
    EXPECT_TRUE(table.empty());

    ZendArray none;
    EXPECT_FALSE(none.add(PhpKey("1"), ZVal(value)));
    EXPECT_FALSE(none.insert(PhpKey("k"), ZVal(value)));
    EXPECT_TRUE(none.at(PhpKey("1")).isUndef());
    EXPECT_FALSE(none.contains(PhpKey("k")));
    EXPECT_FALSE(none.remove(PhpKey("1")));
    EXPECT_EQ(GC_REFCOUNT(value.get()), 1u);

    // The empty text is an ordinary key for these forms (the plain text forms refuse it).
    EXPECT_FALSE(table.add(std::string_view(""), ZVal(1)));
    EXPECT_TRUE(table.add(PhpKey(""), ZVal(1)));
    EXPECT_TRUE(zend_hash_str_exists(table.get(), "", 0));

    engine::FrozenTable frozen;
    ZendArray immutable(frozen.get());
    EXPECT_FALSE(immutable.add(PhpKey("1"), ZVal(value)));
    EXPECT_FALSE(immutable.insert(PhpKey("0"), ZVal(value)));
    EXPECT_FALSE(immutable.remove(PhpKey("0")));
    EXPECT_TRUE(immutable.contains(PhpKey("0")));
    EXPECT_TRUE(frozen.intact());
    EXPECT_EQ(GC_REFCOUNT(value.get()), 1u);

    // A counted persistent string would be freed with efree() as a stored key;
    // as an integer key it is never stored.
    ZendString persistentName = ZendString::persistent("pname");
    ZendString persistentIndex = ZendString::persistent("12");
    EXPECT_FALSE(table.add(PhpKey(persistentName), ZVal(1)));
    EXPECT_TRUE(table.add(PhpKey(persistentIndex), ZVal(1)));
    EXPECT_TRUE(zend_hash_index_exists(table.get(), 12));
    EXPECT_EQ(GC_REFCOUNT(persistentIndex.get()), 1u);
}
