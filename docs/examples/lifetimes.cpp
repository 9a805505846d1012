// lifetimes.cpp - the examples of docs/lifetimes.md: request and persistent memory, interned strings, immutable tables.
#include <gtest/gtest.h>

#include <string_view>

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
    // The same string as the engine's zend_string_init(..., 1) makes it, marked
    // as this thread's own (it is made during a request; see PersistentLocal).
    zend_string* witness = zend_string_init("kept", 4, true);
    GC_ADD_FLAGS(witness, GC_PERSISTENT_LOCAL);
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

// A table built at module start-up in persistent memory, read by a request,
// freed at module shutdown by its handle's release. The test
// runs inside a request: engine::ModuleStartup makes the engine look like
// start-up and shutdown to the library around the two ends.
TEST(Lifetimes, PersistentTable) {
    ZendArray table;
    bool kept = false;
    bool stored = true;
    {
        engine::ModuleStartup startup;
        // [persistent-table]
        // PHP_MINIT_FUNCTION: a persistent table (GC_PERSISTENT), which outlives every request.
        HashTable* storage = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
        zend_hash_init(storage, 8, nullptr, ZVAL_INTERNAL_PTR_DTOR, 1);
        table = ZendArray::take(storage);  // adopts the creation reference: held once, so edits are accepted
        kept = table.add("answer", ZVal(42)) && table.add("name", ZVal(ZendString::persistent("zhandles")));
        stored = table.add("word", ZVal(ZendString("request")));  // refused: gone when the request ends
        // [persistent-table]
    }
    EXPECT_TRUE(table.isPersistent());
    EXPECT_TRUE(kept);
    EXPECT_FALSE(stored);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.refCount(), 1u);
    EXPECT_EQ(engine::liveBlocks(), 0u);  // the refused string went back at once
    zend_string* name = Z_STR_P(zend_hash_str_find(table.get(), "name", 4));
    EXPECT_FALSE(GC_FLAGS(name) & GC_PERSISTENT_LOCAL);  // start-up data, shared by every thread

    // [startup-read]
    // During a request: the start-up table and its strings are held without a reference.
    ZendArray reader = table;  // GC_REFCOUNT stays 1
    ZVal value = reader.at("name");  // the persistent string: its count stays 1 too
    bool edited = reader.add("late", ZVal(1));  // refused: start-up data is read-only in a request
    zval result;
    value.detach(result);  // what a script receives: a request copy (ZVAL_COPY_OR_DUP)
    // [startup-read]
    EXPECT_FALSE(edited);
    EXPECT_EQ(GC_REFCOUNT(table.get()), 1u);
    EXPECT_EQ(GC_REFCOUNT(name), 1u);
    ASSERT_EQ(Z_TYPE(result), IS_STRING);
    EXPECT_NE(Z_STR(result), name);
    EXPECT_FALSE(GC_FLAGS(Z_STR(result)) & GC_PERSISTENT);
    EXPECT_TRUE(engine::isLive(Z_STR(result)));
    EXPECT_TRUE(zend_string_equals(Z_STR(result), name));
    zval_ptr_dtor(&result);
    {
        // [startup-store]
        ZendArray mine(4);
        bool stored = mine.add("name", reader.at("name"))  // a new request string, emalloc'ed
                      && mine.add(ZVal(reader));  // the whole table: a request table of request strings
        // [startup-store]
        EXPECT_TRUE(stored);
        zval* copied = zend_hash_str_find(mine.get(), "name", 4);
        ASSERT_NE(copied, nullptr);
        EXPECT_NE(Z_STR_P(copied), name);
        EXPECT_TRUE(engine::isLive(Z_STR_P(copied)));
        zval* whole = zend_hash_index_find(mine.get(), 0);
        ASSERT_NE(whole, nullptr);
        EXPECT_NE(Z_ARR_P(whole), table.get());
        EXPECT_TRUE(engine::isLive(Z_ARR_P(whole)));
        EXPECT_EQ(zend_hash_num_elements(Z_ARR_P(whole)), 2u);
        EXPECT_EQ(GC_REFCOUNT(table.get()), 1u);
        EXPECT_EQ(GC_REFCOUNT(name), 1u);
    }
    reader.release();
    EXPECT_EQ(GC_REFCOUNT(table.get()), 1u);
    EXPECT_EQ(table.size(), 2u);
    {
        engine::ModuleStartup shutdown;
        HashTable* storage = table.get();
        heap::forbidEfree(storage);
        // [persistent-table-free]
        // PHP_MSHUTDOWN_FUNCTION: the handle holds the last reference, and its release
        // frees the table as the engine frees persistent tables: zend_hash_destroy()
        // (ZVAL_INTERNAL_PTR_DTOR frees the persistent strings), then pefree(storage, 1).
        table.release();
        // [persistent-table-free]
        EXPECT_EQ(heap::takeFaults(), "");  // the table never reached efree
        heap::allowEfree(storage);
    }
    EXPECT_TRUE(table.isNull());
}

