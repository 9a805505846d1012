// PersistentTableTest.cpp - persistent tables that hold persistent tables, and persistent tables made during a request.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include <zend_API.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

// Slots for 512: a block large enough that its free() shows in mallocInUse().
constexpr uint32_t kSlots = 512;

// A persistent table as a module makes one by hand, with `destructor` for its elements.
zend_array* rawPersistent(dtor_func_t destructor) {
    auto* table = static_cast<zend_array*>(pemalloc(sizeof(zend_array), 1));
    zend_hash_init(table, kSlots, nullptr, destructor, 1);
    return table;
}

// The bytes of the slots a persistent table holds, which go back with free().
size_t slotBytes(zend_array* table) {
    if (HT_FLAGS(table) & HASH_FLAG_UNINITIALIZED) {
        zend_hash_real_init(table, false);  // the engine allocates the slots on first use
    }
    return HT_USED_SIZE(table);
}

// A persistent list of two elements (an integer and a persistent string),
// made by ZendArray::persistent: a table of this thread's own during a
// request, start-up data during start-up.
ZendArray persistentList() {
    ZendArray list = ZendArray::persistent(kSlots);
    EXPECT_TRUE(list.add(ZVal(1)));
    EXPECT_TRUE(list.add(ZVal(ZendString::persistent("deep"))));
    return list;
}

}  // namespace

