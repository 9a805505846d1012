// lifetimes.cpp - the examples of docs/lifetimes.md: request and persistent memory, interned strings, immutable tables.
#include <gtest/gtest.h>
#include <php.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

TEST(Lifetimes, RequestMemory) {
    // [request]
    ZendString word("request");  // emalloc'ed: gone at the end of the request at the latest
    ZendArray table(4);  // zend_new_array: request memory too
    bool stored = table.add("word", ZVal(word));
    // [request]
    EXPECT_TRUE(stored);
    EXPECT_TRUE(engine::isLive(word.get()));
    EXPECT_TRUE(engine::isLive(table.get()));
    EXPECT_FALSE(word.isPersistent());
}

TEST(Lifetimes, PersistentString) {
    // [persistent]
    ZendString kept = ZendString::persistent("kept");  // malloc'ed, GC_PERSISTENT, counted
    ZendArray table(4);
    bool stored = table.add("kept", ZVal(kept));  // refused: the table would efree() it
    bool copied = table.add("copy", ZVal(kept.view()));  // a request copy of the text is fine
    // [persistent]
    EXPECT_TRUE(kept.isPersistent());
    EXPECT_FALSE(kept.isInterned());
    EXPECT_FALSE(engine::isLive(kept.get()));  // not request memory
    EXPECT_FALSE(stored);
    EXPECT_EQ(kept.refCount(), 1u);
    EXPECT_TRUE(copied);
    EXPECT_FALSE(table.at("copy").asString().isPersistent());
    // The same string as the engine's zend_string_init(..., 1) makes it.
    zend_string* witness = zend_string_init("kept", 4, true);
    EXPECT_EQ(GC_TYPE_INFO(kept.get()), GC_TYPE_INFO(witness));
    EXPECT_TRUE(zend_string_equals(kept.get(), witness));
    zend_string_release(witness);
}

TEST(Lifetimes, InternedString) {
    // [interned]
    // The engine's known strings are interned: held without a count, never freed.
    ZendString name(ZSTR_KNOWN(ZEND_STR_NAME), false);
    ZendArray table(4);
    bool stored = table.add("key", ZVal(name));  // fine in request and persistent tables alike
    // [interned]
    EXPECT_TRUE(stored);
    EXPECT_TRUE(name.isInterned());
    EXPECT_EQ(Z_TYPE_INFO_P(zend_hash_str_find(table.get(), "key", 3)), static_cast<uint32_t>(IS_INTERNED_STRING_EX));
}

// A table built at module start-up in persistent memory; the handle that
// holds its last reference frees it, as persistent memory, at shutdown.
TEST(Lifetimes, PersistentTable) {
    HashTable* storage = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
    zend_hash_init(storage, 8, nullptr, ZVAL_INTERNAL_PTR_DTOR, 1);
    heap::forbidEfree(storage);
    // [persistent-table]
    ZendArray table = ZendArray::take(storage);  // persistent (GC_PERSISTENT): it outlives every request
    bool kept = table.add("answer", ZVal(42)) && table.add("name", ZVal(ZendString::persistent("zhandles")));
    bool stored = table.add("word", ZVal(ZendString("request")));  // refused: gone when the request ends
    // [persistent-table]
    EXPECT_TRUE(table.isPersistent());
    EXPECT_TRUE(kept);
    EXPECT_FALSE(stored);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(engine::liveBlocks(), 0u);  // the refused string went back at once
    // [persistent-table-shutdown]
    table.release();  // PHP_MSHUTDOWN_FUNCTION: zend_hash_destroy(), then pefree(storage, 1)
    // [persistent-table-shutdown]
    EXPECT_EQ(heap::takeFaults(), "");  // the table never reached efree
    heap::allowEfree(storage);
}

TEST(Lifetimes, ImmutableTable) {
    uint32_t const count = GC_REFCOUNT(&zend_empty_array);
    // [immutable]
    // The engine's empty array, like a literal array cached by the opcode
    // cache, is immutable: held without a reference, its count never moves.
    ZendArray cached(const_cast<zend_array*>(&zend_empty_array));
    bool edited = cached.add("x", ZVal(1));  // refused: the table is shared by every request
    // To change it, work on a copy of your own:
    ZendArray mine = cached.dup();
    bool copied = mine.add("x", ZVal(1));  // accepted: the copy is the handle's own
    // [immutable]
    EXPECT_TRUE(cached.isImmutable());
    EXPECT_FALSE(edited);
    EXPECT_TRUE(copied);
    EXPECT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine.refCount(), 1u);
    EXPECT_EQ(GC_REFCOUNT(&zend_empty_array), count);
}

// [globals]
// Module globals: what a handle in them may hold, and when it must let go.
struct Globals {
    ZendString name;  // interned at start-up: permanent, storable in every request's tables
    ZendString greeting;  // persistent: made at start-up, copied into requests, released at shutdown
    ZendArray seen;  // request memory: made during a request, released at its end
} globals;

void moduleStartup() {  // PHP_MINIT_FUNCTION: no request yet, only persistent memory
    globals.name = ZendString::interned("zhandles");
    globals.greeting = ZendString::persistent("hello");
}
bool requestWork() {  // a function call during a request
    if (!globals.seen) {
        globals.seen = ZendArray(8);
    }
    return globals.seen.add(ZVal(globals.name))  // interned: as it is
           && globals.seen.add(ZVal(globals.greeting.view()));  // counted persistent: a request copy
}
void requestShutdown() {  // PHP_RSHUTDOWN_FUNCTION: the request heap goes away after this
    globals.seen.release();
}
void moduleShutdown() {  // PHP_MSHUTDOWN_FUNCTION
    globals.name.release();
    globals.greeting.release();
}
// [globals]

TEST(Lifetimes, ModuleGlobals) {
    // Here start-up runs inside a request, where the engine's interning lasts
    // that request only (where the opcode cache is built into the engine, it
    // gives a plain request string), so start-up and shutdown run unobserved. The example
    // extension's .phpt tests show the permanent string of a real start-up.
    {
        engine::Unobserved startup;
        moduleStartup();
        zend_string* witness = zend_string_init_interned("zhandles", 8, false);
        EXPECT_EQ(globals.name.isInterned(), ZSTR_IS_INTERNED(witness) != 0);
        zend_string_release(witness);
    }
    EXPECT_TRUE(globals.greeting.isPersistent());
    EXPECT_TRUE(requestWork());
    EXPECT_TRUE(requestWork());
    zend_array* table = globals.seen.get();
    EXPECT_EQ(globals.seen.size(), 4u);
    EXPECT_FALSE(globals.seen.add(ZVal(globals.greeting)));  // the persistent string itself is refused
    requestShutdown();
    EXPECT_TRUE(globals.seen.isNull());
    EXPECT_TRUE(engine::wasEfreed(table));
    {
        engine::Unobserved shutdown;
        moduleShutdown();
    }
    EXPECT_TRUE(globals.greeting.isNull());
    EXPECT_TRUE(globals.name.isNull());
}

}  // namespace
