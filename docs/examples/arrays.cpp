// arrays.cpp - the examples of docs/arrays.md: keys, separation, iteration and indirect slots, immutable tables.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <php.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

TEST(Arrays, PlainKeys) {
    // [plain-keys]
    ZendArray table(4);
    bool stored = table.add("7", ZVal(1))  // a string key "7": the engine's plain hash call
                  && table.add(7, ZVal(2));  // the integer key 7, a second element beside it
    // PHP's $a["7"] and $a[7] both reach the integer key; nothing in PHP
    // reaches the string key "7".
    // [plain-keys]
    EXPECT_TRUE(stored);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(zend_symtable_str_find(table.get(), "7", 1), zend_hash_index_find(table.get(), 7));
    EXPECT_EQ(table.at("7").asLong(), 1);
}

TEST(Arrays, PhpKeys) {
    // [php-keys]
    // Keys as a script writes them: "7" and "-3" are integer keys; "07", "-0",
    // " 7" and "" stay strings (the rule the engine's zend_symtable_* apply).
    ZendArray table(8);
    bool stored = table.add(ZendArray::PhpKey("7"), ZVal(1))      // $table["7"]: the integer key 7
                  && table.insert(ZendArray::PhpKey("07"), ZVal(2))  // the string key "07"
                  && table.add(ZendArray::PhpKey(""), ZVal(3));      // $table[""]: the empty string key
    bool found = table.contains(7) && table.at(ZendArray::PhpKey("7")).asLong() == 1;
    bool removed = table.remove(ZendArray::PhpKey("07"));
    // [php-keys]
    EXPECT_TRUE(stored);
    EXPECT_TRUE(found);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(table.contains("07"));
    EXPECT_TRUE(table.contains(ZendArray::PhpKey("")));
    // The plain text form refuses the empty key; the PHP-key form stores it.
    EXPECT_FALSE(table.add("", ZVal(4)));
    EXPECT_EQ(table.size(), 2u);
}

// The witness: the same keys through PHP's rule in the engine's own
// zend_symtable_* calls give the same table, key types and order included.
TEST(Arrays, PhpKeysAsTheEngineReadsThem) {
    std::string_view const keys[] = {"7", "-3", "07", "-0", " 7", "", "9223372036854775807", "9223372036854775808"};
    ZendArray table(8);
    zend_array* witness = zend_new_array(8);
    for (std::string_view key : keys) {
        SCOPED_TRACE(std::string(key));
        ZVal value(static_cast<long long>(key.size()));
        EXPECT_TRUE(table.insert(ZendArray::PhpKey(key), value));
        zend_symtable_str_update(witness, key.data(), key.size(), value.get());
        EXPECT_TRUE(table.contains(ZendArray::PhpKey(key)));
        EXPECT_EQ(table.at(ZendArray::PhpKey(key)).asLong(), static_cast<long long>(key.size()));
    }
    EXPECT_EQ(zend_hash_num_elements(witness), table.size());
    size_t at = 0;
    for (ZendArray::Entry entry : table) {
        Bucket const& other = witness->arData[at++];
        EXPECT_EQ(entry.hasStringKey(), other.key != nullptr);
        if (entry.hasStringKey()) {
            EXPECT_TRUE(zend_string_equals(entry.key, other.key));
        } else {
            EXPECT_EQ(entry.index, other.h);
        }
    }
    EXPECT_TRUE(table.contains(ZEND_LONG_MAX));
    EXPECT_TRUE(table.contains(static_cast<zend_ulong>(-3)));
    EXPECT_TRUE(table.contains("9223372036854775808"));
    for (std::string_view key : keys) {
        EXPECT_TRUE(table.remove(ZendArray::PhpKey(key))) << key;
        EXPECT_EQ(zend_symtable_str_del(witness, key.data(), key.size()), SUCCESS) << key;
    }
    EXPECT_TRUE(table.empty());
    zend_array_release(witness);
}

