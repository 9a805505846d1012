// ArrayIterationTest.cpp - slot positions of ZendArray handles and the walks over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <zhandles/zhandles.h>

#include "Engine.h"
#include "EngineWalk.h"

namespace {

// A hash table steps by 32-byte Buckets and a packed table by 16-byte zvals, so four used slots
// span 128 or 64 bytes. The address checks below rest on these two sizes.
static_assert(sizeof(Bucket) == 32 && sizeof(zval) == 16, "the slot strides the positions use");

using Iterator = ZendArray::Iterator;
using RIterator = ZendArray::RIterator;

using engine::engineForward;
using engine::engineReverse;
using engine::Seen;

// Copies the entry's pointers and takes no reference, so a recorded walk stays meaningful only
// while the table is neither edited nor released.
Seen seen(ZendArray::Entry const& e) { return {e.val, e.key, e.index}; }

// The keys in visiting order: 'text' for string keys, digits for integers.
std::string keysOf(std::vector<Seen> const& walk) {
    // The quotes keep a string key apart from an integer with the same digits: "a" followed by 5
    // gives 'a' 5. String keys are read by length, so a NUL inside one does not cut it short.
    std::string out;
    for (Seen const& s : walk) {
        out += out.empty() ? "" : " ";
        out += s.key ? "'" + std::string(ZSTR_VAL(s.key), ZSTR_LEN(s.key)) + "'" : std::to_string(s.index);
    }
    return out;
}

// Positions are compared as integers because a reverse walk ends one stride before the first slot,
// where pointer arithmetic on the slot array would not be defined.
std::uintptr_t address(void const* p) { return reinterpret_cast<std::uintptr_t>(p); }

// zend_hash_del trims holes off the end of the used range, so holes that stay
// there are made by emptying slots in place. Integer keys only: no key string
// is left behind in an emptied slot.
void emptyInPlace(ZendArray& a, zend_ulong index) {
    // The index must be present, since the lookup result is used unchecked. The slot's value is
    // released first and the slot marked undefined after. nNumUsed is left alone, which keeps the
    // hole inside the range a walk has to cross.
    HashTable* t = a.get();
    zval* slot = zend_hash_index_find(t, index);
    zval_ptr_dtor(slot);
    ZVAL_UNDEF(slot);
    // The element count is lowered by hand to match what zend_hash_del would leave, because the
    // walks are later checked against a.size().
    --t->nNumOfElements;
}

// On a fresh table this gives the keys 0 to n - 1 in a packed layout, with each value equal to its
// key.
void appendLongs(ZendArray& a, int n) {
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(a.add(ZVal(i)));
    }
}

void addTextKeys(ZendArray& a, char const* const* keys, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(a.add(keys[i], ZVal(static_cast<long>(i))));
    }
}

// The tables the walks go over; `keys` is null where there are too many to spell.
struct Shape {
    char const* name;
    void (*build)(ZendArray&);
    // Both this and `used` are asserted before the walks or position checks run, so a shape the
    // engine lays out differently fails there and does not quietly test another layout.
    bool packed;
    uint32_t used;  // nNumUsed once built
    char const* keys;
};

