// RemovalDuringWalkTest.cpp - removing during a walk (remove(Entry), removeIf) as the engine's walks remove.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zend_API.h>
#include <zhandles/zhandles.h>

#include "Engine.h"
#include "EngineWalk.h"

using namespace std::literals;

// The visitor of forEach may remove the entry it visits, as zend_hash_del
// may inside ZEND_HASH_FOREACH: the same table filtered both ways ends the
// same, slot for slot, in packed and hash tables, forwards and backwards,
// the last slots included (where the engine lowers nNumUsed). A visitor that
// stops the walk (false, a break in the engine's loop) after removing the
// entry, or after keeping it, leaves what follows as it was.
TEST(RemovalDuringWalk, ForEachMayRemoveTheVisitedEntryAsTheEngineDoes) {
    struct Case {
        char const* name;
        bool packed;
        bool reverse;
        bool (*drop)(zend_long);
        zend_long stopAt;  // the value whose visit stops the walk; -1: none
    } const cases[] = {
        {"packed, odd", true, false, [](zend_long n) { return n % 2 != 0; }, -1},
        {"packed, all", true, false, [](zend_long) { return true; }, -1},
        {"packed, tail", true, false, [](zend_long n) { return n >= 6; }, -1},
        {"hash, odd", false, false, [](zend_long n) { return n % 2 != 0; }, -1},
        {"hash, tail", false, false, [](zend_long n) { return n >= 6; }, -1},
        {"hash, reverse, head", false, true, [](zend_long n) { return n < 3; }, -1},
        {"packed, reverse, odd", true, true, [](zend_long n) { return n % 2 != 0; }, -1},
        {"packed, odd, stop at a removed 5", true, false, [](zend_long n) { return n % 2 != 0; }, 5},
        {"packed, all, stop at the last", true, false, [](zend_long) { return true; }, 8},
        {"hash, odd, stop at a kept 4", false, false, [](zend_long n) { return n % 2 != 0; }, 4},
        {"hash, tail, stop at a removed 7", false, false, [](zend_long n) { return n >= 6; }, 7},
        {"hash, reverse, odd, stop at a removed 3", false, true, [](zend_long n) { return n % 2 != 0; }, 3},
        {"packed, reverse, head, stop at a kept 0", true, true, [](zend_long n) { return n > 0; }, 0},
    };
    auto build = [](bool packed) {
        zend_array* t = zend_new_array(0);
        for (zend_long n = 0; n < 9; ++n) {
            zval v;
            ZVAL_STR(&v, zend_long_to_str(n));  // counted: a removal frees it
            if (packed) {
                zend_hash_next_index_insert(t, &v);
            } else {
                zend_hash_index_add(t, static_cast<zend_ulong>(n * 10), &v);
            }
        }
        return t;
    };
    auto number = [](zval const* v) { return ZEND_STRTOL(Z_STRVAL_P(v), nullptr, 10); };
    for (Case const& c : cases) {
        zend_array* witness = build(c.packed);
        zend_array* filtered = build(c.packed);
        ASSERT_EQ(HT_IS_PACKED(witness), c.packed) << c.name;
        if (c.reverse) {
            zval* val;
            ZEND_HASH_REVERSE_FOREACH_VAL(witness, val) {
                zend_long const n = number(val);
                if (c.drop(n)) {
                    if (c.packed) {
                        zend_hash_packed_del_val(witness, val);
                    } else {
                        zend_hash_del_bucket(witness, reinterpret_cast<Bucket*>(val));
                    }
                }
                if (n == c.stopAt) {
                    break;
                }
            }
            ZEND_HASH_FOREACH_END();
        } else {
            zval* val;
            ZEND_HASH_FOREACH_VAL(witness, val) {
                zend_long const n = number(val);
                if (c.drop(n)) {
                    if (c.packed) {
                        zend_hash_packed_del_val(witness, val);
                    } else {
                        zend_hash_del_bucket(witness, reinterpret_cast<Bucket*>(val));
                    }
                }
                if (n == c.stopAt) {
                    break;
                }
            }
            ZEND_HASH_FOREACH_END();
        }
        {
            ZendArray t = ZendArray::take(filtered);
            int visits = 0;
            auto visit = [&](ZendArray::Entry e) {
                ++visits;
                zend_long const n = number(e.val);
                if (c.drop(n)) {
                    EXPECT_TRUE(t.remove(e)) << c.name;
                }
                return n != c.stopAt;
            };
            if (c.reverse) {
                t.forEachReverse(visit);
            } else {
                t.forEach(visit);
            }
            // The values are 0 to 8 in storage order.
            int const expected = c.stopAt < 0 ? 9
                                 : c.reverse  ? 9 - static_cast<int>(c.stopAt)
                                              : static_cast<int>(c.stopAt) + 1;
            EXPECT_EQ(visits, expected) << c.name;
            (void)t.detach();
        }
        EXPECT_EQ(filtered->nNumUsed, witness->nNumUsed) << c.name;
        EXPECT_EQ(filtered->nNumOfElements, witness->nNumOfElements) << c.name;
        EXPECT_EQ(filtered->nNextFreeElement, witness->nNextFreeElement) << c.name;
        EXPECT_EQ(filtered->nInternalPointer, witness->nInternalPointer) << c.name;
        zval a, b;
        ZVAL_ARR(&a, filtered);
        ZVAL_ARR(&b, witness);
        EXPECT_TRUE(zend_is_identical(&a, &b)) << c.name;
        zend_array_destroy(witness);
        zend_array_destroy(filtered);
    }
}