TEST(Arrays, WriteRule) {
    // [write-rule]
    ZendArray table(4);                        // made here: held once
    bool first = table.add("a", ZVal(1));      // accepted
    ZendArray other = table;                   // a second holder: count 2
    bool second = table.add("b", ZVal(2));     // refused: `other` would see it change
    other.separate();                          // `other` takes a copy; `table` is held once again
    bool third = table.add("b", ZVal(2)) && other.add("c", ZVal(3));  // each edits its own table
    // [write-rule]
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(third);
    EXPECT_NE(table.get(), other.get());
    EXPECT_EQ(table.refCount(), 1u);
    EXPECT_EQ(other.refCount(), 1u);
    EXPECT_TRUE(table.contains("b") && !table.contains("c"));
    EXPECT_TRUE(other.contains("c") && !other.contains("b"));
    // The witness: the engine's own rule, HT_ASSERT_RC1, asks for the count the
    // refused edit saw as the one above 1.
    ZendArray held = table;
    EXPECT_EQ(GC_REFCOUNT(table.get()), 2u);
    EXPECT_FALSE(table.remove("a"));
    EXPECT_FALSE(held.insert("a", ZVal(9)));
    EXPECT_EQ(table.at("a").asLong(), 1);
}

// [separate-argument]
// An array argument is shared with the caller's variable (and `(array)$object`
// may be the object's own property table): edit a copy, return that.
ZendArray withAdded(zend_array* argument) {
    ZendArray result(argument);  // shares the argument's table
    result.separate();           // a copy of its own when anyone else holds it
    if (!result.insert("added", ZVal(true))) {
        return ZendArray();
    }
    return result;
}
// [separate-argument]

TEST(Arrays, SeparateArgument) {
    // The caller's variable holds the argument's table.
    zval input;
    ZVAL_ARR(&input, zend_new_array(2));
    zend_hash_next_index_insert(Z_ARRVAL(input), &EG(uninitialized_zval));
    ZendArray result = withAdded(Z_ARRVAL(input));
    EXPECT_NE(result.get(), Z_ARRVAL(input));
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL(input)), 1u);
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(result.refCount(), 1u);
    EXPECT_EQ(GC_REFCOUNT(Z_ARRVAL(input)), 1u);
    zval_ptr_dtor(&input);
}

TEST(Arrays, SeparateWhatScriptsHold) {
    // (array)$object shares the object's property table; a literal array is
    // immutable under the opcode cache (the engine's empty array stands for it).
    ASSERT_TRUE(engine::run("$docObject = new stdClass; $docObject->a = 1; $docCast = (array)$docObject;"));
    zval* object = zend_hash_str_find_ind(&EG(symbol_table), "docObject", 9);
    zval* cast = zend_hash_str_find_ind(&EG(symbol_table), "docCast", 7);
    ASSERT_TRUE(object && cast && Z_TYPE_P(cast) == IS_ARRAY);
    EXPECT_EQ(Z_OBJ_P(object)->properties, Z_ARRVAL_P(cast));  // the cast shares the object's own table
    ZendArray edited = withAdded(Z_ARRVAL_P(cast));
    EXPECT_EQ(edited.size(), 2u);
    EXPECT_TRUE(engine::run("if (isset($docObject->added) || count($docCast) !== 1) throw new Exception('shared');"));
    ZendArray literal = withAdded(const_cast<zend_array*>(&zend_empty_array));
    EXPECT_EQ(literal.size(), 1u);
    EXPECT_EQ(zend_hash_num_elements(&zend_empty_array), 0u);
    EXPECT_TRUE(engine::run("unset($docObject, $docCast);"));
}

TEST(Arrays, Duplicate) {
    ZendArray table(2);
    ASSERT_TRUE(table.add("a", ZVal(1)));
    // [duplicate]
    ZendArray copy = table.dup();  // a new table with the same elements; `table` is untouched
    ZendArray same = ZendArray::take(zend_array_dup(table.get()));  // the engine's call, its reference adopted
    bool added = copy.add("b", ZVal(2)) && same.add("c", ZVal(3));
    // [duplicate]
    EXPECT_TRUE(added);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.refCount(), 1u);
    for (ZendArray const* made : {&copy, &same}) {
        EXPECT_NE(made->get(), table.get());
        EXPECT_EQ(made->refCount(), 1u);
        EXPECT_EQ(made->size(), 2u);
        EXPECT_EQ(made->at("a").asLong(), 1);
    }
}

