// NestedWriteTest.cpp - nested() over every key form, outer table and slot, against what `$t[$k][] = 1` does.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include <zend_API.h>
#include <zhandles/zhandles.h>

#include "Engine.h"
#include "FrozenTable.h"
#include "PhpCode.h"
#include "RefusalWarnings.h"

namespace {

enum class Outer { HeldOnce, Shared, Immutable, StartUp, ThreadsPersistent };
enum class Slot { Missing, Null, OwnTable, SharedTable, ReferenceToTable, Scalar };

char const* name(Outer o) {
    switch (o) {
    case Outer::HeldOnce: return "outer held once";
    case Outer::Shared: return "outer shared";
    case Outer::Immutable: return "outer immutable";
    case Outer::StartUp: return "outer start-up data";
    default: return "outer this thread's persistent";
    }
}
char const* name(Slot s) {
    switch (s) {
    case Slot::Missing: return "missing";
    case Slot::Null: return "null";
    case Slot::OwnTable: return "its own table";
    case Slot::SharedTable: return "a shared table";
    case Slot::ReferenceToTable: return "a reference to a table";
    default: return "a scalar";
    }
}

// The key forms of nested(): the integer key 5 or the string key "k".
struct KeyForm {
    char const* name;
    bool integer;
    ZendArray::InPlace (*nested)(ZendArray& t);
};
KeyForm const kKeyForms[] = {
    {"size_t", true, [](ZendArray& t) { return t.nested(size_t{5}); }},
    {"int", true, [](ZendArray& t) { return t.nested(5); }},
    {"PhpKey text \"5\"", true, [](ZendArray& t) { return t.nested(ZendArray::PhpKey("5")); }},
    {"PhpKey string \"5\"", true, [](ZendArray& t) { return t.nested(ZendArray::PhpKey(engine::interned("5"))); }},
    {"PhpKey text \"k\"", false, [](ZendArray& t) { return t.nested(ZendArray::PhpKey("k")); }},
    {"PhpKey string \"k\"", false, [](ZendArray& t) { return t.nested(ZendArray::PhpKey(engine::interned("k"))); }},
    {"ZendString", false, [](ZendArray& t) { return t.nested(ZendString(engine::interned("k"), false)); }},
    {"text", false, [](ZendArray& t) { return t.nested("k"); }},
    {"string_view", false, [](ZendArray& t) { return t.nested(std::string_view("k")); }},
};

// A table for the slot: persistent (with the library's element destructor)
// in a persistent outer table, else a request table; one element.
zend_array* innerTable(bool persistent) {
    zend_array* t;
    if (persistent) {
        t = static_cast<zend_array*>(pemalloc(sizeof(zend_array), 1));
        zend_hash_init(t, 8, nullptr, ZendArray::persistentElementDestructor, 1);
        if (zhandles::detail::inRequest()) {
            GC_ADD_FLAGS(t, GC_PERSISTENT_LOCAL);
        }
    } else {
        t = zend_new_array(1);
    }
    zval one;
    ZVAL_LONG(&one, 1);
    zend_hash_next_index_insert(t, &one);
    return t;
}

// Puts the slot's content under the key into `t` (raw, as engine code
// would); `other` receives the second holder of a shared table.
void fill(zend_array* t, bool integer, Slot slot, bool persistent, std::optional<ZendArray>& other) {
    zval v;
    switch (slot) {
    case Slot::Missing: return;
    case Slot::Null: ZVAL_NULL(&v); break;
    case Slot::Scalar: ZVAL_LONG(&v, 7); break;
    case Slot::OwnTable: ZVAL_ARR(&v, innerTable(persistent)); break;
    case Slot::SharedTable:
        ZVAL_ARR(&v, innerTable(persistent));
        GC_ADDREF(Z_ARR(v));
        other.emplace(ZendArray::take(Z_ARR(v)));
        break;
    case Slot::ReferenceToTable: {
        zval table;
        ZVAL_ARR(&table, innerTable(false));
        ZVAL_NEW_REF(&v, &table);
        break;
    }
    }
    if (integer) {
        zend_hash_index_update(t, 5, &v);
    } else {
        zend_hash_str_update(t, "k", 1, &v);
    }
}

zval* slotOf(zend_array* t, bool integer) {
    zval* z = integer ? zend_hash_index_find(t, 5) : zend_hash_str_find(t, "k", 1);
    if (z != nullptr) {
        ZVAL_DEREF(z);
    }
    return z;
}

// What `$t[$k][] = 1` leaves, where the library writes: the table nested()
// gives is the one in the slot, held once, with the new element last.
enum class Expect { Refused, NewTable, SameTable, Separated };

Expect expected(Outer outer, Slot slot) {
    if (outer == Outer::Shared || outer == Outer::Immutable || outer == Outer::StartUp) {
        return Expect::Refused;  // the library writes no table another holder sees (PHP separates `$t` first)
    }
    bool persistent = outer == Outer::ThreadsPersistent;
    switch (slot) {
    case Slot::Missing:
    case Slot::Null: return persistent ? Expect::Refused : Expect::NewTable;  // no request table in a persistent one
    case Slot::OwnTable:
    case Slot::ReferenceToTable: return Expect::SameTable;
    case Slot::SharedTable: return persistent ? Expect::Refused : Expect::Separated;  // no request copy there
    default: return Expect::Refused;  // "Cannot use a scalar value as an array"
    }
}

}  // namespace