TEST(RemovalDuringWalk, RemovingAnEntryIsRefusedWhereEditsAre) {
    zend_array* frozen = zend_new_array(0);
    zval v;
    ZVAL_LONG(&v, 1);
    zend_hash_next_index_insert(frozen, &v);
    GC_ADD_FLAGS(frozen, IS_ARRAY_IMMUTABLE);
    {
        ZendArray t(frozen);
        t.forEach([&](ZendArray::Entry e) { EXPECT_FALSE(t.remove(e)); });
        EXPECT_EQ(zend_hash_num_elements(frozen), 1u);
    }
    GC_DEL_FLAGS(frozen, IS_ARRAY_IMMUTABLE);
    zend_array_destroy(frozen);
}

namespace {
// What a removeIf test is asked about, and what the engine's walk gives the
// witness: the element's slot, key and index, its place among the elements
// and their number.
using engine::Seen;
using Choice = bool (*)(size_t place, size_t count, zval const* val, zend_string const* key);

// Twelve values the fixture holds too, so that a removal shows as a count
// that drops: counted strings, references to counted strings (every fourth)
// and integers (every fifth); put into a table with ZVAL_COPY, after the next
// index (packed) or under the fixture's string keys (every third) and
// scattered indexes, two of them deleted again to leave holes.
struct FilterValues {
    std::vector<zval> values;
    std::vector<zend_string*> keys;  // "k0", "k3", "k6", "k9": the same strings in every table built
    FilterValues() : values(12) {
        for (size_t i = 0; i < values.size(); i += 3) {
            keys.push_back(zend_strpprintf(0, "k%zu", i));
        }
        for (size_t i = 0; i < values.size(); ++i) {
            zval& v = values[i];
            if (i % 5 == 4) {
                ZVAL_LONG(&v, static_cast<zend_long>(i));
                continue;
            }
            ZVAL_STR(&v, zend_strpprintf(0, "value %zu", i));
            if (i % 4 == 3) {
                ZVAL_NEW_REF(&v, &v);
            }
        }
    }
    ~FilterValues() {
        for (zval& v : values) {
            zval_ptr_dtor(&v);
        }
        for (zend_string* key : keys) {
            zend_string_release(key);
        }
    }
    FilterValues(FilterValues const&) = delete;
    FilterValues& operator=(FilterValues const&) = delete;

