// ownership.cpp - the examples of docs/ownership.md: borrow, share, adopt, hand over, sink.
#include <gtest/gtest.h>
#include <php.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

TEST(Ownership, Borrow) {
    ZendString name("php");
    // [borrow]
    zend_string* raw = name.get();  // borrowed: the reference stays with `name`
    size_t length = ZSTR_LEN(raw);  // use it while `name` lives; never release it
    // [borrow]
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(GC_REFCOUNT(raw), 1u);
}

TEST(Ownership, Share) {
    zval argument;  // stands for an argument the engine lends to a function
    ZVAL_STR(&argument, zend_string_init("shared", 6, false));
    // [share]
    ZendString name(Z_STR(argument), false);  // shares: adds a reference of its own
    ZVal copy(argument);                      // shares too (ZVAL_COPY)
    // `argument` still holds its own reference: three holders, count 3.
    // [share]
    EXPECT_EQ(GC_REFCOUNT(Z_STR(argument)), 3u);
    zval_ptr_dtor(&argument);
}

TEST(Ownership, Adopt) {
    // [adopt]
    // zend_string_init() hands its caller one reference: adopt it, so the
    // handle releases it and nothing else has to.
    ZendString text = ZendString::take(zend_string_init("made", 4, false));
    ZVal value(zend_string_init("also made", 9, false));  // ZVal(zend_string*) adopts too
    ZendArray table = ZendArray::take(zend_new_array(4));  // tables have ZendArray::take
    // [adopt]
    EXPECT_EQ(text.refCount(), 1u);
    EXPECT_EQ(GC_REFCOUNT(Z_STR_P(value.get())), 1u);
    EXPECT_EQ(table.refCount(), 1u);
}

TEST(Ownership, HandOver) {
    zval result;  // stands for return_value
    // [hand-over]
    ZendString greeting("hello");
    ZVAL_STR(&result, greeting.detach());  // the reference moves into `result`
    // `greeting` is null now; whoever owns `result` releases the string.
    // [hand-over]
    EXPECT_TRUE(greeting.isNull());
    EXPECT_EQ(GC_REFCOUNT(Z_STR(result)), 1u);
    zval_ptr_dtor(&result);
}

TEST(Ownership, Sink) {
    // [sink]
    ZendArray table(4);
    ZendString kept("kept");
    ZendString given("given");
    bool stored = table.add("a", ZVal(kept))               // a copy of the handle: the table and `kept` share it
                  && table.add("b", ZVal(std::move(given)));  // the handle's reference itself goes into the table
    // `kept` still holds its reference (count 2); `given` is null.
    // [sink]
    EXPECT_TRUE(stored);
    EXPECT_EQ(kept.refCount(), 2u);
    // The moved-from handle is null, which is what the example says.
    EXPECT_TRUE(given.isNull());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(GC_REFCOUNT(Z_STR_P(zend_hash_str_find(table.get(), "b", 1))), 1u);
}

TEST(Ownership, ArgumentIsBorrowed) {
    zval argument;
    ZVAL_STR(&argument, zend_string_init("argument", 8, false));
    zval* arg = &argument;
    // [borrowed-argument]
    // Right: share what the engine lent you.
    ZendString name(Z_STR_P(arg), false);
    // Wrong: ZendString::take(Z_STR_P(arg)) would drop, on scope exit, a
    // reference nobody gave you; the engine then frees the string under its
    // real owner.
    // [borrowed-argument]
    EXPECT_EQ(GC_REFCOUNT(Z_STR_P(arg)), 2u);
    zval_ptr_dtor(&argument);
}

TEST(Ownership, ArrayPointerRules) {
    // [array-pointer]
    zend_array* fresh = zend_new_array(0);  // its caller owns one reference

    ZVal value(fresh);  // ZVal(zend_array*) ADOPTS it: count stays 1, the value releases it
    EXPECT_EQ(GC_REFCOUNT(fresh), 1u);

    ZendArray table(fresh);  // ZendArray(zend_array*) SHARES it: count 2
    EXPECT_EQ(GC_REFCOUNT(fresh), 2u);
    EXPECT_FALSE(table.add("x", ZVal(1)));  // refused while `value` keeps its reference

    // A table you only borrowed goes into a value through a handle, which shares:
    ZVal second(ZendArray(table.get()));
    EXPECT_EQ(GC_REFCOUNT(fresh), 3u);
    // [array-pointer]
}

