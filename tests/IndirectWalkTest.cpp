// IndirectWalkTest.cpp - the walk through indirect slots, on object property tables, against ZEND_HASH_FOREACH_KEY_VAL_IND.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zend.h>  // first: on 8.2 zend_object_handlers.h does not include what it needs
#include <zend_object_handlers.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

// One element as a walk shows it: the key, and the zval it reads.
struct Seen {
    std::string key;
    zval* val;
    bool operator==(Seen const& o) const { return key == o.key && val == o.val; }
};

std::string keyText(zend_string* key, zend_ulong index) {
    return key ? std::string(ZSTR_VAL(key), ZSTR_LEN(key)) : std::to_string(index);
}

// The engine's own walk over the same table.
std::vector<Seen> engineWalk(HashTable* t) {
    std::vector<Seen> out;
    zend_ulong index;
    zend_string* key;
    zval* val;
    ZEND_HASH_FOREACH_KEY_VAL_IND(t, index, key, val) { out.push_back({keyText(key, index), val}); }
    ZEND_HASH_FOREACH_END();
    return out;
}

// The engine's walk against storage order.
std::vector<Seen> engineReverseWalk(HashTable* t) {
    std::vector<Seen> out;
    zend_ulong index;
    zend_string* key;
    zval* val;
    ZEND_HASH_REVERSE_FOREACH_KEY_VAL_IND(t, index, key, val) { out.push_back({keyText(key, index), val}); }
    ZEND_HASH_FOREACH_END();
    return out;
}

// The library's walk stepped back from its end.
std::vector<Seen> libraryReverseWalk(ZendArray const& table) {
    std::vector<Seen> out;
    ZendArray::IndirectRange range = table.indirect();
    for (ZendArray::IndirectIterator it = range.end(); it != range.begin();) {
        --it;
        ZendArray::Entry e = *it;
        out.push_back({keyText(e.key, e.index), e.val});
    }
    return out;
}

std::vector<Seen> libraryWalk(ZendArray const& table) {
    std::vector<Seen> out;
    for (ZendArray::Entry e : table.indirect()) {
        out.push_back({keyText(e.key, e.index), e.val});
    }
    return out;
}

zend_object* globalObject(char const* name) {
    zval* v = zend_hash_str_find(&EG(symbol_table), name, std::strlen(name));
    if (v == nullptr) {
        return nullptr;
    }
    ZVAL_DEINDIRECT(v);
    ZVAL_DEREF(v);
    return Z_TYPE_P(v) == IS_OBJECT ? Z_OBJ_P(v) : nullptr;
}

// The object's property table (zend_std_get_properties, Z_OBJPROP), built on
// first use: outside observation, as the script's unset() frees it there too.
zend_array* propertiesOf(zend_object* o) {
    engine::Unobserved quiet;
    return zend_std_get_properties(o);
}

}  // namespace

TEST(IndirectWalk, ReadsAnObjectsPropertiesAsTheEngineWalkDoes) {
    struct Case {
        char const* name;
        char const* php;  // leaves the object in $o
        std::vector<std::string> keys;
    } const cases[] = {
        {"declared only", "$o = new WalkDeclared;", {"a", "b", "c"}},
        {"an unset declared property", "$o = new WalkDeclared; unset($o->b);", {"a", "c"}},
        {"all declared unset", "$o = new WalkDeclared; unset($o->a, $o->b, $o->c);", {}},
        {"dynamic ones after",
         "$o = new WalkDeclared; unset($o->a); $o->d = 4; $o->e = 5; unset($o->d);",
         {"b", "c", "e"}},
        {"a plain object", "$o = new stdClass; $o->x = 1; $o->{'7'} = 2; $o->y = [3];", {"x", "7", "y"}},
    };
    ASSERT_TRUE(
        engine::run("if (!class_exists('WalkDeclared')) { class WalkDeclared { public $a = 1; public $b = 'two'; "
                    "public $c = [3]; } }"));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine::run(c.php));
        zend_object* o = globalObject("o");
        ASSERT_NE(o, nullptr);
        ZendArray properties(propertiesOf(o));
        std::vector<Seen> seen = libraryWalk(properties);
        EXPECT_EQ(seen, engineWalk(properties.get()));
        EXPECT_EQ(libraryReverseWalk(properties), engineReverseWalk(properties.get()));
        std::vector<std::string> keys;
        for (Seen const& s : seen) {
            keys.push_back(s.key);
            EXPECT_NE(Z_TYPE_P(s.val), IS_INDIRECT);
            EXPECT_NE(Z_TYPE_P(s.val), IS_UNDEF);
        }
        EXPECT_EQ(keys, c.keys);
        properties.release();
        ASSERT_TRUE(engine::run("unset($o);"));
    }
}

TEST(IndirectWalk, DeclaredPropertiesAreReadInTheObjectItself) {
    ASSERT_TRUE(
        engine::run("if (!class_exists('WalkDeclared')) { class WalkDeclared { public $a = 1; public $b = 'two'; "
                    "public $c = [3]; } }"
                    "$o = new WalkDeclared;"));
    zend_object* o = globalObject("o");
    ASSERT_NE(o, nullptr);
    ZendArray properties(propertiesOf(o));
    // The plain iterators show the indirect slots as stored.
    size_t indirect = 0;
    for (ZendArray::Entry e : properties) {
        indirect += Z_TYPE_P(e.val) == IS_INDIRECT;
    }
    EXPECT_EQ(indirect, 3u);
    // The indirect walk gives the object's own slots, so a value read through it is the property's.
    auto it = properties.indirect().begin();
    ASSERT_NE(it, properties.indirect().end());
    EXPECT_EQ((*it).val, OBJ_PROP_NUM(o, 0));
    EXPECT_EQ((*it).value().asLong(), 1);
    properties.release();
    ASSERT_TRUE(engine::run("unset($o);"));
}

TEST(IndirectWalk, PlainTablesAndNullHandles) {
    ZendArray none;
    EXPECT_EQ(none.indirect().begin(), none.indirect().end());
    ZendArray empty(0);
    EXPECT_EQ(empty.indirect().begin(), empty.indirect().end());

    // Without indirect slots the walk is the plain one, holes skipped.
    ZendArray table(0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(table.add(ZVal(i)));
    }
    EXPECT_TRUE(table.remove(0));
    EXPECT_TRUE(table.remove(3));
    EXPECT_TRUE(table.remove(5));
    std::vector<zval*> plain;
    for (ZendArray::Entry e : table) {
        plain.push_back(e.val);
    }
    std::vector<zval*> walked;
    for (ZendArray::Entry e : table.indirect()) {
        walked.push_back(e.val);
    }
    EXPECT_EQ(walked, plain);
    EXPECT_EQ(engineWalk(table.get()), libraryWalk(table));
    EXPECT_EQ(engineReverseWalk(table.get()), libraryReverseWalk(table));
    EXPECT_TRUE(libraryReverseWalk(none).empty());
}