TEST(Arrays, SeparateByReference) {
    // function mark(array &$list): the argument is a reference to the caller's
    // variable, whose array another variable ($copy = $list) holds too.
    zval other;
    ZVAL_ARR(&other, zend_new_array(2));
    zval argument;
    ZVAL_NEW_REF(&argument, &other);
    Z_ADDREF(other);
    zval* arg = &argument;
    // [separate-in-place]
    // A by-reference argument: separate the caller's variable where it is.
    ZendArray::InPlace list = ZendArray::separateIn(*arg);  // follows the reference; a shared table is copied into it
    bool added = list && list.add("seen", ZVal(true));  // reaches the caller's variable, nobody else's
    // `list` borrows the variable's reference: the table stays held once, as edits need.
    // [separate-in-place]
    EXPECT_TRUE(added);
    EXPECT_EQ(list.get(), Z_ARRVAL_P(Z_REFVAL(argument)));
    EXPECT_EQ(list.refCount(), 1u);
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL(other)), 0u);
    EXPECT_EQ(GC_REFCOUNT(Z_ARRVAL(other)), 1u);
    // The witness: SEPARATE_ARRAY on the same variable now copies nothing.
    zend_array* before = Z_ARRVAL_P(Z_REFVAL(argument));
    zval* variable = Z_REFVAL(argument);
    SEPARATE_ARRAY(variable);
    EXPECT_EQ(Z_ARRVAL_P(variable), before);
    zval_ptr_dtor(&argument);
    zval_ptr_dtor(&other);
}

TEST(Arrays, InPlaceShare) {
    zval variable;
    ZVAL_ARR(&variable, zend_new_array(2));
    // [in-place-share]
    ZendArray::InPlace list = ZendArray::separateIn(variable);  // borrows the variable's reference
    ZendArray kept = list.share();  // an owning handle: count 2
    bool refused = !list.add(ZVal(1)) && !kept.add(ZVal(1));  // neither may write while both hold it
    // [in-place-share]
    EXPECT_TRUE(refused);
    EXPECT_EQ(GC_REFCOUNT(Z_ARRVAL(variable)), 2u);
    kept.release();
    EXPECT_TRUE(list.add(ZVal(1)));  // held once again: the writer's edits are accepted
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL(variable)), 1u);
    zval_ptr_dtor(&variable);
}

// [nested]
// foreach ($rows as $row) { $groups[$row[$column]][] = $row; }
// (rows without a string in the column are left out)
ZendArray groupBy(BorrowedArray rows, char const* column) {
    ZendArray groups(0);
    rows.forEach([&](BorrowedArray::Entry entry) {  // the rows are only read: borrowed
        BorrowedValue row = entry.value().deref();
        BorrowedValue key = row.isArray() ? row.asArray().at(column).deref() : BorrowedValue();
        if (key.isString()) {
            // $groups[$key] fetched for writing: made when missing, separated in
            // its slot when shared, and edited there at count 1; the row stored is shared once.
            (void)groups.nested(ZendArray::PhpKey(key.asString())).add(row);
        }
    });
    return groups;
}
// [nested]

TEST(Arrays, Nested) {
    ASSERT_TRUE(
        engine::run("$docRows = [['c' => 'x', 'n' => 1], ['c' => '7', 'n' => 2], ['n' => 3], 'row',"
                    " ['c' => 'x', 'n' => 4], ['c' => 7, 'n' => 5]];"
                    "$docGroups = []; foreach ($docRows as $row) {"
                    " if (is_array($row) && is_string($row['c'] ?? null)) { $docGroups[$row['c']][] = $row; } }"));
    zval* rows = zend_hash_str_find_ind(&EG(symbol_table), "docRows", 7);
    zval* expected = zend_hash_str_find_ind(&EG(symbol_table), "docGroups", 9);
    ASSERT_TRUE(rows && expected && Z_TYPE_P(rows) == IS_ARRAY);
    ZVal grouped(groupBy(BorrowedArray(Z_ARRVAL_P(rows)), "c"));
    // The witness: the engine's === on the groups the PHP loop made.
    EXPECT_TRUE(zend_is_identical(grouped.get(), expected));
    for (ZendArray::Entry entry : grouped.asArray()) {
        EXPECT_EQ(GC_REFCOUNT(Z_ARRVAL_P(entry.val)), 1u);  // each group held once, by its slot
    }
    // A nested table someone else holds too is separated in its slot first.
    ZendArray groups = grouped.asArray();
    grouped.release();
    ZendArray outside = groups.at("x").asArray();  // a second holder of the group
    EXPECT_TRUE(groups.nested("x").add(ZVal(6)));
    EXPECT_EQ(outside.size(), 2u);  // the holder outside keeps what it held
    EXPECT_EQ(groups.at("x").asArray().size(), 3u);
    EXPECT_FALSE(groups.at("x").asArray().add(ZVal(7)));  // the mistake below: refused
    EXPECT_TRUE(engine::run("unset($docRows, $docGroups);"));
}