TEST(Ownership, EditsNeedATableHeldOnce) {
    // [held-once]
    ZendArray table(4);                          // made here: count 1, edits accepted
    bool added = table.add("a", ZVal(1));
    ZendArray second = table;                    // shares: count 2
    bool refused = !table.add("b", ZVal(2)) && !second.add("b", ZVal(2));  // no holder may write now
    second.release();                            // count 1 again
    // A writer that borrows instead of sharing: the variable keeps the one reference.
    ZVal variable(std::move(table));             // stands for a script's variable
    ZendArray::InPlace list = ZendArray::separateIn(variable);  // borrows: no count change
    bool edited = list.add("b", ZVal(2)) && list.nested("inner").add(ZVal(3));  // $v['inner'][] = 3
    // [held-once]
    EXPECT_TRUE(added);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(edited);
    EXPECT_EQ(list.get(), Z_ARRVAL_P(variable.get()));
    EXPECT_EQ(GC_REFCOUNT(Z_ARRVAL_P(variable.get())), 1u);
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL_P(variable.get())), 3u);
    zval* inner = zend_hash_str_find(Z_ARRVAL_P(variable.get()), "inner", 5);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(GC_REFCOUNT(Z_ARRVAL_P(inner)), 1u);
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL_P(inner)), 1u);
}

TEST(Ownership, OwnedArrayIntoHandle) {
    // [owned-array]
    // A table you own (a fresh one, a zend_array_dup) is adopted, so that
    // exactly one reference remains:
    ZendArray copy = ZendArray::take(zend_new_array(8));
    // [owned-array]
    EXPECT_EQ(copy.refCount(), 1u);
    // The same table through the constructor, which shares, keeps the
    // caller's reference too: one more than the handle.
    zend_array* fresh = zend_new_array(8);
    ZendArray shared(fresh);
    EXPECT_EQ(GC_REFCOUNT(fresh), 2u);
    EXPECT_FALSE(shared.add("x", ZVal(1)));  // held twice: the creator's reference and the handle's
    EXPECT_TRUE(copy.add("x", ZVal(1)));     // adopted: held once
    ZendArray::zendArrayRelease(fresh);
}

TEST(Ownership, BorrowedViews) {
    ZendArray owner(4);  // stands for the array argument parsing gives (Z_PARAM_ARRAY_HT)
    ASSERT_TRUE(owner.add("name", ZVal("php")) && owner.add("tags", ZVal(ZendArray(2))));
    HashTable* argument = owner.get();
    zend_string* stored = Z_STR_P(zend_hash_str_find(argument, "name", 4));
    uint32_t const tableCount = GC_REFCOUNT(argument);
    // [borrowed-read]
    BorrowedArray row(argument);                      // borrows: no count, flag or collector entry changes
    BorrowedString name = row.at("name").asString();  // borrowed too: the stored string, read in place
    size_t length = name.size();
    bool tagged = row.at("tags").isArray();
    // [borrowed-read]
    EXPECT_EQ(length, 3u);
    EXPECT_TRUE(tagged);
    EXPECT_EQ(GC_REFCOUNT(argument), tableCount);
    EXPECT_EQ(GC_REFCOUNT(stored), 1u);
    // [borrowed-keep]
    ZendString kept = name.share();  // kept past the call: one named call that adds a reference
    ZendArray result(2);
    bool copied = result.add("name", row.at("name"));  // stored: a borrowed value is shared once, as ZVAL_COPY
    // [borrowed-keep]
    EXPECT_TRUE(copied);
    EXPECT_EQ(kept.get(), stored);
    EXPECT_EQ(GC_REFCOUNT(stored), 3u);  // the table's, `kept`'s and `result`'s
}

TEST(Ownership, BorrowedViewAfterAnEdit) {
    ZendArray list(0);
    ASSERT_TRUE(list.add(ZVal(1)));
    zval* const firstSlot = zend_hash_index_find(list.get(), 0);
    // [borrowed-misuse]
    BorrowedValue first = list.borrow().at(0);  // points at the slot where element 0 lives
    for (int i = 0; i < 100; ++i) {
        (void)list.add(ZVal(i));  // the table grows: its slots move, `first` points at freed memory
    }
    // Wrong: first.asLong() reads the freed slot. Right: borrow again after the edit.
    long long value = list.borrow().at(0).asLong();
    // [borrowed-misuse]
    EXPECT_EQ(first.get(), firstSlot);
    EXPECT_NE(zend_hash_index_find(list.get(), 0), firstSlot);  // the slot array moved
    EXPECT_EQ(value, 1);
}

}  // namespace