    zend_array* build(bool packed) {
        zend_array* t = zend_new_array(0);
        for (size_t i = 0; i < values.size(); ++i) {
            Z_TRY_ADDREF(values[i]);
            if (packed) {
                zend_hash_next_index_insert(t, &values[i]);
            } else if (i % 3 == 0) {
                zend_hash_add(t, keys[i / 3], &values[i]);  // the table counts its own reference
            } else {
                zend_hash_index_add(t, i * 7 + 100, &values[i]);
            }
        }
        for (size_t gap : {size_t{1}, size_t{7}}) {  // see hole(): an integer key both ways
            zend_hash_index_del(t, packed ? gap : gap * 7 + 100);
        }
        return t;
    }
    // Whether value `i` was deleted again for a hole.
    static bool hole(size_t i) { return i == 1 || i == 7; }
    bool counted(size_t i) const { return Z_REFCOUNTED(values[i]); }
    // Its count: the fixture's reference and the tables'.
    uint32_t count(size_t i) const { return Z_REFCOUNT(values[i]); }
};

}  // namespace

// removeIf removes what the engine's own deletion inside ZEND_HASH_FOREACH
// removes with the same choice (zend_hash_packed_del_val, zend_hash_del_bucket),
// slot for slot, in packed and hash tables with holes, string and integer
// keys and references among the values; the test sees every element once,
// in storage order, with its slot, key and index; a removed value loses the
// table's reference and the others keep theirs.
TEST(RemovalDuringWalk, RemoveIfRemovesWhatTheEnginesDeletionInAWalkRemoves) {
    struct Case {
        char const* name;
        Choice remove;
    } const cases[] = {
        {"every other", [](size_t place, size_t, zval const*, zend_string const*) { return place % 2 == 0; }},
        {"string keys", [](size_t, size_t, zval const*, zend_string const* key) { return key != nullptr; }},
        {"references", [](size_t, size_t, zval const* val, zend_string const*) { return Z_ISREF_P(val); }},
        {"integers", [](size_t, size_t, zval const* val, zend_string const*) { return Z_TYPE_P(val) == IS_LONG; }},
        {"the first", [](size_t place, size_t, zval const*, zend_string const*) { return place == 0; }},
        {"the last two", [](size_t place, size_t n, zval const*, zend_string const*) { return place + 2 >= n; }},
        {"everything", [](size_t, size_t, zval const*, zend_string const*) { return true; }},
        {"nothing", [](size_t, size_t, zval const*, zend_string const*) { return false; }},
    };
    for (bool packed : {true, false}) {
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(packed ? "packed, " : "hash, ") + c.name);
            FilterValues values;
            zend_array* filtered = values.build(packed);
            zend_array* witness = values.build(packed);
            ASSERT_EQ(HT_IS_PACKED(filtered), packed);
            std::vector<Seen> const expected = engine::engineForward(filtered);
            size_t const n = expected.size();
            ASSERT_EQ(n, 10u);
            // Which of the fixture's values go: a table's slot holds one of them.
            auto which = [&](zval const* val) {
                for (size_t i = 0; i < values.values.size(); ++i) {
                    zval const& v = values.values[i];
                    if (Z_TYPE_INFO_P(val) == Z_TYPE_INFO(v) &&
                        (Z_REFCOUNTED(v) ? Z_COUNTED_P(val) == Z_COUNTED(v) : Z_LVAL_P(val) == Z_LVAL(v))) {
                        return i;
                    }
                }
                ADD_FAILURE() << "a value of no fixture";
                return values.values.size();
            };
            std::vector<bool> removed(values.values.size(), false);
            size_t removals = 0;
            for (size_t k = 0; k < n; ++k) {
                if (c.remove(k, n, expected[k].val, expected[k].key)) {
                    removed[which(expected[k].val)] = true;
                    ++removals;
                }
            }
            for (size_t i = 0; i < values.values.size(); ++i) {
                if (values.counted(i) && !FilterValues::hole(i)) {
                    ASSERT_EQ(values.count(i), 3u) << i;  // the fixture's and both tables'
                }
            }

            std::vector<Seen> asked;
            {
                ZendArray t = ZendArray::take(filtered);
                bool const whole = t.removeIf([&](ZendArray::Entry const& e) {
                    size_t const place = asked.size();
                    asked.push_back({e.val, e.key, e.index});
                    return c.remove(place, n, e.val, e.key);
                });
                EXPECT_TRUE(whole);
                (void)t.detach();
            }
            ASSERT_EQ(asked.size(), n);
            for (size_t k = 0; k < n; ++k) {
                EXPECT_EQ(asked[k].val, expected[k].val) << k;
                EXPECT_EQ(asked[k].key, expected[k].key) << k;
                EXPECT_EQ(asked[k].index, expected[k].index) << k;
            }
            EXPECT_EQ(zend_hash_num_elements(filtered), n - removals);
            for (size_t i = 0; i < values.values.size(); ++i) {
                if (values.counted(i) && !FilterValues::hole(i)) {
                    EXPECT_EQ(values.count(i), removed[i] ? 2u : 3u) << i;
                }
            }

            size_t place = 0;
            zval* val;
            zend_string* key;
            zend_ulong h;
            ZEND_HASH_FOREACH_KEY_VAL(witness, h, key, val) {
                (void)h;
                if (c.remove(place++, n, val, key)) {
                    if (packed) {
                        zend_hash_packed_del_val(witness, val);
                    } else {
                        zend_hash_del_bucket(witness, reinterpret_cast<Bucket*>(val));
                    }
                }
            }
            ZEND_HASH_FOREACH_END();
            EXPECT_EQ(HT_IS_PACKED(filtered), HT_IS_PACKED(witness));
            EXPECT_EQ(filtered->nNumUsed, witness->nNumUsed);
            EXPECT_EQ(filtered->nNumOfElements, witness->nNumOfElements);
            EXPECT_EQ(filtered->nNextFreeElement, witness->nNextFreeElement);
            EXPECT_EQ(filtered->nInternalPointer, witness->nInternalPointer);
            std::vector<Seen> const left = engine::engineForward(filtered);
            std::vector<Seen> const kept = engine::engineForward(witness);
            ASSERT_EQ(left.size(), kept.size());
            for (size_t k = 0; k < left.size(); ++k) {  // the same slots, keys and values
                EXPECT_EQ(left[k].val - filtered->arPacked, kept[k].val - witness->arPacked) << k;
                EXPECT_EQ(left[k].key, kept[k].key) << k;
                EXPECT_EQ(left[k].index, kept[k].index) << k;
            }
            zval a, b;
            ZVAL_ARR(&a, filtered);
            ZVAL_ARR(&b, witness);
            EXPECT_TRUE(zend_is_identical(&a, &b));
            for (size_t i = 0; i < values.values.size(); ++i) {
                if (values.counted(i) && !FilterValues::hole(i)) {
                    EXPECT_EQ(values.count(i), removed[i] ? 1u : 3u) << i;
                }
            }
            zend_array_destroy(witness);
            zend_array_destroy(filtered);
            for (size_t i = 0; i < values.values.size(); ++i) {
                if (values.counted(i)) {
                    EXPECT_EQ(values.count(i), 1u) << i;  // the fixture's alone: nothing kept a reference
                }
            }
        }
    }
}