// [slot-nested]
template <class Table>  // a ZendArray or a ZendArray::InPlace
void mergeInto(Table& out, BorrowedArray from) {
    from.forEach([&](BorrowedArray::Entry entry) {
        BorrowedValue value = entry.value().deref();
        ZendArray::Slot dest = out.slot(entry.tableKey());  // found, or null inserted: one lookup
        if (value.isArray() && dest.value().deref().isArray()) {
            ZendArray::InPlace inner = dest.nested();  // separated in its slot when shared
            mergeInto(inner, value.asArray());
        } else {
            (void)dest.assign(value);  // stored over what was there (or the null inserted)
        }
    });
}
// [slot-nested]

// The witness: the engine's own array_replace_recursive on the same tables.
TEST(Arrays, SlotNested) {
    ASSERT_TRUE(
        engine::run("$docA = ['x' => [1, 'k' => ['deep' => 1]], 5 => 'five', 'n' => null, 'list' => [1, 2],"
                    " '07' => [1]];"
                    "$docB = ['x' => [5 => 3, 'k' => ['deep' => 2, 'more' => [1]]], 5 => [1], 'n' => [1],"
                    " 'list' => 'scalar', 'new' => [], '07' => ['y' => 2]];"
                    "$docMerged = array_replace_recursive($docA, $docB);"));
    zval* a = zend_hash_str_find_ind(&EG(symbol_table), "docA", 4);
    zval* b = zend_hash_str_find_ind(&EG(symbol_table), "docB", 4);
    zval* expected = zend_hash_str_find_ind(&EG(symbol_table), "docMerged", 9);
    ASSERT_TRUE(a && b && expected && Z_TYPE_P(a) == IS_ARRAY && Z_TYPE_P(b) == IS_ARRAY);
    ZendArray merged = BorrowedArray(Z_ARRVAL_P(a)).share().dup();  // a table of our own, held once
    mergeInto(merged, BorrowedArray(Z_ARRVAL_P(b)));
    ZVal result(std::move(merged));
    EXPECT_TRUE(zend_is_identical(result.get(), expected));
    // The inputs are as they were: the nested tables merged into were separated first.
    EXPECT_TRUE(engine::run("if ($docA['x'] !== [1, 'k' => ['deep' => 1]]) throw new Exception('changed');"));
    EXPECT_TRUE(engine::run("unset($docA, $docB, $docMerged);"));
}

// [list-fill]
// array_slice($list, $offset) of a list, renumbered: a new list filled in place.
ZendArray sliceOfList(BorrowedArray list, size_t offset) {
    size_t const n = offset < list.size() ? list.size() - offset : 0;
    ZendArray out(n);  // a new table, held once: the filler takes it
    {
        ZendArray::ListFill fill(out);  // borrows out's table until its end
        size_t i = 0;
        list.forEach([&](BorrowedArray::Entry entry) {
            if (i++ >= offset) {
                (void)fill.add(entry.value().derefUnshared());  // one reference more, as ZVAL_COPY
            }
        });
    }  // the counts set here: out is a list of n elements
    return out;
}
// [list-fill]

// The witness: the engine's own array_slice, on a list with a reference and holes.
TEST(Arrays, ListFill) {
    ASSERT_TRUE(
        engine::run("$docList = [1, 'two', [3], 4.0, 5]; $docRef = 7; $docList[] = &$docRef;"
                    "unset($docList[3]); $docSliced = array_slice($docList, 2);"));
    zval* list = zend_hash_str_find_ind(&EG(symbol_table), "docList", 7);
    zval* expected = zend_hash_str_find_ind(&EG(symbol_table), "docSliced", 9);
    ASSERT_TRUE(list && expected && Z_TYPE_P(list) == IS_ARRAY);
    ZVal result(sliceOfList(BorrowedArray(Z_ARRVAL_P(list)), 2));
    EXPECT_TRUE(HT_IS_PACKED(Z_ARRVAL_P(result.get())));
    EXPECT_EQ(Z_ARRVAL_P(result.get())->nNextFreeElement, 3);
    EXPECT_TRUE(zend_is_identical(result.get(), expected));
    EXPECT_TRUE(engine::run("unset($docList, $docRef, $docSliced);"));
}