Shape const shapes[] = {
    {"fresh empty table", [](ZendArray&) {}, false, 0, ""},
    {"engine's empty array", [](ZendArray& a) { a = const_cast<zend_array*>(&zend_empty_array); }, false, 0, ""},
    {"hash table",
     [](ZendArray& a) {
         char const* keys[] = {"a", "b", "c"};
         addTextKeys(a, keys, 3);
     },
     false, 3, "'a' 'b' 'c'"},
    {"mixed keys",
     [](ZendArray& a) {
         EXPECT_TRUE(a.add("a", ZVal(1)));
         EXPECT_TRUE(a.add(5, ZVal(2)));
         EXPECT_TRUE(a.add(ZendString("b"), ZVal(3)));
         EXPECT_TRUE(a.add(ZVal(4)));
     },
     false, 4, "'a' 5 'b' 6"},
    {"packed table", [](ZendArray& a) { appendLongs(a, 4); }, true, 4, "0 1 2 3"},
    {"hash table, holes inside",
     [](ZendArray& a) {
         char const* keys[] = {"a", "b", "c", "d", "e"};
         addTextKeys(a, keys, 5);
         EXPECT_TRUE(a.remove("b"));
         EXPECT_TRUE(a.remove("d"));
     },
     false, 5, "'a' 'c' 'e'"},
    {"hash table, holes at both ends",
     [](ZendArray& a) {
         char const* keys[] = {"a", "b", "c", "d", "e", "f"};
         addTextKeys(a, keys, 6);
         EXPECT_TRUE(a.remove("a"));
         EXPECT_TRUE(a.remove("b"));
         EXPECT_TRUE(a.remove("f"));
         EXPECT_TRUE(a.remove("e"));
     },
     false, 4, "'c' 'd'"},
    {"hash table, integer keys, holes at both ends emptied in place",
     [](ZendArray& a) {
         for (zend_ulong k : {100, 200, 300, 400, 500}) {
             EXPECT_TRUE(a.add(k, ZVal(1)));
         }
         emptyInPlace(a, 100);
         emptyInPlace(a, 400);
         emptyInPlace(a, 500);
     },
     false, 5, "200 300"},
    {"packed table, holes at both ends",
     [](ZendArray& a) {
         appendLongs(a, 6);
         EXPECT_TRUE(a.remove(0));
         EXPECT_TRUE(a.remove(2));
         EXPECT_TRUE(a.remove(5));
     },
     true, 5, "1 3 4"},
    {"packed table, holes at both ends emptied in place",
     [](ZendArray& a) {
         appendLongs(a, 6);
         EXPECT_TRUE(a.remove(0));
         emptyInPlace(a, 4);
         emptyInPlace(a, 5);
     },
     true, 6, "1 2 3"},
    {"packed table, all holes",
     [](ZendArray& a) {
         appendLongs(a, 4);
         for (zend_ulong i = 0; i < 4; ++i) {
             emptyInPlace(a, i);
         }
     },
     true, 4, ""},
    {"hash table, all holes",
     [](ZendArray& a) {
         for (zend_ulong k : {100, 200, 300}) {
             EXPECT_TRUE(a.add(k, ZVal(1)));
         }
         for (zend_ulong k : {200, 300, 100}) {
             emptyInPlace(a, k);
         }
     },
     false, 3, ""},
    {"packed table, all removed",
     [](ZendArray& a) {
         appendLongs(a, 3);
         EXPECT_TRUE(a.remove(1));
         EXPECT_TRUE(a.remove(0));
         EXPECT_TRUE(a.remove(2));
     },
     true, 0, ""},
    {"hash table, references and a hole",
     [](ZendArray& a) {
         EXPECT_TRUE(a.add("r", ZVal::newRef(ZVal(1))));
         EXPECT_TRUE(a.add(3, ZVal(2)));
         EXPECT_TRUE(a.add("s", ZVal::newRef(ZVal(ZendString("text")))));
         EXPECT_TRUE(a.remove(3));
         EXPECT_TRUE(a.add(4, ZVal(5)));
     },
     false, 4, "'r' 's' 4"},
    {"packed table, references and a hole",
     [](ZendArray& a) {
         EXPECT_TRUE(a.add(ZVal::newRef(ZVal(0))));
         EXPECT_TRUE(a.add(ZVal(1)));
         EXPECT_TRUE(a.add(ZVal::newRef(ZVal(ZendString("two")))));
         EXPECT_TRUE(a.remove(1));
         EXPECT_TRUE(a.add(ZVal(3)));
     },
     true, 4, "0 2 3"},
    {"packed table turned into a hash",
     [](ZendArray& a) {
         appendLongs(a, 3);
         EXPECT_TRUE(a.add("s", ZVal(9)));
     },
     false, 4, "0 1 2 's'"},
    {"packed table, grown", [](ZendArray& a) { appendLongs(a, 1000); }, true, 1000, nullptr},
    {"hash table, grown, every third removed",
     [](ZendArray& a) {
         for (int i = 0; i < 1000; ++i) {
             EXPECT_TRUE(a.add(std::string_view("key" + std::to_string(i)), ZVal(i)));
         }
         for (int i = 1; i < 1000; i += 3) {
             EXPECT_TRUE(a.remove(std::string_view("key" + std::to_string(i))));
         }
     },
     false, 1000, nullptr},
};

}  // namespace

