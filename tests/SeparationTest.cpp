// SeparationTest.cpp - copy-on-write: separating, duplicating and adopting tables, and separating a variable's array in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include <zhandles/zhandles.h>

#include "Engine.h"
#include "FrozenTable.h"

namespace {

// A counted table with a string and an integer element, as scripts build them.
zend_array* sampleTable() {
    zend_array* t = zend_new_array(0);
    zval v;
    ZVAL_STR(&v, zend_string_init("text", 4, false));
    zend_hash_str_update(t, "s", 1, &v);
    ZVAL_LONG(&v, 5);
    zend_hash_index_update(t, 5, &v);
    return t;
}

// An immutable table as the opcode cache makes one from a literal: every
// element and every key uncounted (an integer, interned strings), count 2 and
// GC_IMMUTABLE. zend_array_dup copies such a table's slots without counting
// them, which only holds for uncounted elements and keys: a counted key would
// be released by the copy and again by the literal.
void fillLiteral(zend_array* t) {
    zval v;
    ZVAL_LONG(&v, 1);
    zend_hash_next_index_insert(t, &v);
    ZVAL_INTERNED_STR(&v, engine::interned("Exception"));
    zend_hash_update(t, engine::interned("name"), &v);
}

// Whether two tables hold identical elements in the same order (===).
bool identical(zend_array* a, zend_array* b) {
    zval x, y;
    ZVAL_ARR(&x, a);
    ZVAL_ARR(&y, b);
    return zend_is_identical(&x, &y);
}

}  // namespace

TEST(Separation, SeparatingASharedTableLeavesTheOtherHoldersCopyAlone) {
    ZendArray theirs = ZendArray::take(sampleTable());
    ZendArray mine(theirs);
    ASSERT_EQ(theirs.refCount(), 2u);

    // The witness: SEPARATE_ARRAY on a variable holding the same table.
    zval variable;
    ZVAL_ARR(&variable, theirs.get());
    GC_ADDREF(theirs.get());
    SEPARATE_ARRAY(&variable);
    ASSERT_NE(Z_ARR(variable), theirs.get());

    mine.separate();
    EXPECT_NE(mine.get(), theirs.get());
    EXPECT_EQ(mine.refCount(), 1u);  // the handle holds the only reference
    EXPECT_EQ(theirs.refCount(), 1u);  // and dropped its reference on the shared one
    EXPECT_TRUE(identical(mine.get(), Z_ARR(variable)));
    EXPECT_TRUE(identical(mine.get(), theirs.get()));

    EXPECT_TRUE(mine.insert("s", ZVal(ZendString("changed"))));
    EXPECT_EQ(ZendArray(theirs).at("s").asString().compare("text"), 0);
    zval_ptr_dtor(&variable);
}

TEST(Separation, SeparatingAnOwnTableChangesNothing) {
    ZendArray table = ZendArray::take(sampleTable());
    zend_array* before = table.get();
    size_t blocks = engine::liveBlocks();
    table.separate();
    EXPECT_EQ(table.get(), before);
    EXPECT_EQ(table.refCount(), 1u);
    EXPECT_EQ(engine::liveBlocks(), blocks);  // nothing was copied

    ZendArray none;
    none.separate();
    EXPECT_TRUE(none.isNull());
}