TEST(Arrays, NestedMistake) {
    ZendArray groups(2);
    // [nested-mistake]
    bool right = groups.nested("a").add(ZVal(1));  // edited in its slot, at count 1
    bool wrong = groups.at("a").asArray().add(ZVal(2));  // refused: at() and asArray() made a second holder
    // [nested-mistake]
    EXPECT_TRUE(right);
    EXPECT_FALSE(wrong);
    EXPECT_EQ(groups.at("a").asArray().size(), 1u);
    EXPECT_EQ(GC_REFCOUNT(Z_ARRVAL_P(zend_hash_str_find(groups.get(), "a", 1))), 1u);
    // What nested() gives for other elements: nothing is converted.
    EXPECT_TRUE(groups.add("scalar", ZVal(false)));
    EXPECT_TRUE(groups.nested("scalar").isNull());
    EXPECT_FALSE(groups.nested("missing").isNull());
}

TEST(Arrays, SelfHolding) {
    gc_collect_cycles();  // whatever garbage came before, so that the count below is this test's
    size_t const before = engine::liveBlocks();
    zend_array* table = nullptr;
    {
        // [self-holding]
        // $a = []; $a['self'] = &$a;
        ZVal a(ZendArray(8));
        a.makeRef();  // $a is a reference now
        bool added = ZendArray::separateIn(a).add("self", a);  // the table (count 1) holds the reference (count 2)
        // [self-holding]
        EXPECT_TRUE(added);
        ASSERT_TRUE(a.isReference());
        table = Z_ARRVAL_P(Z_REFVAL_P(a.get()));
        // The witness: the same structure as the engine builds it for the script.
        ASSERT_TRUE(engine::run("$docA = []; $docA['self'] = &$docA;"));
        zval* script = zend_hash_str_find_ind(&EG(symbol_table), "docA", 4);
        ASSERT_TRUE(script && Z_ISREF_P(script));
        EXPECT_EQ(Z_REFCOUNT_P(a.get()), Z_REFCOUNT_P(script));  // 2: the variable and the element
        EXPECT_EQ(GC_REFCOUNT(table), GC_REFCOUNT(Z_ARRVAL_P(Z_REFVAL_P(script))));  // 1: inside the reference
        EXPECT_EQ(Z_REF_P(zend_hash_str_find(table, "self", 4)), Z_REF_P(a.get()));
        EXPECT_TRUE(engine::run("unset($docA);"));
    }
    // Dropped: only the cycle keeps it; the collector frees both (the script's too).
    EXPECT_TRUE(engine::isLive(table));
    EXPECT_EQ(gc_collect_cycles(), 2);
    EXPECT_TRUE(engine::wasEfreed(table));
    EXPECT_EQ(engine::liveBlocks(), before);
}

TEST(Arrays, KeptBetweenCalls) {
    ZendArray kept(4);  // stands for a table in the module's globals
    ASSERT_TRUE(kept.add(ZVal(0)));
    ZVal returned(kept);  // what an earlier call returned: a script holds it now
    // [kept]
    // A table kept between calls and returned to scripts: every script that
    // received it holds it, so separate before each edit.
    kept.separate();
    bool added = kept.add(ZVal(1));
    // [kept]
    EXPECT_TRUE(added);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL_P(returned.get())), 1u);
    EXPECT_EQ(kept.refCount(), 1u);
}

TEST(Arrays, Iterate) {
    ZendArray table(4);
    ASSERT_TRUE(table.add("a", ZVal(1)));
    ASSERT_TRUE(table.add(5, ZVal(2)));
    ASSERT_TRUE(table.remove("a"));  // leaves a hole, which the walk skips
    ASSERT_TRUE(table.add("b", ZVal(3)));
    // [iterate]
    std::string keys;
    long long sum = 0;
    for (BorrowedArray::Entry entry : table.borrow()) {  // borrowed entries, holes skipped: nothing is counted
        keys += entry.hasStringKey() ? std::string(entry.key().view()) : std::to_string(entry.index());
        keys += ' ';
        sum += entry.value().asLong();  // borrowed too; share() it to keep it
    }
    // [iterate]
    EXPECT_EQ(keys, "5 b ");
    EXPECT_EQ(sum, 5);
    std::string reverse;
    // [iterate-reverse]
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        ZendArray::Entry entry = *it;
        reverse += entry.hasStringKey() ? std::string(ZSTR_VAL(entry.key)) : std::to_string(entry.index);
    }
    // [iterate-reverse]
    EXPECT_EQ(reverse, "b5");
}

