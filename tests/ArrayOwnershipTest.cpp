// ArrayOwnershipTest.cpp - how ZendArray handles hold, share, hand over and drop engine tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <zhandles/zhandles.h>

#include "Engine.h"
#include "FrozenTable.h"

namespace {

using engine::FrozenTable;

constexpr size_t kTwoTo32 = size_t{1} << 32;

// A counted request table holding one request string, so that its
// destruction shows in both blocks.
struct CountedTable {
    zend_array* table;
    zend_string* element;
};

CountedTable tableWithString(char const* text) {
    CountedTable made{zend_new_array(0), zend_string_init(text, std::strlen(text), false)};
    zval v;
    ZVAL_STR(&v, made.element);
    zend_hash_next_index_insert(made.table, &v);
    return made;
}

bool destroyed(CountedTable const& t) { return engine::wasEfreed(t.table) && engine::wasEfreed(t.element); }

zend_array* engineEmptyArray() { return const_cast<zend_array*>(&zend_empty_array); }

// Opens the protected share step to the tests.
struct SharingProbe : ZendArray {
    using ZendArray::copy;
};

}  // namespace

TEST(ArrayOwnership, NullHandleAnswersNeutrally) {
    ZendArray byDefault;
    ZendArray fromNull(static_cast<zend_array*>(nullptr));
    for (ZendArray* h : {&byDefault, &fromNull}) {
        EXPECT_TRUE(h->isNull());
        EXPECT_FALSE(static_cast<bool>(*h));
        EXPECT_EQ(h->get(), nullptr);
        EXPECT_EQ(h->size(), 0u);
        EXPECT_TRUE(h->empty());
        EXPECT_EQ(h->refCount(), 0u);
        EXPECT_FALSE(h->isImmutable());
        EXPECT_FALSE(h->isPersistent());
        h->release();
        EXPECT_TRUE(h->isNull());
        EXPECT_EQ(h->detach(), nullptr);
    }
    ZendArray copied(byDefault);
    ZendArray moved(std::move(fromNull));
    EXPECT_TRUE(copied.isNull());
    EXPECT_TRUE(moved.isNull());
    EXPECT_EQ(engine::liveBlocks(), 0u);
}

// The engine records the hint as nTableSize = zend_hash_check_size(hint):
// at least 8, else the next power of two. Only the low 32 bits get there; the
// full 2^32 + 5 would be beyond the engine's maximum and a fatal error.
TEST(ArrayOwnership, SizeHintReachesTheEngineTruncatedTo32Bits) {
    struct Case {
        size_t hint;
        uint32_t tableSize;
    } const cases[] = {
        {0, 8}, {5, 8}, {100, 128}, {kTwoTo32 + 5, 8}, {kTwoTo32 + 100, 128}, {kTwoTo32 + 1000, 1024},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.hint);
        zend_array* table;
        {
            ZendArray a(c.hint);
            table = a.get();
            ASSERT_NE(table, nullptr);
            EXPECT_NE(table, engineEmptyArray());
            EXPECT_EQ(engine::requestedSize(table), sizeof(HashTable));
            EXPECT_EQ(table->nTableSize, c.tableSize);
            EXPECT_EQ(a.refCount(), 1u);
            EXPECT_EQ(GC_TYPE_INFO(table), uint32_t{GC_ARRAY});
            EXPECT_EQ(table->pDestructor, ZVAL_PTR_DTOR);
            EXPECT_FALSE(a.isImmutable());
            EXPECT_FALSE(a.isPersistent());
            EXPECT_EQ(a.size(), 0u);
            EXPECT_TRUE(a.empty());
        }
        EXPECT_TRUE(engine::wasEfreed(table));
    }
    // Any integer type reaches the same constructor.
    ZendArray fromInt(100);
    EXPECT_EQ(fromInt.get()->nTableSize, 128u);
}

TEST(ArrayOwnership, SizeCountsTheTablesElements) {
    ZendArray a(size_t{0});
    for (zend_long i = 0; i < 3; ++i) {
        zval v;
        ZVAL_LONG(&v, i);
        zend_hash_next_index_insert(a.get(), &v);
    }
    EXPECT_EQ(a.size(), 3u);
    EXPECT_FALSE(a.empty());
    zend_hash_index_del(a.get(), 1);
    EXPECT_EQ(a.size(), 2u);
}