TEST(NestedWrite, EveryKeyFormOuterTableAndSlot) {
    Outer const outers[] = {Outer::HeldOnce, Outer::Shared, Outer::Immutable, Outer::StartUp, Outer::ThreadsPersistent};
    Slot const slots[] = {Slot::Missing,          Slot::Null,  Slot::OwnTable, Slot::SharedTable,
                          Slot::ReferenceToTable, Slot::Scalar};
    for (KeyForm const& key : kKeyForms) {
        SCOPED_TRACE(key.name);
        for (Outer outer : outers) {
            SCOPED_TRACE(name(outer));
            for (Slot slot : slots) {
                bool const persistent = outer == Outer::StartUp || outer == Outer::ThreadsPersistent;
                if (persistent && slot == Slot::ReferenceToTable) {
                    continue;  // a persistent table holds no reference
                }
                SCOPED_TRACE(name(slot));
                std::optional<ZendArray> otherInner;
                std::optional<engine::FrozenTable> frozen;
                ZendArray table;
                std::optional<ZendArray> otherOuter;
                switch (outer) {
                case Outer::HeldOnce:
                case Outer::Shared:
                    table = ZendArray(size_t{8});
                    fill(table.get(), key.integer, slot, false, otherInner);
                    if (outer == Outer::Shared) {
                        otherOuter.emplace(table);
                    }
                    break;
                case Outer::Immutable:
                    frozen.emplace([&](zend_array* t) { fill(t, key.integer, slot, false, otherInner); });
                    table = ZendArray(frozen->get());
                    break;
                case Outer::StartUp: {
                    engine::ModuleStartup startup;
                    table = ZendArray::persistent(8);
                    fill(table.get(), key.integer, slot, true, otherInner);
                    break;
                }
                case Outer::ThreadsPersistent:
                    table = ZendArray::persistent(8);
                    fill(table.get(), key.integer, slot, true, otherInner);
                    break;
                }
                zend_array* const t = table.get();
                uint32_t const outerCount = GC_REFCOUNT(t);
                uint32_t const outerElements = zend_hash_num_elements(t);
                zval* const before = slotOf(t, key.integer);
                zend_array* const innerBefore = before && Z_TYPE_P(before) == IS_ARRAY ? Z_ARR_P(before) : nullptr;
                uint32_t const innerCount = innerBefore ? GC_REFCOUNT(innerBefore) : 0;

                ZendArray::InPlace writer = key.nested(table);
                Expect const e = expected(outer, slot);
                zval* const after = slotOf(t, key.integer);
                EXPECT_EQ(GC_REFCOUNT(t), outerCount);
                if (e == Expect::Refused) {
                    EXPECT_TRUE(writer.isNull());
                    EXPECT_EQ(zend_hash_num_elements(t), outerElements);  // nothing added under the key
                    EXPECT_EQ(after, before);
                    if (innerBefore != nullptr) {
                        EXPECT_EQ(Z_ARR_P(after), innerBefore);  // not separated in place either
                        EXPECT_EQ(GC_REFCOUNT(innerBefore), innerCount);
                    }
                } else {
                    ASSERT_FALSE(writer.isNull());
                    ASSERT_NE(after, nullptr);
                    ASSERT_EQ(Z_TYPE_P(after), IS_ARRAY);
                    EXPECT_EQ(writer.get(), Z_ARR_P(after));  // the writer edits the slot's table
                    EXPECT_EQ(GC_REFCOUNT(writer.get()), 1u);
                    EXPECT_EQ(writer.get() == innerBefore, e == Expect::SameTable);
                    if (e == Expect::Separated) {
                        EXPECT_EQ(GC_REFCOUNT(innerBefore), 1u);  // the other holder's, unchanged
                        EXPECT_EQ(zend_hash_num_elements(innerBefore), 1u);
                    }
                    uint32_t const size = zend_hash_num_elements(writer.get());
                    EXPECT_TRUE(writer.add(ZVal(2)));  // $t[$k][] = 2
                    EXPECT_EQ(zend_hash_num_elements(Z_ARR_P(slotOf(t, key.integer))), size + 1);
                    if (innerBefore != nullptr && e == Expect::Separated) {
                        EXPECT_EQ(zend_hash_num_elements(innerBefore), 1u);
                    }
                }
                otherOuter.reset();
                std::optional<engine::ModuleStartup> shutdown;
                if (outer == Outer::StartUp) {
                    shutdown.emplace();  // start-up data is counted again, and freed, at shutdown
                }
                otherInner.reset();
                table.release();
            }
        }
    }
    EXPECT_EQ(heap::takeFaults(), "");
}

