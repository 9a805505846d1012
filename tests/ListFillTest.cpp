// ListFillTest.cpp - a new list filled in place (ZendArray::ListFill) and the append of a known-free key (addNew(value)).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zhandles/zhandles.h>

#include "Engine.h"
#include "RefusalWarnings.h"

namespace {

// The engine's own fill of a list of `n` copies of `value` (the built-ins'
// ZEND_HASH_FILL_PACKED loop): the witness of every count the filler sets.
zend_array* engineList(zval* value, uint32_t n) {
    zend_array* t = zend_new_array(n);
    zend_hash_real_init_packed(t);
    ZEND_HASH_FILL_PACKED(t) {
        for (uint32_t i = 0; i < n; ++i) {
            Z_TRY_ADDREF_P(value);
            ZEND_HASH_FILL_ADD(value);
        }
    }
    ZEND_HASH_FILL_END();
    return t;
}

// The table's state as the engine keeps it, and each element as stored.
void expectSameList(zend_array* got, zend_array* want) {
    EXPECT_TRUE(HT_IS_PACKED(got));
    EXPECT_EQ(got->nNumUsed, want->nNumUsed);
    EXPECT_EQ(got->nNumOfElements, want->nNumOfElements);
    EXPECT_EQ(got->nNextFreeElement, want->nNextFreeElement);
    EXPECT_EQ(got->nInternalPointer, want->nInternalPointer);
    EXPECT_TRUE(zend_array_is_list(got));
    zval a, b;
    ZVAL_ARR(&a, got);
    ZVAL_ARR(&b, want);
    EXPECT_TRUE(zend_is_identical(&a, &b));
}

}  // namespace

// Each kind of value the filler takes, within the room and past it (the
// table grown), against the engine's fill: the same counts, the same
// elements, one reference per element on a counted value, and nothing
// leaked (the fixture's heap check).
TEST(ListFill, FillsAListAsTheEngineDoes) {
    struct Case {
        char const* name;
        ZVal (*make)();
    } const cases[] = {
        {"int", [] { return ZVal(7); }},
        {"null", [] { return ZVal(static_cast<zend_string*>(nullptr)); }},
        {"interned string", [] { return ZVal(ZendString::take(ZSTR_CHAR('a'))); }},
        {"counted string", [] { return ZVal(ZendString("counted")); }},
        {"counted table", [] { return ZVal(ZendArray(size_t{2})); }},
    };
    for (Case const& c : cases) {
        for (uint32_t hint : {0u, 3u, 8u}) {
            for (uint32_t n : {0u, 1u, 8u, 9u, 100u}) {
                SCOPED_TRACE(std::string(c.name) + " hint " + std::to_string(hint) + " n " + std::to_string(n));
                ZVal value = c.make();
                uint32_t const before = Z_REFCOUNTED_P(value.get()) ? Z_REFCOUNT_P(value.get()) : 0;
                ZendArray list(hint);
                {
                    ZendArray::ListFill fill(list);
                    ASSERT_TRUE(fill);
                    for (uint32_t i = 0; i < n; ++i) {
                        EXPECT_TRUE(fill.add(BorrowedValue(value.get())));
                    }
                    EXPECT_EQ(fill.size(), n);
                }
                if (Z_REFCOUNTED_P(value.get())) {
                    EXPECT_EQ(Z_REFCOUNT_P(value.get()), before + n);
                }
                zend_array* want = engineList(value.get(), n);
                expectSameList(list.get(), want);
                zend_array_release(want);
                // The list takes the edits' append after the fill.
                EXPECT_TRUE(list.add(ZVal(1)));
                EXPECT_EQ(zend_hash_index_find(list.get(), n)->value.lval, 1);
            }
        }
    }
}

// Owned values are moved in (the argument left empty); a ZVal the caller
// keeps is shared; a value no table takes goes the edits' path and is
// refused there.
TEST(ListFill, TakesValuesAsTheEditsDo) {
    ZendString s("moved");
    ZendArray list(size_t{4});
    ZVal kept(ZendString("kept"));
    {
        ZendArray::ListFill fill(list);
        ZVal moved(s);
        EXPECT_TRUE(fill.add(std::move(moved)));
        EXPECT_TRUE(moved.isNull() || Z_TYPE_P(moved.get()) == IS_UNDEF);
        EXPECT_TRUE(fill.add(kept));
        EXPECT_EQ(Z_REFCOUNT_P(kept.get()), 2u);
        zval undef;
        ZVAL_UNDEF(&undef);
        EXPECT_FALSE(fill.add(BorrowedValue(&undef)));
        EXPECT_TRUE(fill.add(ZVal(1.5)));
        EXPECT_EQ(fill.size(), 3u);
    }
    EXPECT_EQ(GC_REFCOUNT(s.get()), 2u);
    EXPECT_EQ(zend_hash_num_elements(list.get()), 3u);
    EXPECT_EQ(list.get()->nNextFreeElement, 3);
    EXPECT_EQ(Z_STR_P(zend_hash_index_find(list.get(), 0)), s.get());
    EXPECT_EQ(Z_DVAL_P(zend_hash_index_find(list.get(), 2)), 1.5);
    EXPECT_EQ(zhandles::test::takeRefusalWarnings(),
              std::vector<std::string>{"zhandles: add refused: the value is IS_UNDEF or IS_INDIRECT"});
}