// Copies share one table; destroying any copy gives back exactly its own
// reference, in whatever order they go.
TEST(ArrayOwnership, SharedTableLivesUntilItsLastHolderGoes) {
    for (bool originalFirst : {false, true}) {
        SCOPED_TRACE(originalFirst ? "original destroyed first" : "copy destroyed first");
        CountedTable t = tableWithString("shared");
        std::optional<ZendArray> original(std::in_place, t.table);
        EXPECT_EQ(GC_REFCOUNT(t.table), 2u);
        zend_array_release(t.table);  // the handle is now the only holder
        EXPECT_EQ(original->refCount(), 1u);

        std::optional<ZendArray> copy(std::in_place, *original);
        EXPECT_EQ(copy->get(), t.table);
        EXPECT_EQ(GC_REFCOUNT(t.table), 2u);
        std::optional<ZendArray> third(std::in_place, t.table);
        EXPECT_EQ(GC_REFCOUNT(t.table), 3u);
        third.reset();
        EXPECT_EQ(GC_REFCOUNT(t.table), 2u);

        (originalFirst ? original : copy).reset();
        EXPECT_EQ(GC_REFCOUNT(t.table), 1u);
        EXPECT_TRUE(engine::isLive(t.table));
        (originalFirst ? copy : original).reset();
        EXPECT_TRUE(destroyed(t));
    }
}

// Every way a handle can drop the last reference destroys the table first
// and leaves the handle as the operation says.
TEST(ArrayOwnership, DroppingTheLastReferenceDestroysTheTable) {
    enum class After { Gone, Null, HoldsOther };
    struct Case {
        char const* name;
        void (*drop)(std::optional<ZendArray>& holder, ZendArray& other);
        After after;
        unsigned otherCount;  // the other table's count afterwards
    } const cases[] = {
        {"destructor", [](std::optional<ZendArray>& h, ZendArray&) { h.reset(); }, After::Gone, 1},
        {"release", [](std::optional<ZendArray>& h, ZendArray&) { h->release(); }, After::Null, 1},
        {"copy assignment", [](std::optional<ZendArray>& h, ZendArray& o) { *h = o; }, After::HoldsOther, 2},
        {"move assignment", [](std::optional<ZendArray>& h, ZendArray& o) { *h = std::move(o); }, After::HoldsOther, 1},
        {"base move assignment",
         [](std::optional<ZendArray>& h, ZendArray& o) { static_cast<ZendRefCounted&>(*h) = std::move(o); },
         After::HoldsOther, 1},
        {"pointer assignment", [](std::optional<ZendArray>& h, ZendArray& o) { *h = o.get(); }, After::HoldsOther, 2},
        {"null assignment", [](std::optional<ZendArray>& h, ZendArray&) { *h = static_cast<zend_array*>(nullptr); },
         After::Null, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CountedTable t = tableWithString("last");
        std::optional<ZendArray> holder(std::in_place, t.table);
        zend_array_release(t.table);
        ZendArray other(size_t{8});
        zend_array* otherTable = other.get();

        c.drop(holder, other);
        EXPECT_TRUE(destroyed(t));
        EXPECT_EQ(GC_REFCOUNT(otherTable), c.otherCount);
        switch (c.after) {
        case After::Gone: EXPECT_FALSE(holder.has_value()); break;
        case After::Null: EXPECT_TRUE(holder->isNull()); break;
        case After::HoldsOther: EXPECT_EQ(holder->get(), otherTable); break;
        }
        holder.reset();
        if (c.otherCount == 1 && other.isNull()) {
            EXPECT_TRUE(engine::wasEfreed(otherTable));  // the moved reference went with the holder
        }
    }
}

// A persistent table (GC_PERSISTENT, as a module builds one at start-up)
// whose last reference goes through a handle or a value (at start-up or
// shutdown, where persistent data is counted) is freed as the
// engine frees its own: zend_hash_destroy (its elements through the table's
// destructor), then the persistent free. Its blocks never reach efree.
TEST(ArrayOwnership, TheLastReferenceOfAPersistentTableFreesPersistentMemory) {
    class Derived : public ZendArray {
    public:
        using ZendArray::ZendArray;
    };
    struct Case {
        char const* name;
        void (*drop)(zend_array* table);  // takes over the table's one reference
    } const cases[] = {
        {"handle destructor", [](zend_array* t) { ZendArray h = ZendArray::take(t); }},
        {"release", [](zend_array* t) { ZendArray::take(t).release(); }},
        {"assignment",
         [](zend_array* t) {
             ZendArray h = ZendArray::take(t);
             h = ZendArray(size_t{0});
         }},
        {"derived handle's release",
         [](zend_array* t) {
             Derived h(t);  // shares, then takes over the creation reference
             GC_DELREF(t);
             h.release();
         }},
        {"value destructor", [](zend_array* t) { ZVal v = ZVal::makeArray(t); }},
        {"value assignment",
         [](zend_array* t) {
             ZVal v = ZVal::makeArray(t);
             ZVal const other(1);
             v = other;
         }},
        {"value release", [](zend_array* t) { ZVal::makeArray(t).release(); }},
    };
    ZendString element = ZendString::persistent("an element of a persistent table");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Built and dropped where the module would: persistent data counts at start-up and shutdown.
        engine::ModuleStartup startup;
        auto* table = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
        // Slots for 512: a block large enough that its free() shows in mallocInUse().
        zend_hash_init(table, 512, nullptr, ZVAL_INTERNAL_PTR_DTOR, 1);
        zval v;
        ZVAL_STR_COPY(&v, element.get());
        zend_hash_next_index_insert(table, &v);
        void* data = HT_GET_DATA_ADDR(table);
        size_t const dataSize = HT_USED_SIZE(table);
        heap::forbidEfree(table);
        heap::forbidEfree(data);
        size_t const before = engine::mallocInUse();

        c.drop(table);
        EXPECT_EQ(heap::takeFaults(), "");  // neither block went to efree
        EXPECT_EQ(element.refCount(), 1u);  // the element went through the table's destructor
        EXPECT_LE(engine::mallocInUse() + dataSize, before);  // the slots went back with free()
#ifdef HEAP_OBSERVER_ASAN
        EXPECT_FALSE(heap::mallocOwns(table));  // and so did the table itself
#endif
        heap::allowEfree(table);
        heap::allowEfree(data);
    }
}