namespace {
// Eight counted strings "0" to "7" that the fixture holds too, in a packed
// table or under keys 10, 20, ... of a hash table, held once.
struct Digits {
    std::vector<zend_string*> strings;
    zend_array* table = zend_new_array(0);
    explicit Digits(bool packed) {
        for (zend_long n = 0; n < 8; ++n) {
            char const digit = static_cast<char>('0' + n);
            zend_string* s = zend_string_init(&digit, 1, false);  // counted: not the engine's one-character string
            strings.push_back(s);
            zval v;
            ZVAL_STR_COPY(&v, s);
            if (packed) {
                zend_hash_next_index_insert(table, &v);
            } else {
                zend_hash_index_add(table, static_cast<zend_ulong>(n * 10), &v);
            }
        }
    }
    ~Digits() {
        for (zend_string* s : strings) {
            zend_string_release(s);
        }
    }
    Digits(Digits const&) = delete;
    Digits& operator=(Digits const&) = delete;

    // The digits the table holds, in storage order, each under its key.
    std::string left() const {
        std::string out;
        zend_ulong h;
        zval* val;
        ZEND_HASH_FOREACH_NUM_KEY_VAL(table, h, val) {
            out += Z_STRVAL_P(val);
            if (!HT_IS_PACKED(table) && h != static_cast<zend_ulong>(Z_STRVAL_P(val)[0] - '0') * 10) {
                out += "(wrong key)";
            }
        }
        ZEND_HASH_FOREACH_END();
        return out;
    }
    static bool odd(ZendArray::Entry const& e) { return (Z_STRVAL_P(e.val)[0] - '0') % 2 != 0; }
};

// removeIf on a handle that holds the table, and on an InPlace writer on a
// variable that holds it (as an extension function filters its argument).
struct Holder {
    char const* name;
    bool inPlace;
};
Holder const kHolders[] = {{"handle", false}, {"InPlace writer", true}};

// Another holder of what `list` holds: the handle's copy, the writer's share().
ZendArray shared(ZendArray const& list) { return list; }
ZendArray shared(ZendArray::InPlace const& list) { return list.share(); }

// Runs removeIf with `test` on `table` held once by the holder; `test` gets
// the holder (a ZendArray or an InPlace writer) and the entry.
template <class Test>
bool removeIfThrough(Holder const& holder, zend_array* table, Test test) {
    if (holder.inPlace) {
        zval variable;
        ZVAL_ARR(&variable, table);  // the variable's reference: the writer borrows it
        ZendArray::InPlace list = ZendArray::separateIn(variable);
        EXPECT_EQ(list.get(), table);
        return list.removeIf([&](ZendArray::Entry const& e) { return test(list, e); });
    }
    ZendArray list = ZendArray::take(table);
    bool const whole = list.removeIf([&](ZendArray::Entry const& e) { return test(list, e); });
    (void)list.detach();
    return whole;
}
}  // namespace