// A copy of a writer borrows the same table as the writer: no count changes
// (the table stays held once, so edits through either are accepted), and no
// copy gives anything back when it goes.
TEST(NestedWrite, CopiesOfAWriterBorrow) {
    ZVal variable(ZendArray(size_t{4}));
    ZendArray::InPlace writer = ZendArray::separateIn(variable);
    zend_array* const t = writer.get();
    {
        ZendArray::InPlace copy(writer);  // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
        ZendArray::InPlace assigned;
        assigned = writer;
        EXPECT_EQ(copy.get(), t);
        EXPECT_EQ(assigned.get(), t);
        EXPECT_EQ(GC_REFCOUNT(t), 1u);
        EXPECT_TRUE(copy.add(ZVal(1)));
        EXPECT_TRUE(assigned.add(ZVal(2)));
        EXPECT_TRUE(writer.add(ZVal(3)));
    }
    EXPECT_EQ(GC_REFCOUNT(t), 1u);  // the variable's reference alone
    EXPECT_EQ(zend_hash_num_elements(t), 3u);
    EXPECT_EQ(Z_ARR_P(variable.get()), t);
}

// An object's GC_PERSISTENT bit means "weakly referenced" (a WeakReference
// to it exists): during a request a value or a copy counts it as any other
// object, and its drop gives the reference back.
TEST(NestedWrite, WeaklyReferencedObjectsAreCounted) {
    ASSERT_TRUE(engine::run("$zhCounted = new stdClass; $zhCountedRef = WeakReference::create($zhCounted);"));
    zval* object = zend_hash_str_find_ind(&EG(symbol_table), "zhCounted", 9);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(GC_FLAGS(Z_OBJ_P(object)) & IS_OBJ_WEAKLY_REFERENCED);
    uint32_t const count = Z_REFCOUNT_P(object);
    {
        ZVal value(*object);
        EXPECT_EQ(Z_REFCOUNT_P(object), count + 1);
        EXPECT_TRUE(Z_REFCOUNTED_P(value.get()));
        ZVal copy(value);  // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
        EXPECT_EQ(Z_REFCOUNT_P(object), count + 2);
        ZVal borrowed = BorrowedValue(object).share();
        EXPECT_EQ(Z_REFCOUNT_P(object), count + 3);
    }
    EXPECT_EQ(Z_REFCOUNT_P(object), count);
    ASSERT_TRUE(engine::run("unset($zhCounted, $zhCountedRef);"));
}