TEST(ArrayIteration, NullHandleGivesNullPositions) {
    ZendArray none;
    Iterator b = none.begin();
    Iterator e = none.end();
    RIterator rb = none.rbegin();
    RIterator re = none.rend();
    for (Iterator const* it : {&b, &e}) {
        EXPECT_EQ(it->table, nullptr);
        EXPECT_EQ(it->current, nullptr);
        EXPECT_EQ(it->limit, nullptr);
    }
    for (RIterator const* it : {&rb, &re}) {
        EXPECT_EQ(it->table, nullptr);
        EXPECT_EQ(it->current, nullptr);
        EXPECT_EQ(it->limit, nullptr);
    }
    EXPECT_TRUE(b == e);
    EXPECT_FALSE(b != e);
    EXPECT_TRUE(rb == re);
    EXPECT_TRUE(b == Iterator());
    EXPECT_TRUE(rb == RIterator());
    int visited = 0;
    for (ZendArray::Entry e : none) {
        (void)e;
        ++visited;
    }
    EXPECT_EQ(visited, 0);
    none.forEach([&](ZendArray::Entry) { ++visited; });
    none.forEachReverse([&](ZendArray::Entry) { ++visited; });
    none.forEach([&](ZendArray::Entry) {
        ++visited;
        return false;
    });
    EXPECT_EQ(visited, 0);
}

// Positions are slot addresses: Buckets in a hash table, bare zvals in a
// packed one; making them reads no slot and counts nothing.
TEST(ArrayIteration, PositionsSpanTheUsedSlots) {
    for (Shape const& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ZendArray a(size_t{0});
        shape.build(a);
        HashTable* t = a.get();
        ASSERT_EQ(HT_IS_PACKED(t), shape.packed);
        ASSERT_EQ(t->nNumUsed, shape.used);
        // The expected addresses come from the engine's own fields: four used packed slots put
        // `past` 64 bytes after `first`.
        std::uintptr_t const stride = shape.packed ? sizeof(zval) : sizeof(Bucket);
        std::uintptr_t const first = address(t->arData);
        std::uintptr_t const past = first + shape.used * stride;
        // The reference count and the number of live blocks are taken before any position is made
        // and compared at the end, which shows that positions neither hold the table nor allocate.
        uint32_t const count = GC_REFCOUNT(t);
        size_t const blocks = engine::liveBlocks();

        Iterator b = a.begin();
        Iterator e = a.end();
        RIterator rb = a.rbegin();
        RIterator re = a.rend();
        EXPECT_EQ(b.table, t);
        EXPECT_EQ(e.table, t);
        EXPECT_EQ(rb.table, t);
        EXPECT_EQ(re.table, t);
        EXPECT_EQ(address(b.current), first);
        EXPECT_EQ(address(b.limit), past);
        EXPECT_EQ(address(e.current), past);
        EXPECT_EQ(address(e.limit), past);
        // A reverse walk starts on the last used slot and ends one stride before slot 0. With no
        // used slots both come to `first - stride`, so rbegin and rend coincide.
        EXPECT_EQ(address(rb.current), past - stride);
        EXPECT_EQ(address(rb.limit), first - stride);
        EXPECT_EQ(address(re.current), first - stride);
        EXPECT_EQ(address(re.limit), first - stride);
        // The check for zero keeps `shape.used - 1` from wrapping around, as `used` is unsigned.
        if (shape.packed && shape.used > 0) {
            EXPECT_EQ(address(rb.current), address(&t->arPacked[shape.used - 1]));
        }

        // The two-argument constructors place the same positions and limits.
        Iterator made(t, b.current);
        EXPECT_EQ(made.limit, b.limit);
        RIterator rmade(t, rb.current);
        EXPECT_EQ(rmade.limit, rb.limit);

        EXPECT_EQ(GC_REFCOUNT(t), count);
        EXPECT_EQ(engine::liveBlocks(), blocks);
    }
}