// A test that shares the table during the walk (keeps a handle on it at the
// third match): what went before stays removed, the walk stops at the refused
// removal (nothing goes after, the test is not asked again), the result is
// false, and the shared handle is on the same table, which holds exactly
// what is left and was not written while shared.
TEST(RemovalDuringWalk, RemoveIfRemovesNothingOnceTheTestSharesTheTable) {
    for (bool packed : {true, false}) {
        for (Holder const& holder : kHolders) {
            SCOPED_TRACE(std::string(packed ? "packed, " : "hash, ") + holder.name);
            Digits digits(packed);
            std::optional<ZendArray> kept;
            int matches = 0;
            std::string asked;
            bool const whole = removeIfThrough(holder, digits.table, [&](auto& list, ZendArray::Entry const& e) {
                asked += Z_STRVAL_P(e.val);
                if (!Digits::odd(e)) {
                    return false;
                }
                if (++matches == 3) {
                    kept.emplace(shared(list));
                    EXPECT_EQ(GC_REFCOUNT(digits.table), 2u);
                }
                return true;
            });
            EXPECT_FALSE(whole);
            EXPECT_EQ(asked, "012345");
            ASSERT_TRUE(kept.has_value());
            EXPECT_EQ(kept->get(), digits.table);
            EXPECT_EQ(GC_REFCOUNT(digits.table), 2u);
            EXPECT_EQ(digits.left(), "024567");
            EXPECT_EQ(zend_hash_num_elements(digits.table), 6u);
            for (size_t n = 0; n < 8; ++n) {
                EXPECT_EQ(GC_REFCOUNT(digits.strings[n]), n == 1 || n == 3 ? 1u : 2u) << n;
            }
            // Held once again, the table takes the rest of the filter.
            kept.reset();
            EXPECT_TRUE(
                removeIfThrough(holder, digits.table, [](auto&, ZendArray::Entry const& e) { return Digits::odd(e); }));
            EXPECT_EQ(digits.left(), "0246");
            zend_array_destroy(digits.table);
        }
    }
}
// "Nothing more" holds when the test would give the table back before the
// walk ends, too: once a removal was refused, the walk stops, the result is
// false and the elements after the refused one stay, whatever the test would
// have done later (the caller cannot tell which of the later matches went).
TEST(RemovalDuringWalk, RemoveIfRemovesNothingMoreAfterARefusedRemoval) {
    for (bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "packed" : "hash");
        Digits digits(packed);
        std::optional<ZendArray> kept;
        int matches = 0;
        bool const whole = removeIfThrough(kHolders[0], digits.table, [&](auto& list, ZendArray::Entry const& e) {
            if (!Digits::odd(e)) {
                return false;
            }
            ++matches;
            if (matches == 2) {
                kept.emplace(shared(list));  // "3" is refused
            } else if (matches == 3) {
                kept.reset();  // held once again when "5" is asked about
            }
            return true;
        });
        EXPECT_FALSE(whole);
        EXPECT_EQ(matches, 2);  // stopped at the refused "3"
        kept.reset();
        EXPECT_EQ(GC_REFCOUNT(digits.table), 1u);
        EXPECT_EQ(digits.left(), "0234567");
        zend_array_destroy(digits.table);
    }
}