TEST(ArrayOwnership, AssigningBetweenHoldersOfOneTableNeverDestroysIt) {
    CountedTable t = tableWithString("kept");
    ZendArray a(t.table);
    zend_array_release(t.table);
    ZendArray b(a);
    ASSERT_EQ(GC_REFCOUNT(t.table), 2u);

    a = b;  // 2 -> 1 -> 2
    EXPECT_EQ(GC_REFCOUNT(t.table), 2u);
    a = t.table;  // the very pointer held: nothing happens
    EXPECT_EQ(GC_REFCOUNT(t.table), 2u);
    b = std::move(a);  // b's reference goes, a's moves in
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(b.get(), t.table);
    EXPECT_EQ(GC_REFCOUNT(t.table), 1u);
    EXPECT_TRUE(engine::isLive(t.table));

    // The sole holder assigned its own pointer, itself, or moved into itself.
    ZendArray& alias = b;
    b = t.table;
    b = alias;
    b = std::move(alias);
    static_cast<ZendRefCounted&>(b) = std::move(static_cast<ZendRefCounted&>(alias));
    EXPECT_EQ(b.get(), t.table);
    EXPECT_EQ(GC_REFCOUNT(t.table), 1u);
    EXPECT_TRUE(engine::isLive(t.table));
    b.release();
    EXPECT_TRUE(destroyed(t));
}

TEST(ArrayOwnership, MoveHandsTheReferenceOnUnchanged) {
    ZendArray a(size_t{0});
    zend_array* table = a.get();
    ZendArray b(std::move(a));
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(b.get(), table);
    EXPECT_EQ(GC_REFCOUNT(table), 1u);
    ZendArray c;
    c = std::move(b);
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(c.get(), table);
    EXPECT_EQ(GC_REFCOUNT(table), 1u);
}