// begin() stands on slot 0 even when it is a hole; reading goes on to the
// first live slot.
TEST(ArrayIteration, DeletedFirstSlot) {
    struct Case {
        char const* name;
        void (*build)(ZendArray&);
        std::uintptr_t stride;
    } const cases[] = {
        {"hash table",
         [](ZendArray& a) {
             EXPECT_TRUE(a.add("a", ZVal(0)));
             EXPECT_TRUE(a.add("b", ZVal(1)));
             EXPECT_TRUE(a.add("c", ZVal(2)));
             EXPECT_TRUE(a.remove("a"));
         },
         sizeof(Bucket)},
        {"packed table",
         [](ZendArray& a) {
             appendLongs(a, 3);
             EXPECT_TRUE(a.remove(0));
         },
         sizeof(zval)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZendArray a(size_t{0});
        c.build(a);
        HashTable* t = a.get();
        Iterator b = a.begin();
        EXPECT_EQ(b.current, t->arData);
        // The cast works for both layouts: a packed slot is a zval, and a Bucket has its zval as
        // its first member.
        EXPECT_EQ(Z_TYPE_P(reinterpret_cast<zval*>(b.current)), IS_UNDEF);
        // The distance in bytes counts the hole as well: three slots, so 96 bytes for the hash
        // table and 48 for the packed one.
        EXPECT_EQ(address(a.end().current) - address(b.current), 3 * c.stride);

        Bucket* second = zhandles::detail::slotAt(t, 1);
        EXPECT_EQ((*b).val, reinterpret_cast<zval*>(second));
        EXPECT_EQ((*b).value().asLong(), 1);
        // Equality looks at the live slot reached, so a position on the hole in slot 0 equals one
        // on slot 1 but not one on slot 2.
        EXPECT_TRUE(b == Iterator(t, second));
        EXPECT_FALSE(b == Iterator(t, zhandles::detail::slotAt(t, 2)));
        // Stepping counts live elements, so the distance is 2 although the positions lie three
        // slots apart.
        EXPECT_EQ(std::distance(a.begin(), a.end()), 2);
    }
}

// Every walk visits the live slots the engine's own foreach visits, in the
// same order, with the same keys; the reverse walks mirror them.
TEST(ArrayIteration, WalksVisitEveryLiveElementOnceInOrder) {
    for (Shape const& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ZendArray a(size_t{0});
        shape.build(a);
        HashTable* t = a.get();
        ASSERT_EQ(HT_IS_PACKED(t), shape.packed);
        std::vector<Seen> const expected = engineForward(t);
        // Checks the witness itself against the element count before the walks are compared with
        // it.
        ASSERT_EQ(expected.size(), a.size());
        if (shape.keys != nullptr) {
            EXPECT_EQ(keysOf(expected), shape.keys);
        }

        std::vector<Seen> forward;
        for (ZendArray::Entry e : a) {
            forward.push_back(seen(e));
        }
        EXPECT_EQ(forward, expected);

        std::vector<Seen> reverse;
        for (RIterator it = a.rbegin(); it != a.rend(); ++it) {
            reverse.push_back(seen(*it));
        }
        EXPECT_EQ(reverse, engineReverse(t));
        EXPECT_TRUE(std::equal(reverse.begin(), reverse.end(), expected.rbegin(), expected.rend()));

        // Stepping back from the far end of either walk visits the same slots.
        std::vector<Seen> backFromEnd;
        // The step comes before the read because end() stands past the last slot. The loop also
        // ends when slot 0 is a hole, since reaching the first live slot already equals begin();
        // with holes only, the body never runs.
        for (Iterator it = a.end(); it != a.begin();) {
            --it;
            backFromEnd.push_back(seen(*it));
        }
        EXPECT_EQ(backFromEnd, reverse);
        std::vector<Seen> backFromRend;
        // The mirror of the loop above: rend() stands before slot 0, so stepping back moves
        // towards higher slots and gives the forward order.
        for (RIterator it = a.rend(); it != a.rbegin();) {
            --it;
            backFromRend.push_back(seen(*it));
        }
        EXPECT_EQ(backFromRend, forward);

        // The call forms visit exactly what the engine's foreach and its reverse visit.
        std::vector<Seen> visited;
        a.forEach([&](ZendArray::Entry e) { visited.push_back(seen(e)); });
        EXPECT_EQ(visited, expected);
        visited.clear();
        a.forEachReverse([&](ZendArray::Entry e) { visited.push_back(seen(e)); });
        EXPECT_EQ(visited, engineReverse(t));

        EXPECT_EQ(static_cast<size_t>(std::distance(a.begin(), a.end())), a.size());
        EXPECT_EQ(static_cast<size_t>(std::distance(a.rbegin(), a.rend())), a.size());
        if (expected.empty()) {
            EXPECT_TRUE(a.begin() == a.end());
            EXPECT_TRUE(a.rbegin() == a.rend());
        }
    }
}

// A visitor that returns false ends the walk at the entry it visits, as a
// break ends the engine's foreach: over every shape (holes, references,
// packed and hash), stopping at each place in turn and never, forwards and
// backwards, the walk visits exactly the engine's first entries up to the
// stop; the borrowed walk stops at the same entry. Stopping counts nothing
// and allocates nothing. A visitor that returns something else than bool
// goes on whatever it returns.
TEST(ArrayIteration, AVisitorThatReturnsFalseEndsTheWalkThere) {
    for (Shape const& shape : shapes) {
        ZendArray a(size_t{0});
        shape.build(a);
        HashTable* t = a.get();
        for (bool reverse : {false, true}) {
            std::vector<Seen> const expected = reverse ? engineReverse(t) : engineForward(t);
            auto counts = [&] {
                std::vector<uint32_t> out{GC_REFCOUNT(t)};
                for (Seen const& s : expected) {
                    out.push_back(Z_REFCOUNTED_P(s.val) ? Z_REFCOUNT_P(s.val) : 0);
                }
                return out;
            };
            std::vector<uint32_t> const before = counts();
            size_t const blocks = engine::liveBlocks();
            for (size_t stop = 0; stop <= expected.size(); ++stop) {  // stop == size(): never
                SCOPED_TRACE(std::string(shape.name) + (reverse ? ", reverse" : "") + ", stop at " +
                             std::to_string(stop));
                std::vector<Seen> const upToStop(expected.begin(),
                                                 expected.begin() + std::min(stop + 1, expected.size()));

                std::vector<Seen> visited;
                auto visit = [&](ZendArray::Entry e) {
                    visited.push_back(seen(e));
                    return visited.size() != stop + 1;
                };
                if (reverse) {
                    a.forEachReverse(visit);
                } else {
                    a.forEach(visit);
                }
                EXPECT_EQ(visited, upToStop);

                std::vector<Seen> borrowed;
                auto visitBorrowed = [&](BorrowedArray::Entry e) {
                    borrowed.push_back({e.slot(), e.key().get(), e.index()});
                    return borrowed.size() != stop + 1;
                };
                BorrowedArray const view = a.borrow();
                if (reverse) {
                    view.forEachReverse(visitBorrowed);
                } else {
                    view.forEach(visitBorrowed);
                }
                EXPECT_EQ(borrowed, upToStop);
            }
            EXPECT_EQ(counts(), before);
            EXPECT_EQ(engine::liveBlocks(), blocks);
        }
        // Only a bool stops: a visitor that returns something else (a count
        // that is 0 at the first entry, here) walks to the end.
        size_t visits = 0;
        a.forEach([&](ZendArray::Entry) { return static_cast<int>(visits++); });
        a.forEachReverse([&](ZendArray::Entry) { return static_cast<int>(visits++); });
        EXPECT_EQ(visits, 2 * a.size());
    }
}

// Entries borrow the slot: its value pointer, the very key string, the
// integer key; value() shares the element.
TEST(ArrayIteration, EntriesBorrowTheSlot) {
    ZendString key("s");
    ZendString text("text");
    ZendArray hash(size_t{0});
    EXPECT_TRUE(hash.add(key, ZVal(text)));
    EXPECT_TRUE(hash.add(9, ZVal(2)));
    ASSERT_FALSE(HT_IS_PACKED(hash.get()));

    Iterator it = hash.begin();
    ZendArray::Entry e = *it;
    EXPECT_EQ(e.val, &hash.get()->arData[0].val);
    EXPECT_TRUE(e.hasStringKey());
    EXPECT_EQ(e.key, key.get());
    // For a string key, `index` holds the key's hash, so a caller has to ask hasStringKey() before
    // taking it as an integer key.
    EXPECT_EQ(e.index, ZSTR_H(key.get()));
    EXPECT_EQ(text.refCount(), 2u);
    {
        ZVal shared = e.value();
        EXPECT_EQ(Z_STR_P(shared.get()), text.get());
        // The three references are the `text` handle, the stored element and `shared`; the last
        // one goes at the end of the block.
        EXPECT_EQ(text.refCount(), 3u);
    }
    EXPECT_EQ(text.refCount(), 2u);
    EXPECT_EQ(key.refCount(), 2u);

    e = *++it;
    EXPECT_EQ(e.val, &hash.get()->arData[1].val);
    EXPECT_FALSE(e.hasStringKey());
    EXPECT_EQ(e.index, 9u);
    EXPECT_EQ(e.value().asLong(), 2);

    ZendArray packed(size_t{0});
    appendLongs(packed, 3);
    EXPECT_TRUE(packed.insert(1, ZVal(text)));
    // Makes slot 0 a hole, so that begin() has to move on to slot 1 and its key has to come from
    // the slot's position.
    EXPECT_TRUE(packed.remove(0));
    ASSERT_TRUE(HT_IS_PACKED(packed.get()));
    e = *packed.begin();
    EXPECT_EQ(e.val, &packed.get()->arPacked[1]);
    EXPECT_EQ(e.key, nullptr);
    EXPECT_EQ(e.index, 1u);
    EXPECT_EQ(Z_STR_P(e.value().get()), text.get());
    // Now the handle and one element in each table hold the string. The temporary from value() on
    // the line before has already been released.
    EXPECT_EQ(text.refCount(), 3u);
    e = *packed.rbegin();
    EXPECT_EQ(e.val, &packed.get()->arPacked[2]);
    EXPECT_EQ(e.index, 2u);
}

// ++ and -- step over holes; the postfix forms hand back the old position;
// equality is by the live slot reached, whatever handle made the position.
TEST(ArrayIteration, StepsAndComparisons) {
    ZendArray a(size_t{0});
    appendLongs(a, 7);
    EXPECT_TRUE(a.remove(1));
    EXPECT_TRUE(a.remove(2));
    emptyInPlace(a, 5);
    emptyInPlace(a, 6);
    // The copy shares the table and is made after the edits, because edits through a handle are
    // refused while a second one holds the table.
    ZendArray other = a;  // live: 0 3 4

    Iterator it = a.begin();
    EXPECT_TRUE(it == other.begin());
    Iterator old = it++;
    EXPECT_EQ((*old).index, 0u);
    EXPECT_EQ((*it).index, 3u);
    EXPECT_TRUE(old != it);
    ++it;
    EXPECT_EQ((*it).index, 4u);
    // From slot 4 only the holes 5 and 6 follow, so the step runs through to the limit, and the
    // position then equals end().
    ++it;
    EXPECT_TRUE(it == a.end());
    EXPECT_TRUE(it == other.end());
    EXPECT_EQ(it.current, it.limit);
    // Stepping back from the end has to cross slots 6 and 5 to land on 4, while `old` keeps the
    // end position.
    old = it--;
    EXPECT_TRUE(old == a.end());
    EXPECT_EQ((*it).index, 4u);  // past the two trailing holes
    --it;
    EXPECT_EQ((*it).index, 3u);
    --it;
    EXPECT_EQ((*it).index, 0u);
    EXPECT_TRUE(it == a.begin());

    RIterator r = a.rbegin();
    EXPECT_EQ(r.current, zhandles::detail::slotAt(a.get(), 6));  // stands on the hole
    EXPECT_EQ((*r).index, 4u);
    EXPECT_TRUE(r == RIterator(a.get(), zhandles::detail::slotAt(a.get(), 4)));
    // The position stands on the hole in slot 6 but reads as slot 4. The step therefore has to
    // leave slot 4 and reach 3; moving only to the next live slot would yield 4 twice.
    RIterator rold = r++;
    EXPECT_EQ((*rold).index, 4u);
    EXPECT_EQ((*r).index, 3u);
    ++r;
    EXPECT_EQ((*r).index, 0u);
    ++r;
    EXPECT_TRUE(r == other.rend());
    --r;
    EXPECT_EQ((*r).index, 0u);
    rold = r--;
    EXPECT_EQ((*rold).index, 0u);
    EXPECT_EQ((*r).index, 3u);
    EXPECT_EQ(std::next(a.begin(), 2) == std::prev(a.end()), true);
}

// A position reads the nearest live slot from where it stands, so once the
// slot it stands on is removed it reads the next element, and a step goes
// past that one: why a range-for must not remove the entry it visits, where
// a forEach visitor may (RemovalDuringWalkTest).
TEST(ArrayIteration, APositionOnARemovedSlotReadsTheNextElement) {
    for (bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "packed" : "hash");
        ZendArray a(size_t{0});
        for (zend_long n = 0; n < 4; ++n) {
            EXPECT_TRUE(packed ? a.add(ZVal(n)) : a.add(static_cast<zend_ulong>(n * 10), ZVal(n)));
        }
        ASSERT_EQ(HT_IS_PACKED(a.get()), packed);
        Iterator it = std::next(a.begin());
        Bucket* const stood = it.current;
        EXPECT_EQ(Z_LVAL_P((*it).val), 1);
        EXPECT_TRUE(a.remove(*it));
        EXPECT_EQ(it.current, stood);
        EXPECT_EQ(Z_LVAL_P((*it).val), 2);
        ++it;
        EXPECT_EQ(Z_LVAL_P((*it).val), 3);
    }
}

