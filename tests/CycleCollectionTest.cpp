// CycleCollectionTest.cpp - every drop through a handle offers a surviving table to the engine's cycle collector.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include <zhandles/zhandles.h>
#include <zend_gc.h>  // after the engine headers: not self-contained before 8.3

#include "Engine.h"
#include "ValueDrops.h"

namespace {

// A request table that holds itself as PHP's `$a['self'] = &$a` does: the
// table sits in a reference, and its element "self" is that reference. The
// caller gets one reference on the table (count 2: the caller's and the
// reference's); the reference is held only by the element, and building it
// offered nothing to the collector. Dropped by the caller, only the cycle
// collector can find it.
zend_array* selfHoldingTable() {
    ZVal a(ZendArray(size_t{1}));
    a.makeRef();
    ZendArray::InPlace table = ZendArray::separateIn(a);
    EXPECT_TRUE(table.add("self", a));  // the table holds the reference, not itself
    EXPECT_EQ(table.refCount(), 1u);
    zend_array* t = table.get();
    GC_ADDREF(t);  // the caller's
    zval variable;
    a.detach(variable);
    GC_DELREF(Z_COUNTED(variable));  // $a goes without offering anything: the element keeps the reference
    EXPECT_EQ(GC_REFCOUNT(Z_COUNTED(variable)), 1u);
    EXPECT_EQ(GC_REFCOUNT(t), 2u);
    return t;
}

// The same in a handle of the given class, which adopts the caller's reference.
template <class Handle>
Handle selfHoldingIn() {
    zend_array* t = selfHoldingTable();
    Handle h(t);    // shares: count 3
    GC_DELREF(t);   // the handle has the caller's reference
    return h;
}
ZendArray selfHolding() { return ZendArray::take(selfHoldingTable()); }

// Whether the collector's root buffer has the table: its GC_INFO bits are
// the buffer slot (gc_possible_root sets them, collecting clears them).
bool inRootBuffer(zend_array* t) { return GC_INFO(t) != 0; }

uint32_t rootsNow() {
    zend_gc_status status;
    zend_gc_get_status(&status);
    return status.num_roots;
}

// Checks that `t`, just dropped by `how`, is a possible root, and that the
// collector then frees it with everything it holds.
void expectCollected(zend_array* t, size_t liveBefore, uint32_t rootsBefore) {
    EXPECT_EQ(GC_REFCOUNT(t), 1u);  // only its own element holds it now
    EXPECT_TRUE(inRootBuffer(t));
    EXPECT_EQ(rootsNow(), rootsBefore + 1);
    EXPECT_GE(gc_collect_cycles(), 1);
    EXPECT_TRUE(engine::wasEfreed(t));
    EXPECT_EQ(engine::liveBlocks(), liveBefore);
}

class DerivedArray : public ZendArray {
public:
    using ZendArray::ZendArray;
};

}  // namespace