TEST(ArrayOwnership, DetachHandsTheReferenceToTheCaller) {
    CountedTable t = tableWithString("detached");
    zend_array* raw;
    {
        ZendArray a(t.table);
        zend_array_release(t.table);
        raw = a.detach();
        EXPECT_TRUE(a.isNull());
        EXPECT_EQ(a.detach(), nullptr);
    }
    EXPECT_EQ(raw, t.table);
    EXPECT_EQ(GC_REFCOUNT(raw), 1u);
    EXPECT_TRUE(engine::isLive(raw));
    ZendArray::zendArrayRelease(raw);
    EXPECT_TRUE(destroyed(t));
}

TEST(ArrayOwnership, ReleaseTwiceDropsOneReference) {
    ZendArray a(size_t{0});
    ZendArray b(a);
    zend_array* table = a.get();
    b.release();
    b.release();
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(GC_REFCOUNT(table), 1u);
    EXPECT_TRUE(engine::isLive(table));
}

// A table from zendNewArray is the caller's; a handle on it adds its own
// reference, and the table goes only when both are dropped, in either order.
TEST(ArrayOwnership, NewArrayIsOwnedByTheCallerBesideAnyHandle) {
    for (bool handleFirst : {true, false}) {
        SCOPED_TRACE(handleFirst ? "handle dropped first" : "raw reference dropped first");
        zend_array* raw = ZendArray::zendNewArray(8);
        EXPECT_EQ(GC_REFCOUNT(raw), 1u);
        EXPECT_EQ(raw->nTableSize, 8u);
        EXPECT_EQ(engine::requestedSize(raw), sizeof(HashTable));
        std::optional<ZendArray> handle(std::in_place, raw);
        EXPECT_EQ(GC_REFCOUNT(raw), 2u);
        if (handleFirst) {
            handle.reset();
            EXPECT_TRUE(engine::isLive(raw));
            ZendArray::zendArrayRelease(raw);
        } else {
            ZendArray::zendArrayRelease(raw);
            EXPECT_TRUE(engine::isLive(raw));
            EXPECT_EQ(handle->refCount(), 1u);
            handle.reset();
        }
        EXPECT_TRUE(engine::wasEfreed(raw));
    }
    // zendNewArray passes its hint through unchanged.
    zend_array* big = ZendArray::zendNewArray(1000);
    EXPECT_EQ(big->nTableSize, 1024u);
    ZendArray::zendArrayRelease(big);
}

TEST(ArrayOwnership, ShareStepCountsOnlyCountedTables) {
    EXPECT_EQ(SharingProbe::copy(nullptr), nullptr);

    zend_array* counted = ZendArray::zendNewArray(0);
    EXPECT_EQ(SharingProbe::copy(counted), counted);
    EXPECT_EQ(GC_REFCOUNT(counted), 2u);
    ZendArray::zendArrayRelease(counted);
    ZendArray::zendArrayRelease(counted);
    EXPECT_TRUE(engine::wasEfreed(counted));

    FrozenTable frozen;
    EXPECT_EQ(SharingProbe::copy(frozen.get()), frozen.get());
    EXPECT_EQ(GC_REFCOUNT(frozen.get()), 2u);
    uint32_t emptyCount = GC_REFCOUNT(engineEmptyArray());
    EXPECT_EQ(SharingProbe::copy(engineEmptyArray()), engineEmptyArray());
    EXPECT_EQ(GC_REFCOUNT(engineEmptyArray()), emptyCount);
}