// A walk stops at the limit without reading it: with every slot of the data
// block in use, the slot past the last one lies outside the block, which the
// sanitizer build watches. The engine takes a table's first block of the
// smallest size from a fixed size bin, larger than its slots; tables sized by
// hint get a block of exactly their slots.
TEST(ArrayIteration, WalkNeverReadsPastTheUsedSlots) {
    struct Case {
        char const* name;
        void (*build)(ZendArray&);
        bool packed;
        size_t live;
    } const cases[] = {
        {"packed table, full", [](ZendArray& a) { appendLongs(a, 16); }, true, 16},
        {"packed table, full, trailing holes",
         [](ZendArray& a) {
             appendLongs(a, 16);
             // With the last two slots emptied in place, a walk skipping holes after slot 13 must
             // test the limit before it reads, or it would touch slot 16.
             emptyInPlace(a, 14);
             emptyInPlace(a, 15);
         },
         true, 14},
        {"packed table, full, all holes",
         [](ZendArray& a) {
             appendLongs(a, 16);
             for (zend_ulong i = 0; i < 16; ++i) {
                 emptyInPlace(a, i);
             }
         },
         true, 0},
        {"hash table, full",
         [](ZendArray& a) {
             for (int i = 0; i < 16; ++i) {
                 EXPECT_TRUE(a.add(std::string_view("k" + std::to_string(i)), ZVal(i)));
             }
         },
         false, 16},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZendArray a(size_t{16});
        c.build(a);
        HashTable* t = a.get();
        ASSERT_EQ(HT_IS_PACKED(t), c.packed);
        // Together with the check on the block's end below, this makes the test meaningful: with a
        // spare slot or padding after the last one, an overrun would stay inside the block and go
        // unnoticed.
        ASSERT_EQ(t->nNumUsed, t->nTableSize);
        char* block = HT_GET_DATA_ADDR(t);
        size_t const stride = c.packed ? sizeof(zval) : sizeof(Bucket);
        ASSERT_EQ(reinterpret_cast<char*>(t->arData) + t->nNumUsed * stride, block + engine::requestedSize(block));

        size_t visited = 0;
        for (ZendArray::Entry e : a) {
            EXPECT_NE(Z_TYPE_P(e.val), IS_UNDEF);
            ++visited;
        }
        EXPECT_EQ(visited, c.live);
        size_t reversed = 0;
        for (RIterator it = a.rbegin(); it != a.rend(); ++it) {
            EXPECT_NE(Z_TYPE_P((*it).val), IS_UNDEF);
            ++reversed;
        }
        EXPECT_EQ(reversed, c.live);
        size_t called = 0;
        // One lambda serves both directions and its counter is not reset between them, hence the
        // expected count of twice the live elements.
        auto count = [&](ZendArray::Entry e) {
            EXPECT_NE(Z_TYPE_P(e.val), IS_UNDEF);
            ++called;
        };
        a.forEach(count);
        a.forEachReverse(count);
        EXPECT_EQ(called, 2 * c.live);
        Iterator e = a.end();
        EXPECT_TRUE(e == a.end());
        EXPECT_EQ(e == a.begin(), c.live == 0);
        // In these cases the live slots sit at the front, so the last is slot live - 1: slot 13
        // when 14 are live. With no live slot there is nothing to step back to.
        if (c.live > 0) {
            zval* last = reinterpret_cast<zval*>(zhandles::detail::slotAt(t, static_cast<std::ptrdiff_t>(c.live) - 1));
            EXPECT_EQ((*--e).val, last);
        }
    }
}