namespace {

// What a slot may hold, as a script makes it, for Slot::nested().
struct SlotContent {
    char const* name;
    char const* php;  // the value in PHP, `$inner` being [1] (nullptr: the key is missing)
    bool byReference;  // stored as &$inner
};
SlotContent const kSlotContents[] = {
    {"missing", nullptr, false},
    {"null", "null", false},
    {"its own table", "[1, 2]", false},
    {"a shared table", "$inner", false},
    {"a reference to a table", "$inner", true},
    {"an int", "7", false},
    {"false", "false", false},
    {"a string", "'text'", false},
};

// The key forms of slot(), each naming the integer key 5 or the string key "k".
struct SlotKey {
    char const* name;
    bool integer;
    ZendArray::Slot (*slot)(ZendArray& t);
};
SlotKey const kSlotKeys[] = {
    {"size_t", true, [](ZendArray& t) { return t.slot(size_t{5}); }},
    {"int", true, [](ZendArray& t) { return t.slot(5); }},
    {"PhpKey text \"5\"", true, [](ZendArray& t) { return t.slot(ZendArray::PhpKey("5")); }},
    {"PhpKey string \"5\"", true, [](ZendArray& t) { return t.slot(ZendArray::PhpKey(engine::interned("5"))); }},
    {"PhpKey text \"k\"", false, [](ZendArray& t) { return t.slot(ZendArray::PhpKey("k")); }},
    {"PhpKey string \"k\"", false, [](ZendArray& t) { return t.slot(ZendArray::PhpKey(engine::interned("k"))); }},
    {"ZendString", false, [](ZendArray& t) { return t.slot(ZendString(engine::interned("k"), false)); }},
    {"text", false, [](ZendArray& t) { return t.slot("k"); }},
    {"string_view", false, [](ZendArray& t) { return t.slot(std::string_view("k")); }},
    {"TableKey index", true, [](ZendArray& t) { return t.slot(ZendArray::TableKey{nullptr, 5}); }},
    {"TableKey string", false, [](ZendArray& t) { return t.slot(ZendArray::TableKey{engine::interned("k"), 0}); }},
};

}  // namespace