// A removed value's destructor runs PHP code, which may write the table in
// place through the variable an InPlace writer borrows (held once, so nothing
// refuses it): here it appends until the table grows, which moves its slots
// while removeIf walks the old ones. The walk must not read or write the
// slots the engine freed, and the table must stay sound (its element count
// that of its live slots): the walk stops (false), the object and what was
// removed before it are gone, the rest stays.
// The same in a hash table that is full and has a hole: the destructor's
// one new element makes the engine compact the table where it is (a rehash,
// not a growth), which moves later elements down and leaves stale copies
// past its new end. The walk stops there: no stale slot is asked about or
// deleted (each counted value keeps exactly the references it has), and
// the table stays sound.
TEST(RemovalDuringWalk, RemoveIfStopsWhenADestructorCompactsAHashTable) {
    ASSERT_TRUE(
        engine::run("class ZhAddsOnDestruct { function __destruct() { $GLOBALS['zh_map']['new'] = 'n'; } }"
                    "$GLOBALS['zh_map'] = [];"
                    "foreach (['a', 'b', 'c', 'o', 'd', 'e', 'f', 'g'] as $k) {"
                    "  $GLOBALS['zh_map'][$k] = $k == 'o' ? new ZhAddsOnDestruct : str_repeat($k, 3); }"));
    zval* variable = zend_hash_str_find(&EG(symbol_table), "zh_map", 6);
    ASSERT_NE(variable, nullptr);
    ZVAL_DEREF(variable);
    ASSERT_EQ(Z_TYPE_P(variable), IS_ARRAY);
    zend_array* t = Z_ARR_P(variable);
    ASSERT_FALSE(HT_IS_PACKED(t));
    ASSERT_EQ(t->nTableSize, 8u);
    ASSERT_EQ(t->nNumUsed, 8u);  // full: the destructor's element makes it resize
    // The test's own reference on every string, so that a stale slot deleted
    // would show as a reference too few.
    std::vector<zend_string*> strings;
    zval* val;
    ZEND_HASH_FOREACH_VAL(t, val) {
        if (Z_TYPE_P(val) == IS_STRING) {
            strings.push_back(Z_STR_P(val));
            GC_ADDREF(Z_STR_P(val));
        }
    }
    ZEND_HASH_FOREACH_END();
    std::string asked;
    {
        ZendArray::InPlace list = ZendArray::separateIn(*variable);
        ASSERT_EQ(list.get(), t);
        // Removes "bbb" (a hole), then the object, whose destructor adds
        // "new": the table is compacted, "new" goes in after the rest, and
        // "g" is left a stale copy in the last slot, past the new end.
        EXPECT_FALSE(list.removeIf([&](ZendArray::Entry const& e) {
            asked += e.key != nullptr ? ZSTR_VAL(e.key) : "?";
            return Z_TYPE_P(e.val) == IS_OBJECT || (e.key != nullptr && std::string_view(ZSTR_VAL(e.key)) == "b");
        }));
    }
    t = Z_ARR_P(variable);
    EXPECT_EQ(asked, "abco");  // none after the compaction
    uint32_t live = 0;
    std::string keys;
    ZEND_HASH_FOREACH_STR_KEY_VAL(t, zend_string * key, val) {
        ++live;
        keys += ZSTR_VAL(key);
        keys += ' ';
    }
    ZEND_HASH_FOREACH_END();
    EXPECT_EQ(zend_hash_num_elements(t), live);
    EXPECT_EQ(keys, "a c d e f g new ");
    for (zend_string* s : strings) {
        bool const removed = std::string_view(ZSTR_VAL(s)) == "bbb";
        EXPECT_EQ(GC_REFCOUNT(s), removed ? 1u : 2u) << ZSTR_VAL(s);
        zend_string_release(s);
    }
    zend_hash_str_del(&EG(symbol_table), "zh_map", 6);
}