// A nested persistent table goes into a persistent table only when the outer
// table's element destructor can free it: ZVAL_INTERNAL_PTR_DTOR stops the
// engine with a fatal error ("Internal zval's can't be arrays") when the
// last reference of a table goes through it. Where it goes in, the outer
// table's release frees both with free(); where it is refused, the refused
// value is freed. At start-up (start-up data) and during a request (tables of
// this thread's own) alike.
TEST(PersistentTable, NestedTablesGoOnlyWhereTheDestructorFreesThem) {
    struct Case {
        char const* name;
        bool libraryDestructor;
        bool startup;
    } const cases[] = {
        {"ZVAL_INTERNAL_PTR_DTOR at start-up", false, true},
        {"ZVAL_INTERNAL_PTR_DTOR, this thread's own", false, false},
        {"persistentElementDestructor at start-up", true, true},
        {"persistentElementDestructor, this thread's own", true, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<engine::ModuleStartup> phase;
        if (c.startup) {
            phase.emplace();
        }
        zend_array* raw =
            rawPersistent(c.libraryDestructor ? ZendArray::persistentElementDestructor : ZVAL_INTERNAL_PTR_DTOR);
        if (!c.startup) {
            GC_ADD_FLAGS(raw, GC_PERSISTENT_LOCAL);  // as the guide says for a table made during a request
        }
        size_t const outerSlots = slotBytes(raw);
        ZendArray outer = ZendArray::take(raw);
        ZendArray inner = persistentList();
        zend_array* const list = inner.get();
        size_t const innerSlots = slotBytes(list);
        size_t const before = engine::mallocInUse();
        bool const stored = outer.add("list", ZVal(std::move(inner)));
        EXPECT_EQ(stored, c.libraryDestructor);
        std::optional<ZendArray> rescued;
        if (stored) {
            EXPECT_EQ(GC_REFCOUNT(list), 1u);  // the element's reference, moved in
            if (!c.libraryDestructor) {
                // Accepted where it must not be: a reference of the test's own
                // keeps the engine's destructor from its fatal error below.
                GC_ADDREF(list);
                rescued.emplace(ZendArray::take(list));
            }
        } else {
            EXPECT_LE(engine::mallocInUse() + innerSlots, before);  // the refused list went back with free()
        }
        outer.release();
        size_t const expectedFreed = outerSlots + (c.libraryDestructor ? innerSlots : 0);
        EXPECT_LE(engine::mallocInUse() + expectedFreed, before) << "not freed with free()";
        EXPECT_EQ(heap::takeFaults(), "");
    }
}

// ZendArray::persistent during a request gives a table of this thread's own
// (GC_PERSISTENT_LOCAL, as ZendString::persistent marks its strings): its
// edits are accepted, request memory is refused as in every persistent table,
// and its last reference frees it with free(). A raw table made during a
// request is the same once it carries the mark (GC_ADD_FLAGS), and without
// it is taken for start-up data: every edit refused, and no handle frees it.
TEST(PersistentTable, MadeDuringARequestIsTheThreadsOwn) {
    struct Case {
        char const* name;
        zend_array* (*make)();
        bool theThreadsOwn;
    } const cases[] = {
        {"ZendArray::persistent", [] { return ZendArray::persistent(kSlots).detach(); }, true},
        {"raw, marked",
         [] {
             zend_array* t = rawPersistent(ZVAL_INTERNAL_PTR_DTOR);
             GC_ADD_FLAGS(t, GC_PERSISTENT_LOCAL);
             return t;
         },
         true},
        {"raw, not marked", [] { return rawPersistent(ZVAL_INTERNAL_PTR_DTOR); }, false},
    };
    ZendString const text = ZendString::persistent("this request's");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        zend_array* raw = c.make();
        EXPECT_EQ((GC_FLAGS(raw) & (GC_PERSISTENT | GC_PERSISTENT_LOCAL)),
                  c.theThreadsOwn ? (GC_PERSISTENT | GC_PERSISTENT_LOCAL) : GC_PERSISTENT);
        size_t const slots = slotBytes(raw);
        ZendArray table = ZendArray::take(raw);
        EXPECT_EQ(table.add("answer", ZVal(42)), c.theThreadsOwn);
        EXPECT_EQ(table.add("text", ZVal(text)), c.theThreadsOwn);
        EXPECT_FALSE(table.add("request", ZVal(ZendString("request text"))));
        EXPECT_FALSE(table.add("list", ZVal(ZendArray(size_t{1}))));
        EXPECT_EQ(zend_hash_num_elements(raw), c.theThreadsOwn ? 2u : 0u);
        EXPECT_EQ(text.refCount(), c.theThreadsOwn ? 2u : 1u);
        size_t const before = engine::mallocInUse();
        table.release();
        if (c.theThreadsOwn) {
            EXPECT_LE(engine::mallocInUse() + slots, before) << "not freed with free()";
            EXPECT_EQ(text.refCount(), 1u);  // through the table's destructor
        } else {
            EXPECT_EQ(GC_REFCOUNT(raw), 1u);  // held uncounted: its maker frees it
            zend_hash_destroy(raw);
            pefree(raw, 1);
        }
        EXPECT_EQ(heap::takeFaults(), "");
    }
    // Made during start-up, the same table is start-up data, read-only in a request.
    ZendArray startup;
    {
        engine::ModuleStartup phase;
        startup = ZendArray::persistent(kSlots);
        EXPECT_EQ(GC_FLAGS(startup.get()) & GC_PERSISTENT_LOCAL, 0u);
        EXPECT_TRUE(startup.add("answer", ZVal(42)));
    }
    EXPECT_FALSE(startup.add("late", ZVal(43)));
    engine::ModuleStartup shutdown;
    startup.release();
}

// An object's GC_PERSISTENT bit means "weakly referenced" (a WeakReference or
// WeakMap knows it): the object is request memory all the same, and a
// persistent table refuses it as every other object.
TEST(PersistentTable, WeaklyReferencedObjectsAreRefused) {
    ASSERT_TRUE(engine::run("$zhWeakTarget = new stdClass; $zhWeakRef = WeakReference::create($zhWeakTarget);"));
    zval* target = zend_hash_str_find_ind(&EG(symbol_table), "zhWeakTarget", std::strlen("zhWeakTarget"));
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(Z_TYPE_P(target), IS_OBJECT);
    ASSERT_TRUE(GC_FLAGS(Z_OBJ_P(target)) & IS_OBJ_WEAKLY_REFERENCED);
    uint32_t const count = Z_REFCOUNT_P(target);
    ZendArray table = ZendArray::persistent(8);
    EXPECT_FALSE(table.add("object", ZVal(*target)));
    EXPECT_EQ(zend_hash_num_elements(table.get()), 0u);
    EXPECT_EQ(Z_REFCOUNT_P(target), count);
    table.release();
    ASSERT_TRUE(engine::run("unset($zhWeakTarget, $zhWeakRef);"));
}