TEST(Arrays, WalkBorrowed) {
    ZendArray table(4);
    ASSERT_TRUE(table.add(ZVal(1)) && table.add(ZVal("two")) && table.add(ZVal::newRef(ZVal(3))));
    // [walk-borrowed]
    long long sum = 0;
    table.borrow().forEach([&](BorrowedArray::Entry entry) {  // the form for hot loops
        BorrowedValue value = entry.value().deref();  // through a PHP reference, still borrowed
        if (value.isLong()) {
            sum += value.asLong();
        }
    });
    // [walk-borrowed]
    EXPECT_EQ(sum, 4);
}

TEST(Arrays, WalkStop) {
    ZendArray table(4);
    ASSERT_TRUE(table.add("a", ZVal("one")) && table.add("b", ZVal::newRef(ZVal(7))) && table.add("c", ZVal(9)));
    // [walk-stop]
    // The key of the first integer above 5, as a search that ends where it finds.
    BorrowedString found;  // null until found
    table.borrow().forEach([&](BorrowedArray::Entry entry) {
        BorrowedValue value = entry.value().deref();
        if (!value.isLong() || value.asLong() <= 5) {
            return true;  // on to the next entry
        }
        found = entry.key();  // borrowed: valid while the table keeps the key
        return false;  // the walk ends here: "c" is not visited
    });
    // [walk-stop]
    EXPECT_EQ(found.view(), "b");
}

TEST(Arrays, FilterInPlace) {
    zval variable;  // stands for the caller's $numbers in filter_odd($numbers)
    ZVAL_ARR(&variable, zend_new_array(0));
    for (zend_long n = 0; n < 10; ++n) {
        zval v;
        ZVAL_LONG(&v, n);
        zend_hash_next_index_insert(Z_ARRVAL(variable), &v);
    }
    zval argument;
    ZVAL_NEW_REF(&argument, &variable);
    zval* arg = &argument;
    // [filter]
    // filter_odd(array &$numbers): removes the odd numbers from the caller's array in one walk.
    ZendArray::InPlace list = ZendArray::separateIn(*arg);
    (void)list.removeIf([](ZendArray::Entry entry) {
        BorrowedValue number = BorrowedValue(entry).deref();
        return number.isLong() && number.asLong() % 2 != 0;
    });
    // [filter]
    std::string left;
    zval* v;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(Z_REFVAL(argument)), v) { left += std::to_string(Z_LVAL_P(v)); }
    ZEND_HASH_FOREACH_END();
    EXPECT_EQ(left, "02468");
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL_P(Z_REFVAL(argument))), 5u);
    // [walk-remove]
    // A walk that does more than remove: sums what it keeps, drops the rest.
    long long kept = 0;
    list.forEach([&](ZendArray::Entry entry) {
        BorrowedValue number = BorrowedValue(entry).deref();
        if (number.isLong() && number.asLong() > 4) {
            (void)list.remove(entry);  // the entry being visited: no slot moves, the walk goes on
        } else {
            kept += number.asLong();
        }
    });
    // [walk-remove]
    EXPECT_EQ(kept, 0 + 2 + 4);
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL_P(Z_REFVAL(argument))), 3u);
    zval_ptr_dtor(&argument);
}