// Only a request table held once with no element and no integer key used
// gives a filler; every other gives a null one whose adds are refused,
// the value released, the table unchanged.
TEST(ListFill, RefusesTablesItMayNotFill) {
    ZendString value("value");
    ZendArray shared(size_t{0});
    ZendArray second = shared;
    ZendArray withElement(size_t{0});
    ASSERT_TRUE(withElement.add(ZVal(1)));
    ZendArray emptied(size_t{0});
    ASSERT_TRUE(emptied.add(ZVal(1)));
    ASSERT_TRUE(emptied.remove(0));  // nNextFreeElement 1: the next key is 1, not 0
    ZendArray hashed(size_t{0});
    ASSERT_TRUE(hashed.add("k", ZVal(1)));
    ASSERT_TRUE(hashed.remove("k"));
    ZendArray immutable(const_cast<zend_array*>(&zend_empty_array));
    ZendArray none;
    ZendArray persistent = ZendArray::persistent(4);
    for (ZendArray* t : {&shared, &withElement, &emptied, &hashed, &immutable, &none, &persistent}) {
        uint32_t const used = t->get() ? t->get()->nNumUsed : 0;
        {
            ZendArray::ListFill fill(*t);
            EXPECT_FALSE(fill);
            EXPECT_FALSE(fill.add(ZVal(value)));
            EXPECT_FALSE(fill.add(BorrowedValue(ZVal(value).get())));
        }
        if (t->get() != nullptr) {
            EXPECT_EQ(t->get()->nNumUsed, used);
        }
    }
    EXPECT_EQ(GC_REFCOUNT(value.get()), 1u);
    EXPECT_EQ(zhandles::test::takeRefusalWarnings().size(), 14u);
}

// addNew(value) appends as add(value) does, with the engine's next-index
// insert that does not look the key up: the same key, counts and refusals.
TEST(ListFill, AddNewAppendsAsAddDoes) {
    ZendString value("value");
    ZendArray a(size_t{0});
    ASSERT_TRUE(a.add("s", ZVal(1)));
    ASSERT_TRUE(a.add(10, ZVal(2)));
    EXPECT_TRUE(a.addNew(ZVal(value)));
    EXPECT_TRUE(a.addNew(BorrowedValue(ZVal(value).get())));
    EXPECT_EQ(Z_STR_P(zend_hash_index_find(a.get(), 11)), value.get());
    EXPECT_EQ(Z_STR_P(zend_hash_index_find(a.get(), 12)), value.get());
    EXPECT_EQ(a.get()->nNextFreeElement, 13);
    EXPECT_EQ(GC_REFCOUNT(value.get()), 3u);
    ZendArray list(size_t{0});
    EXPECT_TRUE(list.addNew(ZVal(1)));
    EXPECT_TRUE(list.addNew(ZVal(2)));
    EXPECT_TRUE(HT_IS_PACKED(list.get()));
    EXPECT_EQ(zend_hash_num_elements(list.get()), 2u);

    ZendArray second = a;
    EXPECT_FALSE(a.addNew(ZVal(value)));
    second.release();
    EXPECT_EQ(GC_REFCOUNT(value.get()), 3u);
    std::vector<std::string> expected = {"zhandles: addNew refused: the table is held more than once"};
#ifndef NDEBUG
    // The last integer key ZEND_LONG_MAX: the next is taken, refused here.
    ZendArray full(size_t{0});
    ASSERT_TRUE(full.add(static_cast<size_t>(ZEND_LONG_MAX), ZVal(1)));
    EXPECT_FALSE(full.addNew(ZVal(value)));
    EXPECT_EQ(zend_hash_num_elements(full.get()), 1u);
    expected.push_back("zhandles: addNew refused: the key is present (addNew takes only absent keys)");
#endif
    EXPECT_EQ(zhandles::test::takeRefusalWarnings(), expected);
}

// addCopies stores `count` copies with one count change, within the room and
// past it (copy by copy then), as the engine's fill of the same copies; a
// value no table takes is refused for every copy.
TEST(ListFill, AddCopiesFillsAsTheEngineDoes) {
    ZVal const values[] = {ZVal(ZendString("counted")), ZVal(3), ZVal(ZendString::take(ZSTR_CHAR('b')))};
    for (ZVal const& value : values) {
        for (uint32_t first : {0u, 2u}) {
            for (uint32_t count : {0u, 5u, 6u, 40u}) {
                SCOPED_TRACE(std::to_string(Z_TYPE_P(value.get())) + " " + std::to_string(first) + " " +
                             std::to_string(count));
                uint32_t const before = Z_REFCOUNTED_P(value.get()) ? Z_REFCOUNT_P(value.get()) : 0;
                ZendArray list(size_t{8});
                {
                    ZendArray::ListFill fill(list);
                    for (uint32_t i = 0; i < first; ++i) {
                        ASSERT_TRUE(fill.add(BorrowedValue(value.get())));
                    }
                    EXPECT_TRUE(fill.addCopies(BorrowedValue(value.get()), count));
                    EXPECT_EQ(fill.size(), first + count);
                }
                if (Z_REFCOUNTED_P(value.get())) {
                    EXPECT_EQ(Z_REFCOUNT_P(value.get()), before + first + count);
                }
                zend_array* want = engineList(const_cast<zval*>(value.get()), first + count);
                expectSameList(list.get(), want);
                zend_array_release(want);
            }
        }
    }
    ZendArray list(size_t{4});
    {
        ZendArray::ListFill fill(list);
        zval undef;
        ZVAL_UNDEF(&undef);
        EXPECT_FALSE(fill.addCopies(BorrowedValue(&undef), 2));
        EXPECT_EQ(fill.size(), 0u);
    }
    EXPECT_EQ(zend_hash_num_elements(list.get()), 0u);
    EXPECT_EQ(zhandles::test::takeRefusalWarnings().size(), 2u);
}