TEST(CycleCollection, EveryHandleDropOffersTheTable) {
    struct Case {
        char const* name;
        void (*drop)(std::optional<ZendArray>& h);
    } const cases[] = {
        {"destructor", [](std::optional<ZendArray>& h) { h.reset(); }},
        {"release", [](std::optional<ZendArray>& h) { h->release(); }},
        {"copy assignment",
         [](std::optional<ZendArray>& h) {
             ZendArray other(size_t{0});
             *h = other;
         }},
        {"move assignment", [](std::optional<ZendArray>& h) { *h = ZendArray(size_t{0}); }},
        {"base move assignment",
         [](std::optional<ZendArray>& h) {
             ZendArray other(size_t{0});
             static_cast<ZendRefCounted&>(*h) = std::move(static_cast<ZendRefCounted&>(other));
         }},
        {"pointer assignment",
         [](std::optional<ZendArray>& h) {
             ZendArray other(size_t{0});
             *h = other.get();
         }},
        {"null assignment", [](std::optional<ZendArray>& h) { *h = static_cast<zend_array*>(nullptr); }},
        {"delRef, then detach",
         [](std::optional<ZendArray>& h) {
             EXPECT_EQ(h->delRef(), 1u);
             h->detach();
         }},
        {"moved into a value that goes", [](std::optional<ZendArray>& h) { ZVal v(std::move(*h)); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        size_t const liveBefore = engine::liveBlocks();
        uint32_t const rootsBefore = rootsNow();
        std::optional<ZendArray> h(selfHolding());
        zend_array* t = h->get();
        EXPECT_FALSE(inRootBuffer(t));
        c.drop(h);
        h.reset();
        expectCollected(t, liveBefore, rootsBefore);
    }
}

// A handle of a derived class releases through its virtual table.
TEST(CycleCollection, DerivedHandleDropsOfferTheTable) {
    struct Case {
        char const* name;
        void (*drop)(std::optional<DerivedArray>& h);
    } const cases[] = {
        {"release", [](std::optional<DerivedArray>& h) { h->release(); }},
        {"destructor", [](std::optional<DerivedArray>& h) { h.reset(); }},
        {"assignment", [](std::optional<DerivedArray>& h) { *h = static_cast<zend_array*>(nullptr); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        size_t const liveBefore = engine::liveBlocks();
        uint32_t const rootsBefore = rootsNow();
        std::optional<DerivedArray> h(selfHoldingIn<DerivedArray>());
        zend_array* t = h->get();
        ASSERT_EQ(GC_REFCOUNT(t), 2u);
        EXPECT_FALSE(inRootBuffer(t));
        c.drop(h);
        if (h) {
            EXPECT_TRUE(h->isNull());
        }
        expectCollected(t, liveBefore, rootsBefore);
    }
}

// A ZVal drops as the engine's zval_ptr_dtor does, on every path.
TEST(CycleCollection, EveryValueDropOffersTheTable) {
    for (engine::ValueDrop const& c : engine::valueDrops) {
        SCOPED_TRACE(c.name);
        size_t const liveBefore = engine::liveBlocks();
        uint32_t const rootsBefore = rootsNow();
        ZendArray made = selfHolding();
        zend_array* t = made.get();
        std::optional<ZVal> v(std::in_place, std::move(made));
        EXPECT_FALSE(inRootBuffer(t));
        c.drop(v);
        expectCollected(t, liveBefore, rootsBefore);
    }
}

// Only a surviving collectable table is offered: the last drop destroys the
// table, and persistent and immutable tables are not the collector's.
TEST(CycleCollection, OnlySurvivingRequestTablesAreOffered) {
    uint32_t const rootsBefore = rootsNow();
    {
        ZendArray last(size_t{0});
        zend_array* t = last.get();
        last.release();
        EXPECT_TRUE(engine::wasEfreed(t));
    }
    EXPECT_EQ(rootsNow(), rootsBefore);

    HashTable* persistent = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
    zend_hash_init(persistent, 8, nullptr, ZVAL_INTERNAL_PTR_DTOR, 1);
    uint32_t const typeInfo = GC_TYPE_INFO(persistent);
    // Counted at start-up, held without a reference during a request: never offered.
    for (bool startup : {true, false}) {
        std::optional<engine::ModuleStartup> phase;
        if (startup) {
            phase.emplace();
        }
        ZendArray a(persistent);
        ZendArray b(a);  // NOLINT(performance-unnecessary-copy-initialization): the share is what is counted
        ZVal v(a);
        EXPECT_EQ(b.get(), persistent);
        EXPECT_EQ(GC_REFCOUNT(persistent), startup ? 4u : 1u);
    }
    EXPECT_EQ(GC_REFCOUNT(persistent), 1u);
    EXPECT_EQ(GC_TYPE_INFO(persistent), typeInfo);
    zend_hash_destroy(persistent);
    pefree(persistent, 1);

    {
        ZendArray immutable(const_cast<zend_array*>(&zend_empty_array));
        ZendArray copy(immutable);  // NOLINT(performance-unnecessary-copy-initialization): copying is what is tested
        EXPECT_TRUE(copy.isImmutable());
    }
    EXPECT_FALSE(inRootBuffer(const_cast<zend_array*>(&zend_empty_array)));
    EXPECT_EQ(rootsNow(), rootsBefore);

    // A table already in the buffer is not entered twice.
    ZendArray cycle = selfHolding();
    zend_array* t = cycle.get();
    ZendArray second(cycle);
    second.release();
    EXPECT_TRUE(inRootBuffer(t));
    uint32_t const info = GC_INFO(t);
    ZendArray third(cycle);
    third.release();
    EXPECT_EQ(GC_INFO(t), info);
    EXPECT_EQ(rootsNow(), rootsBefore + 1);
    cycle.release();
    EXPECT_GE(gc_collect_cycles(), 1);
    EXPECT_TRUE(engine::wasEfreed(t));
}

// The tables the engine keeps in its executor globals are never counted by
// it and never offered to its collector (whose marking asserts that the
// symbol table is no root): a handle or a value on one drops without
// offering it, by every path, and a collection afterwards finds nothing.
TEST(CycleCollection, TablesInTheExecutorAreNeverOffered) {
    struct Table {
        char const* name;
        zend_array* table;
    } const tables[] = {
        {"symbol table", &EG(symbol_table)},
        {"included files", &EG(included_files)},
        {"resource list", &EG(regular_list)},
    };
    struct Drop {
        char const* name;
        void (*drop)(zend_array* t);
    } const drops[] = {
        {"handle", [](zend_array* t) { ZendArray held(t); }},
        {"handle's release", [](zend_array* t) { ZendArray(t).release(); }},
        {"handle's delRef",
         [](zend_array* t) {
             ZendArray held(t);
             EXPECT_EQ(held.addRef(), 3u);
             EXPECT_EQ(held.delRef(), 2u);
         }},
        {"value", [](zend_array* t) { ZVal held{ZendArray(t)}; }},
        {"value's copy",
         [](zend_array* t) {
             ZVal held{ZendArray(t)};
             ZVal second(held);  // NOLINT(performance-unnecessary-copy-initialization): its drop is tested
         }},
    };
    for (Table const& table : tables) {
        SCOPED_TRACE(table.name);
        zend_array* const t = table.table;
        ASSERT_FALSE(inRootBuffer(t));
        uint32_t const typeInfo = GC_TYPE_INFO(t);
        uint32_t const count = GC_REFCOUNT(t);
        for (Drop const& d : drops) {
            SCOPED_TRACE(d.name);
            uint32_t const rootsBefore = rootsNow();
            d.drop(t);
            EXPECT_FALSE(inRootBuffer(t));
            EXPECT_EQ(rootsNow(), rootsBefore);
            EXPECT_EQ(GC_REFCOUNT(t), count);
            EXPECT_EQ(GC_TYPE_INFO(t), typeInfo);
            if (inRootBuffer(t)) {
                gc_remove_from_buffer(reinterpret_cast<zend_refcounted*>(t));  // for the tests after this one
            }
        }
    }
    EXPECT_EQ(gc_collect_cycles(), 0);
}

// Many tables that hold themselves, each dropped through a handle: the
// collector finds every one and the heap goes back to where it was.
TEST(CycleCollection, ManyDroppedCyclesAreAllCollected) {
    size_t const liveBefore = engine::liveBlocks();
    gc_collect_cycles();
    for (int i = 0; i < 1000; ++i) {
        // $a = []; $a['self'] = &$a; $a['payload'] = '...'; unset($a);
        ZVal a(ZendArray(size_t{2}));
        a.makeRef();
        ZendArray::InPlace t = ZendArray::separateIn(a);
        ASSERT_TRUE(t.add("self", a));
        ASSERT_TRUE(t.add("payload", ZVal(ZendString("some text that takes room"))));
    }
    EXPECT_GT(engine::liveBlocks(), liveBefore);
    EXPECT_GE(gc_collect_cycles(), 1000);
    EXPECT_EQ(engine::liveBlocks(), liveBefore);
}