TEST(RemovalDuringWalk, RemoveIfSurvivesADestructorThatGrowsTheTable) {
    ASSERT_TRUE(
        engine::run("class ZhGrowsOnDestruct { function __destruct() {"
                    "  for ($i = 0; $i < 64; $i++) { $GLOBALS['zh_list'][] = $i; } } }"
                    "$GLOBALS['zh_list'] = [1, new ZhGrowsOnDestruct, 3, 4, 5, 6, 7, 8];"));
    zval* variable = zend_hash_str_find(&EG(symbol_table), "zh_list", 7);
    ASSERT_NE(variable, nullptr);
    ZVAL_DEREF(variable);
    ASSERT_EQ(Z_TYPE_P(variable), IS_ARRAY);
    ASSERT_EQ(Z_ARR_P(variable)->nTableSize, 8u);  // full: the destructor's first append grows it
    {
        ZendArray::InPlace list = ZendArray::separateIn(*variable);
        ASSERT_EQ(list.refCount(), 1u);
        EXPECT_FALSE(list.removeIf([](ZendArray::Entry const& e) {
            return Z_TYPE_P(e.val) == IS_OBJECT || (Z_TYPE_P(e.val) == IS_LONG && Z_LVAL_P(e.val) % 2 != 0);
        }));
    }
    zend_array* t = Z_ARR_P(variable);
    EXPECT_EQ(zend_hash_index_find(t, 0), nullptr);  // removed before the object
    ASSERT_NE(zend_hash_index_find(t, 2), nullptr);  // after it: the walk stopped
    EXPECT_EQ(Z_LVAL_P(zend_hash_index_find(t, 2)), 3);
    EXPECT_EQ(zend_hash_num_elements(t), 6u + 64u);
    uint32_t live = 0;
    bool object = false;
    zval* val;
    ZEND_HASH_FOREACH_VAL(t, val) {
        ++live;
        object = object || Z_TYPE_P(val) == IS_OBJECT;
    }
    ZEND_HASH_FOREACH_END();
    EXPECT_EQ(zend_hash_num_elements(t), live);
    EXPECT_FALSE(object);
    zend_hash_str_del(&EG(symbol_table), "zh_list", 7);
}