// A persistent table that holds a persistent table: the element destructor
// must be one that frees tables.
TEST(Lifetimes, NestedPersistentTable) {
    ZendArray config;
    bool refused = true;
    bool kept = false;
    {
        engine::ModuleStartup startup;
        // [persistent-nested]
        // PHP_MINIT_FUNCTION: ZVAL_INTERNAL_PTR_DTOR cannot free a nested table, so a table
        // made with it refuses one; ZendArray::persistent's destructor can.
        HashTable* storage = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
        zend_hash_init(storage, 8, nullptr, ZVAL_INTERNAL_PTR_DTOR, 1);
        ZendArray flat = ZendArray::take(storage);
        ZendArray list = ZendArray::persistent(2);
        kept = list.add(ZVal(ZendString::persistent("first"))) && list.add(ZVal(2));
        refused = !flat.add("list", ZVal(list));  // refused: its shutdown would stop the engine
        config = ZendArray::persistent(8);  // or zend_hash_init(..., ZendArray::persistentElementDestructor, 1)
        kept = kept && config.add("list", ZVal(std::move(list)));  // accepted: freed with `config`
        // [persistent-nested]
        flat.release();
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(kept);
    EXPECT_EQ(config.get()->pDestructor, &ZendArray::persistentElementDestructor);
    {
        engine::ModuleStartup shutdown;
        zend_array* list = Z_ARR_P(zend_hash_str_find(config.get(), "list", 4));
        ZendString witness = ZendString::persistent("held by the nested table too");
        zval element;
        ZVAL_STR_COPY(&element, witness.get());
        zend_hash_next_index_insert(list, &element);
        EXPECT_EQ(witness.refCount(), 2u);
        heap::forbidEfree(list);
        config.release();  // zend_hash_destroy, the nested table through the destructor, pefree
        EXPECT_EQ(witness.refCount(), 1u);  // the nested table was destroyed with its elements
        EXPECT_EQ(heap::takeFaults(), "");  // and never reached efree
        heap::allowEfree(list);
    }
}

// A persistent table made during a request: the library's maker marks it as
// this thread's own; a raw one needs the mark by hand.
TEST(Lifetimes, PersistentTableInARequest) {
    // [persistent-table-request]
    // During a request: this thread's own persistent table (GC_PERSISTENT_LOCAL).
    ZendArray cache = ZendArray::persistent(8);
    bool kept = cache.add("hits", ZVal(1));  // accepted: counted and edited like a request table
    bool refused = !cache.add("word", ZVal(ZendString("request")));  // request memory: still refused
    // A raw one made here needs the mark the engine gives its own request-time data:
    HashTable* raw = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
    zend_hash_init(raw, 8, nullptr, ZVAL_INTERNAL_PTR_DTOR, 1);
    GC_ADD_FLAGS(raw, GC_PERSISTENT_LOCAL);  // not GC_MAKE_PERSISTENT_LOCAL: nothing on a release engine
    ZendArray adopted = ZendArray::take(raw);
    kept = kept && adopted.add("hits", ZVal(1));
    // [persistent-table-request]
    EXPECT_TRUE(kept);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(GC_FLAGS(cache.get()) & GC_PERSISTENT_LOCAL);
    ZendString witness = ZendString::persistent("held by both");
    EXPECT_TRUE(cache.add("witness", ZVal(witness)) && adopted.add("witness", ZVal(witness)));
    EXPECT_EQ(witness.refCount(), 3u);
    heap::forbidEfree(cache.get());
    heap::forbidEfree(raw);
    zend_array* made = cache.get();
    cache.release();  // the last reference: destroyed, freed with free()
    adopted.release();
    EXPECT_EQ(witness.refCount(), 1u);
    EXPECT_EQ(heap::takeFaults(), "");
    heap::allowEfree(made);
    heap::allowEfree(raw);
}

TEST(Lifetimes, PersistentLocal) {
    // [persistent-local]
    // Made during a request: this thread's own persistent data (GC_PERSISTENT_LOCAL),
    // counted and freed like request data, and still refused by request tables.
    ZendString mine = ZendString::persistent("this request's");
    ZendString again = mine;  // shares: count 2
    // [persistent-local]
    EXPECT_TRUE(GC_FLAGS(mine.get()) & GC_PERSISTENT_LOCAL);
    EXPECT_EQ(mine.refCount(), 2u);
    again.release();
    EXPECT_EQ(mine.refCount(), 1u);
    ZendArray table(1);
    EXPECT_FALSE(table.add("x", ZVal(mine)));
    EXPECT_EQ(mine.refCount(), 1u);
    // The witness: the engine marks its own request-time persistent data the
    // same way (GC_MAKE_PERSISTENT_LOCAL, which a ZEND_RC_DEBUG build defines).
    zend_string* witness = zend_string_init("this request's", 14, true);
    GC_ADD_FLAGS(witness, GC_PERSISTENT_LOCAL);
    EXPECT_EQ(GC_TYPE_INFO(mine.get()), GC_TYPE_INFO(witness));
    zend_string_release(witness);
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
           && globals.seen.add(ZVal(globals.greeting));  // start-up data: stored as a request copy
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
    // The test runs inside a request: engine::ModuleStartup makes the engine
    // look like module start-up and shutdown to the library around the two
    // ends (interning is permanent there, and start-up data is counted).
    {
        engine::ModuleStartup startup;
        moduleStartup();
        EXPECT_TRUE(globals.name.isInterned());
        EXPECT_TRUE(GC_FLAGS(globals.name.get()) & IS_STR_PERMANENT);
    }
    EXPECT_TRUE(globals.greeting.isPersistent());
    EXPECT_FALSE(GC_FLAGS(globals.greeting.get()) & GC_PERSISTENT_LOCAL);  // start-up data
    EXPECT_TRUE(requestWork());
    EXPECT_TRUE(requestWork());
    zend_array* table = globals.seen.get();
    EXPECT_EQ(globals.seen.size(), 4u);
    // What the table holds is a request copy: the start-up string's count never moved.
    zval* stored = zend_hash_index_find(table, 1);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(Z_STR_P(stored), globals.greeting.get());
    EXPECT_TRUE(engine::isLive(Z_STR_P(stored)));  // request memory, emalloc'ed
    EXPECT_EQ(Z_TYPE_INFO_P(stored), uint32_t{IS_STRING_EX});
    EXPECT_EQ(Z_REFCOUNT_P(stored), 1u);
    EXPECT_EQ(std::string_view(Z_STRVAL_P(stored), Z_STRLEN_P(stored)), "hello");
    EXPECT_EQ(GC_REFCOUNT(globals.greeting.get()), 1u);
    {
        ZendString shared = globals.greeting;  // during a request: held without a reference
        EXPECT_EQ(GC_REFCOUNT(globals.greeting.get()), 1u);
    }
    EXPECT_EQ(GC_REFCOUNT(globals.greeting.get()), 1u);
    requestShutdown();
    EXPECT_TRUE(globals.seen.isNull());
    EXPECT_TRUE(engine::wasEfreed(table));
    {
        engine::ModuleStartup shutdown;
        moduleShutdown();
    }
    EXPECT_TRUE(globals.greeting.isNull());
    EXPECT_TRUE(globals.name.isNull());
}

}  // namespace
