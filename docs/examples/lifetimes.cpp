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
    ZendString word("persistent");
    // [persistent]
    ZendString kept = ZendString::deep_copy(word.get(), true);  // malloc'ed, GC_PERSISTENT
    ZendArray table(4);
    bool stored = table.add("kept", ZVal(kept));  // refused: the table would efree() it
    // [persistent]
    EXPECT_TRUE(kept.isPersistent());
    EXPECT_FALSE(stored);
    EXPECT_EQ(kept.refCount(), 1u);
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

TEST(Lifetimes, ImmutableTable) {
    uint32_t const count = GC_REFCOUNT(&zend_empty_array);
    // [immutable]
    // The engine's empty array, like a literal array cached by the opcode
    // cache, is immutable: held without a reference, its count never moves.
    ZendArray cached(const_cast<zend_array*>(&zend_empty_array));
    bool edited = cached.add("x", ZVal(1));  // refused: the table is shared by every request
    // To change it, work on a copy of your own:
    ZendArray mine = ZVal(zend_array_dup(cached.get())).asArray();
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
    ZendString greeting;  // persistent: made at start-up, released at shutdown
    ZendArray seen;  // request memory: made during a request, released at its end
} globals;

void moduleStartup() {  // PHP_MINIT_FUNCTION: no request yet, only persistent memory
    globals.greeting = ZendString::deep_copy(ZSTR_KNOWN(ZEND_STR_NAME), true);
}
bool requestWork() {  // a function call during a request
    if (!globals.seen) {
        globals.seen = ZendArray(8);
    }
    return globals.seen.add(ZVal(globals.seen.size()));
}
void requestShutdown() {  // PHP_RSHUTDOWN_FUNCTION: the request heap goes away after this
    globals.seen.release();
}
void moduleShutdown() {  // PHP_MSHUTDOWN_FUNCTION
    globals.greeting.release();
}
// [globals]

TEST(Lifetimes, ModuleGlobals) {
    moduleStartup();
    EXPECT_TRUE(requestWork());
    EXPECT_TRUE(requestWork());
    zend_array* table = globals.seen.get();
    EXPECT_EQ(globals.seen.size(), 2u);
    requestShutdown();
    EXPECT_TRUE(globals.seen.isNull());
    EXPECT_TRUE(engine::wasEfreed(table));
    EXPECT_TRUE(globals.greeting.isPersistent());
    size_t before = engine::mallocInUse();
    moduleShutdown();
    EXPECT_TRUE(globals.greeting.isNull());
    EXPECT_LT(engine::mallocInUse(), before);
}

}  // namespace