TEST(Separation, SeparatingAnImmutableTableGivesACountedCopy) {
    engine::FrozenTable frozen(fillLiteral);
    ASSERT_TRUE(frozen.uncounted());
    struct Case {
        char const* name;
        zend_array* table;
    } const cases[] = {
        {"a frozen literal", frozen.get()},
        {"the engine's empty array", const_cast<zend_array*>(&zend_empty_array)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZendArray table(c.table);
        table.separate();
        ASSERT_NE(table.get(), c.table);
        EXPECT_FALSE(table.isImmutable());
        EXPECT_EQ(table.refCount(), 1u);
        EXPECT_TRUE(identical(table.get(), c.table));
        EXPECT_TRUE(table.add(ZVal(1)));  // editable now
    }
    EXPECT_TRUE(frozen.untouched());
}

TEST(Separation, DupMakesAnIndependentTableAndTakeAdoptsIt) {
    ZendArray original = ZendArray::take(sampleTable());
    ZendArray copy = original.dup();
    ASSERT_NE(copy.get(), original.get());
    EXPECT_EQ(copy.refCount(), 1u);
    EXPECT_EQ(original.refCount(), 1u);
    EXPECT_TRUE(identical(copy.get(), original.get()));
    // Elements are shared, as zend_array_dup shares them.
    zval* s = zend_hash_str_find(original.get(), "s", 1);
    EXPECT_EQ(GC_REFCOUNT(Z_STR_P(s)), 2u);
    EXPECT_TRUE(copy.remove("s"));
    EXPECT_TRUE(original.contains("s"));
    EXPECT_TRUE(ZendArray().dup().isNull());

    // take() adopts: the count stays 1, and dropping the handle destroys the table.
    zend_array* fresh = zend_array_dup(original.get());
    {
        ZendArray adopted = ZendArray::take(fresh);
        EXPECT_EQ(adopted.get(), fresh);
        EXPECT_EQ(GC_REFCOUNT(fresh), 1u);
    }
    EXPECT_TRUE(engine::wasEfreed(fresh));
    EXPECT_TRUE(ZendArray::take(nullptr).isNull());

    engine::FrozenTable frozen;
    {
        ZendArray held = ZendArray::take(frozen.get());
        EXPECT_TRUE(held.isImmutable());
    }
    EXPECT_TRUE(frozen.intact());
    EXPECT_EQ(GC_REFCOUNT(frozen.get()), 2u);  // never counted
}

TEST(Separation, SeparateInEditsOnlyTheVariableAndItsReferences) {
    // $copy = $a; $ref = &$a; then edit $a through the by-reference slot.
    ZendArray copy = ZendArray::take(sampleTable());
    zval ref;
    ZVAL_NEW_REF(&ref, &EG(uninitialized_zval));
    ZVAL_ARR(Z_REFVAL(ref), copy.get());
    GC_ADDREF(copy.get());
    zend_array* shared = copy.get();

    {
        ZendArray::InPlace table = ZendArray::separateIn(ref);
        ASSERT_TRUE(table);
        EXPECT_EQ(table.get(), Z_ARR_P(Z_REFVAL(ref)));  // the variable now holds the copy
        EXPECT_NE(table.get(), shared);
        EXPECT_EQ(table.refCount(), 1u);  // the variable's only: the writer borrows it
        EXPECT_TRUE(table.insert("added", ZVal(1)));
        EXPECT_EQ(table.refCount(), 1u);
    }
    EXPECT_EQ(GC_REFCOUNT(shared), 1u);  // only $copy holds the original
    EXPECT_FALSE(copy.contains("added"));
    EXPECT_TRUE(zend_hash_str_exists(Z_ARR_P(Z_REFVAL(ref)), "added", 5));
    EXPECT_EQ(GC_REFCOUNT(Z_ARR_P(Z_REFVAL(ref))), 1u);

    // An array only the variable holds is edited where it is.
    zend_array* own = Z_ARR_P(Z_REFVAL(ref));
    EXPECT_EQ(ZendArray::separateIn(ref).get(), own);

    // A plain slot holding an immutable table gets a counted copy.
    engine::FrozenTable frozen(fillLiteral);
    zval slot;
    ZVAL_ARR(&slot, frozen.get());
    Z_TYPE_INFO(slot) = IS_ARRAY;  // uncounted, as the engine stores immutable tables
    {
        ZendArray::InPlace edited = ZendArray::separateIn(slot);
        EXPECT_NE(Z_ARR(slot), frozen.get());
        EXPECT_TRUE(Z_REFCOUNTED(slot));
        EXPECT_EQ(edited.get(), Z_ARR(slot));
        EXPECT_EQ(GC_REFCOUNT(Z_ARR(slot)), 1u);
    }
    EXPECT_EQ(GC_REFCOUNT(Z_ARR(slot)), 1u);  // the writer gave nothing back
    zval_ptr_dtor(&slot);
    EXPECT_TRUE(frozen.untouched());

    // Anything but an array is left alone.
    zval number;
    ZVAL_LONG(&number, 3);
    EXPECT_TRUE(ZendArray::separateIn(number).isNull());
    EXPECT_EQ(Z_TYPE(number), IS_LONG);
    zval_ptr_dtor(&ref);
}