// slot(key) tells what the key holds before nested() makes a table there:
// one lookup for "descend if it is a table, else store". Checked against
// PHP itself: is_array($t[$k]) before, then whether `$t[$k][] = 2` goes
// through, and the table it leaves (===), for every key form and content.
TEST(NestedWrite, SlotTellsWhatItHoldsBeforeNested) {
    for (SlotKey const& key : kSlotKeys) {
        SCOPED_TRACE(key.name);
        for (SlotContent const& content : kSlotContents) {
            SCOPED_TRACE(content.name);
            std::string const k = key.integer ? "5" : "'k'";
            std::string build = "$t = ['x' => 0];";
            if (content.php != nullptr) {
                build = "$inner = [1]; $t = ['x' => 0, ";
                build += k;
                build += content.byReference ? " => &" : " => ";
                build += content.php;
                build += "];";
            }
            // PHP's answers: [is_array, the write went through, $t after it].
            std::string code = "(function () { ";
            code += build;
            code += " $isArray = is_array($t[";
            code += k;
            code += "] ?? null); try { @$t[";
            code += k;
            code +=
                "][] = 2; $wrote = true; } catch (Error $e) { $wrote = false; } return [$isArray, $wrote, $t]; })()";
            ZVal php = engine::eval(code);
            ASSERT_TRUE(php.isArray());
            bool const phpIsArray = Z_TYPE_P(zend_hash_index_find(php.asArray().get(), 0)) == IS_TRUE;
            bool const phpWrote = Z_TYPE_P(zend_hash_index_find(php.asArray().get(), 1)) == IS_TRUE;

            // The same table, held once, built by PHP and separated into our hands.
            ZVal variable = engine::eval("(function () { " + build + " return $t; })()");
            ZendArray::InPlace outer = ZendArray::separateIn(variable);
            ASSERT_FALSE(outer.isNull());
            ZendArray table = outer.share();
            variable.release();  // the handle holds it once now
            ASSERT_EQ(table.refCount(), 1u);
            zval* shared =
                content.php != nullptr && std::string_view(content.php) == "$inner"
                    ? (key.integer ? zend_hash_index_find(table.get(), 5) : zend_hash_str_find(table.get(), "k", 1))
                    : nullptr;
            zend_array* const sharedInner =
                shared != nullptr ? Z_ARR_P(Z_ISREF_P(shared) ? Z_REFVAL_P(shared) : shared) : nullptr;
            // The closure's $inner is gone with it: a handle stands in for it.
            std::optional<ZendArray> innerHolder;
            if (sharedInner != nullptr) {
                innerHolder.emplace(sharedInner);
            }
            uint32_t const sharedCount = sharedInner != nullptr ? GC_REFCOUNT(sharedInner) : 0;
            uint32_t const elements = zend_hash_num_elements(table.get());

            ZendArray::Slot slot = key.slot(table);
            ASSERT_FALSE(slot.isNull());
            EXPECT_EQ(zend_hash_num_elements(table.get()), elements + (content.php == nullptr ? 1 : 0));
            EXPECT_EQ(slot.value().deref().isArray(), phpIsArray);  // told before anything is made
            EXPECT_EQ(slot.value().isNull(), content.php == nullptr || std::string_view(content.php) == "null");
            if (sharedInner != nullptr) {
                EXPECT_EQ(GC_REFCOUNT(sharedInner), sharedCount);  // reading it separates nothing
            }
            ZendArray::InPlace writer = slot.nested();
            // false: PHP converts it to an array (deprecated since 8.1); nested() converts nothing.
            EXPECT_EQ(!writer.isNull(), phpWrote && std::string_view(content.name) != "false");
            if (!writer.isNull()) {
                EXPECT_EQ(writer.refCount(), 1u);
                EXPECT_TRUE(writer.add(ZVal(2)));
                if (sharedInner != nullptr && !content.byReference) {
                    EXPECT_NE(writer.get(), sharedInner);  // separated in the slot: the other holder's is left
                    EXPECT_EQ(zend_hash_num_elements(sharedInner), 1u);
                }
            }
            if (std::string_view(content.name) != "false") {
                ZVal ours(table);
                EXPECT_TRUE(zend_is_identical(ours.get(), zend_hash_index_find(php.asArray().get(), 2)));
            }
        }
    }
    // A refused slot gives a null writer: here a table held twice.
    ZendArray held(size_t{1});
    ZendArray second(held);  // NOLINT(performance-unnecessary-copy-initialization): the second holder
    EXPECT_TRUE(held.slot("k").nested().isNull());
    EXPECT_EQ(held.size(), 0u);
    (void)zhandles::test::takeRefusalWarnings();
}

// In a persistent table (this thread's own) slot().nested() gives only a
// nested table held once: no request table goes into it.
TEST(NestedWrite, SlotNestedInAPersistentTable) {
    ZendArray table = ZendArray::persistent(4);
    {
        ZendArray inner = ZendArray::persistent(1);
        ASSERT_TRUE(table.add("list", ZVal(std::move(inner))));
    }
    ZendArray::InPlace list = table.slot("list").nested();
    ASSERT_FALSE(list.isNull());
    EXPECT_EQ(list.get(), Z_ARR_P(zend_hash_str_find(table.get(), "list", 4)));
    EXPECT_TRUE(list.add(ZVal(1)));
    ZendArray::Slot missing = table.slot("missing");
    EXPECT_TRUE(missing.value().isNull());
    EXPECT_TRUE(missing.nested().isNull());  // a new request table would dangle there
    EXPECT_TRUE(Z_TYPE_P(zend_hash_str_find(table.get(), "missing", 7)) == IS_NULL);  // slot()'s null stays
    (void)zhandles::test::takeRefusalWarnings();
}