TEST(Arrays, WalkThenAdd) {
    ZendArray list(4);
    bool stored = list.add(ZVal(1)) && list.add(ZVal(2)) && list.add("name", ZVal(ZendString("x")));
    for (int i = 3; i <= 5; ++i) {
        stored = list.add(ZVal(i)) && stored;
    }
    uint32_t const size = list.get()->nTableSize;
    // [walk-add]
    // Doubles every integer element under a new key: the additions wait for the walk's end.
    std::vector<std::pair<zend_ulong, zend_long>> additions;
    list.forEach([&](ZendArray::Entry entry) {
        BorrowedValue value = BorrowedValue(entry).deref();
        if (!entry.hasStringKey() && value.isLong()) {
            additions.emplace_back(entry.index + 100, value.asLong() * 2);
        }
    });
    for (auto const& [index, doubled] : additions) {
        stored = list.add(index, ZVal(doubled)) && stored;  // after the walk: slots may move now
    }
    // [walk-add]
    EXPECT_TRUE(stored);
    EXPECT_GT(list.get()->nTableSize, size);  // the additions grew the table: its slots moved
    // The witness: the engine's lookups find what the walk asked for.
    for (zend_ulong i = 0; i != 5; ++i) {
        zval* doubled = zend_hash_index_find(list.get(), i + 100);
        ASSERT_NE(doubled, nullptr);
        EXPECT_EQ(Z_LVAL_P(doubled), 2 * Z_LVAL_P(zend_hash_index_find(list.get(), i)));
    }
    EXPECT_EQ(zend_hash_num_elements(list.get()), 11u);
}

// [indirect]
// Property tables and the symbol table hold declared properties and
// compiled variables as IS_INDIRECT slots; an unset one leads to IS_UNDEF.
long long sumOfProperties(zend_object* object) {
    ZendArray properties(object->handlers->get_properties(object));
    long long sum = 0;
    for (ZendArray::Entry entry : properties.indirect()) {  // follows IS_INDIRECT, skips unset properties
        ZVal value = entry.value().deref();  // a property bound by & is read through its reference
        if (value.isLong()) {
            sum += value.asLong();
        }
    }
    return sum;
}
// [indirect]

// [symbol-table]
// The integer globals of the running script, read without a reference.
long long sumOfGlobals() {
    long long sum = 0;
    for (BorrowedArray::Entry entry : BorrowedArray(&EG(symbol_table)).indirect()) {
        BorrowedValue value = entry.value().deref();
        if (value.isLong()) {
            sum += value.asLong();
        }
    }
    return sum;
}
// [symbol-table]

TEST(Arrays, IndirectSlots) {
    ASSERT_TRUE(
        engine::run("if (!class_exists('DocPoint')) { #[AllowDynamicProperties] class DocPoint { public $x = 2; "
                    "public $y = 3; public $z = 4; } }"
                    "$docPoint = new DocPoint; $docPoint->dynamic = 10; unset($docPoint->y);"
                    "$docShared = 100; $docPoint->z = &$docShared;"));
    zval* variable = zend_hash_str_find_ind(&EG(symbol_table), "docPoint", 8);
    ASSERT_NE(variable, nullptr);
    ASSERT_EQ(Z_TYPE_P(variable), IS_OBJECT);
    // The witness: the engine's own walk through indirect slots, dereferencing.
    zend_object* object = Z_OBJ_P(variable);
    long long engineSum = 0;
    zval* slot;
    ZEND_HASH_FOREACH_VAL_IND(object->handlers->get_properties(object), slot) {
        ZVAL_DEREF(slot);
        if (Z_TYPE_P(slot) == IS_LONG) {
            engineSum += Z_LVAL_P(slot);
        }
    }
    ZEND_HASH_FOREACH_END();
    EXPECT_EQ(engineSum, 112);
    EXPECT_EQ(sumOfProperties(object), engineSum);
}

TEST(Arrays, SymbolTable) {
    ASSERT_TRUE(engine::run("$docGlobalA = 40; $docGlobalB = 2;"));
    // The witness: the engine's own walk of its symbol table.
    long long engineSum = 0;
    zval* slot;
    ZEND_HASH_FOREACH_VAL_IND(&EG(symbol_table), slot) {
        ZVAL_DEREF(slot);
        if (Z_TYPE_P(slot) == IS_LONG) {
            engineSum += Z_LVAL_P(slot);
        }
    }
    ZEND_HASH_FOREACH_END();
    EXPECT_GE(engineSum, 42);
    uint32_t const count = GC_REFCOUNT(&EG(symbol_table));
    EXPECT_EQ(sumOfGlobals(), engineSum);
    EXPECT_EQ(GC_REFCOUNT(&EG(symbol_table)), count);
    EXPECT_EQ(GC_INFO(&EG(symbol_table)), 0u);  // never in the collector's buffer
    ASSERT_TRUE(engine::run("unset($docGlobalA, $docGlobalB);"));
}

}  // namespace