// The engine's empty array and an opcode-cache style table: held without a
// reference, through every operation, and never destroyed.
TEST(ArrayOwnership, ImmutableTablesAreNeverCountedNorDestroyed) {
    FrozenTable frozen;
    struct Case {
        char const* name;
        zend_array* table;
        size_t size;
    } const cases[] = {
        {"engine empty array", engineEmptyArray(), 0},
        {"frozen literal", frozen.get(), 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t const stored = GC_REFCOUNT(c.table);
        uint32_t const typeInfo = GC_TYPE_INFO(c.table);
        {
            ZendArray a(c.table);
            EXPECT_TRUE(a.isImmutable());
            EXPECT_FALSE(a.isPersistent());
            EXPECT_EQ(a.refCount(), stored);
            EXPECT_EQ(a.size(), c.size);
            EXPECT_EQ(a.addRef(), 1u);
            EXPECT_EQ(a.delRef(), 1u);

            ZendArray copied(a);
            ZendArray assigned(size_t{0});
            zend_array* dropped = assigned.get();
            assigned = a;
            EXPECT_TRUE(engine::wasEfreed(dropped));
            ZendArray fromPointer;
            fromPointer = c.table;
            fromPointer = c.table;
            ZendArray moved(std::move(copied));
            ZendArray moveAssigned;
            moveAssigned = std::move(moved);
            EXPECT_EQ(moveAssigned.get(), c.table);

            ZendArray released(a);
            released.release();
            EXPECT_TRUE(released.isNull());
            ZendArray detached(a);
            EXPECT_EQ(detached.detach(), c.table);
            ZendArray::zendArrayRelease(c.table);
            ZendArray::zendArrayRelease(c.table);
            EXPECT_EQ(GC_REFCOUNT(c.table), stored);
        }
        EXPECT_EQ(GC_REFCOUNT(c.table), stored);
        EXPECT_EQ(GC_TYPE_INFO(c.table), typeInfo);
    }
    EXPECT_TRUE(frozen.intact());
}

// A drop that is not the last offers the table to the cycle collector, as
// zval_ptr_dtor does for the same drop of an engine value: the table lands in
// the collector's buffer (GC_INFO set) and keeps the rest of a fresh table's
// type info. Through the destructor, release() and an assignment.
TEST(ArrayOwnership, DropThatIsNotTheLastOffersTheTableToTheCollector) {
    struct Case {
        char const* name;
        void (*drop)(ZendArray const&);
    } const cases[] = {
        {"destructor",
         [](ZendArray const& a) {
             ZendArray copy(a);  // NOLINT(performance-unnecessary-copy-initialization): its drop is what is tested
         }},
        {"release",
         [](ZendArray const& a) {
             ZendArray copy(a);
             copy.release();
         }},
        {"assignment",
         [](ZendArray const& a) {
             ZendArray copy(a);
             copy = ZendArray(size_t{0});
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZendArray handle(size_t{0});
        zend_array* witness = zend_new_array(0);
        ASSERT_EQ(GC_INFO(handle.get()), 0u);
        c.drop(handle);
        zval z;
        ZVAL_ARR(&z, witness);
        Z_ADDREF(z);
        zval_ptr_dtor(&z);  // the engine's own drop of a reference that is not the last
        EXPECT_NE(GC_INFO(witness), 0u);
        EXPECT_EQ(GC_INFO(handle.get()) != 0, GC_INFO(witness) != 0);
        EXPECT_EQ(GC_TYPE_INFO(handle.get()) & ~GC_INFO_MASK, static_cast<uint32_t>(GC_ARRAY));
        EXPECT_EQ(GC_REFCOUNT(handle.get()), 1u);
        zend_array_release(witness);  // the last reference: leaves the buffer with the table
    }
}

// Every add and insert form, with the value a ZVal the caller keeps (shared:
// its reference stays, the table adds one) and a std::move'd one (moved in:
// the argument is empty afterwards, stored or refused, and a refused value
// is released), against a table held once and one shared (refused).
TEST(ArrayOwnership, EditsShareAKeptValueAndConsumeAMovedOne) {
    ZendString key("k");
    using Store = bool (*)(ZendArray&, ZendString const&, ZVal&, bool move);
    struct Form {
        char const* name;
        Store store;
    };
    static Form const forms[] = {
        {"add(ZendString)", [](ZendArray& t, ZendString const& k, ZVal& v,
                               bool m) { return m ? t.add(k, std::move(v)) : t.add(k, std::as_const(v)); }},
        {"add(text)", [](ZendArray& t, ZendString const&, ZVal& v,
                         bool m) { return m ? t.add("k", std::move(v)) : t.add("k", std::as_const(v)); }},
        {"add(index)", [](ZendArray& t, ZendString const&, ZVal& v,
                          bool m) { return m ? t.add(7, std::move(v)) : t.add(7, std::as_const(v)); }},
        {"add(size_t)", [](ZendArray& t, ZendString const&, ZVal& v,
                           bool m) { return m ? t.add(size_t{7}, std::move(v)) : t.add(size_t{7}, std::as_const(v)); }},
        {"add(string_view)",
         [](ZendArray& t, ZendString const&, ZVal& v, bool m) {
             return m ? t.add(std::string_view("k"), std::move(v)) : t.add(std::string_view("k"), std::as_const(v));
         }},
        {"add(BorrowedString)",
         [](ZendArray& t, ZendString const& k, ZVal& v, bool m) {
             return m ? t.add(BorrowedString(k.get()), std::move(v)) : t.add(BorrowedString(k.get()), std::as_const(v));
         }},
        {"add(next)", [](ZendArray& t, ZendString const&, ZVal& v,
                         bool m) { return m ? t.add(std::move(v)) : t.add(std::as_const(v)); }},
        {"insert(ZendString)", [](ZendArray& t, ZendString const& k, ZVal& v,
                                  bool m) { return m ? t.insert(k, std::move(v)) : t.insert(k, std::as_const(v)); }},
        {"insert(text)", [](ZendArray& t, ZendString const&, ZVal& v,
                            bool m) { return m ? t.insert("k", std::move(v)) : t.insert("k", std::as_const(v)); }},
        {"insert(string_view)",
         [](ZendArray& t, ZendString const&, ZVal& v, bool m) {
             return m ? t.insert(std::string_view("k"), std::move(v))
                      : t.insert(std::string_view("k"), std::as_const(v));
         }},
        {"insert(int)", [](ZendArray& t, ZendString const&, ZVal& v,
                           bool m) { return m ? t.insert(7, std::move(v)) : t.insert(7, std::as_const(v)); }},
        {"add(PhpKey)",
         [](ZendArray& t, ZendString const& k, ZVal& v, bool m) {
             return m ? t.add(ZendArray::PhpKey(k), std::move(v)) : t.add(ZendArray::PhpKey(k), std::as_const(v));
         }},
        {"insert(BorrowedString)",
         [](ZendArray& t, ZendString const& k, ZVal& v, bool m) {
             return m ? t.insert(BorrowedString(k.get()), std::move(v))
                      : t.insert(BorrowedString(k.get()), std::as_const(v));
         }},
        {"insert(size_t)",
         [](ZendArray& t, ZendString const&, ZVal& v, bool m) {
             return m ? t.insert(size_t{3}, std::move(v)) : t.insert(size_t{3}, std::as_const(v));
         }},
        {"insert(PhpKey \"12\")",
         [](ZendArray& t, ZendString const&, ZVal& v, bool m) {
             return m ? t.insert(ZendArray::PhpKey("12"), std::move(v))
                      : t.insert(ZendArray::PhpKey("12"), std::as_const(v));
         }},
    };
    for (Form const& f : forms) {
        for (bool shared : {false, true}) {
            for (bool move : {false, true}) {
                SCOPED_TRACE(std::string(f.name) + (shared ? ", shared table" : ", table held once") +
                             (move ? ", moved" : ", kept"));
                ZendArray table(0);
                std::optional<ZendArray> other;
                if (shared) {
                    other.emplace(table);
                }
                zend_string* s = zend_string_init("value", 5, false);
                zval raw;
                ZVAL_STR(&raw, s);
                ZVal value = ZVal::take(raw);  // the string's one reference
                EXPECT_EQ(GC_REFCOUNT(s), 1u);
                bool const stored = f.store(table, key, value, move);
                EXPECT_EQ(stored, !shared);
                EXPECT_EQ(table.size(), shared ? 0u : 1u);
                if (move) {
                    EXPECT_TRUE(value.isUndef());  // consumed, stored or not
                    if (shared) {
                        EXPECT_TRUE(engine::wasEfreed(s));  // refused: released, the last reference
                    } else {
                        EXPECT_EQ(GC_REFCOUNT(s), 1u);  // the table's
                    }
                } else {
                    ASSERT_TRUE(value.isString());  // the caller keeps its value
                    EXPECT_EQ(value.get()->value.str, s);
                    EXPECT_EQ(GC_REFCOUNT(s), shared ? 1u : 2u);
                }
            }
        }
    }
}
