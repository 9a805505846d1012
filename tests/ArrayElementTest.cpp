// ArrayElementTest.cpp - keyed, indexed and appended element edits and lookups through ZendArray handles.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zhandles/zhandles.h>

#include "Engine.h"
#include "FrozenTable.h"
#include "RefusalWarnings.h"

namespace {

using namespace std::string_view_literals;

// A counted request string used as an element value: its count shows where
// the reference handed to an edit went.
struct Value {
    ZendString s;
    explicit Value(char const* text) : s(text) {}
    uint32_t refs() const { return GC_REFCOUNT(s.get()); }
    // A value carrying a reference of its own.
    ZVal copy() const { return ZVal(s); }
};

// One way of naming the element under test, as each overload family takes it,
// with the engine's own lookup of the same key as the witness.
struct KeyForm {
    char const* name;
    bool (*add)(ZendArray&, ZVal);
    bool (*insert)(ZendArray&, ZVal);
    ZVal (*at)(ZendArray const&);
    bool (*contains)(ZendArray const&);
    bool (*remove)(ZendArray&);
    zval* (*find)(HashTable*);
};

zval* findTextK(HashTable* t) { return zend_hash_str_find(t, "k", 1); }
zval* findIndex7(HashTable* t) { return zend_hash_index_find(t, 7); }

// clang-format off: one operation a line, the five of a key form together
KeyForm const keyForms[] = {
    {"ZendString",
     [](ZendArray& a, ZVal v) { return a.add(ZendString("k"), std::move(v)); },
     [](ZendArray& a, ZVal v) { return a.insert(ZendString("k"), std::move(v)); },
     [](ZendArray const& a) { return a.at(ZendString("k")); },
     [](ZendArray const& a) { return a.contains(ZendString("k")); },
     [](ZendArray& a) { return a.remove(ZendString("k")); },
     findTextK},
    {"char const*",
     [](ZendArray& a, ZVal v) { return a.add("k", std::move(v)); },
     [](ZendArray& a, ZVal v) { return a.insert("k", std::move(v)); },
     [](ZendArray const& a) { return a.at("k"); },
     [](ZendArray const& a) { return a.contains("k"); },
     [](ZendArray& a) { return a.remove("k"); },
     findTextK},
    {"string_view",
     [](ZendArray& a, ZVal v) { return a.add("k"sv, std::move(v)); },
     [](ZendArray& a, ZVal v) { return a.insert("k"sv, std::move(v)); },
     [](ZendArray const& a) { return a.at("k"sv); },
     [](ZendArray const& a) { return a.contains("k"sv); },
     [](ZendArray& a) { return a.remove("k"sv); },
     findTextK},
    {"size_t",
     [](ZendArray& a, ZVal v) { return a.add(size_t{7}, std::move(v)); },
     [](ZendArray& a, ZVal v) { return a.insert(size_t{7}, std::move(v)); },
     [](ZendArray const& a) { return a.at(size_t{7}); },
     [](ZendArray const& a) { return a.contains(size_t{7}); },
     [](ZendArray& a) { return a.remove(size_t{7}); },
     findIndex7},
    {"int",
     [](ZendArray& a, ZVal v) { return a.add(7, std::move(v)); },
     [](ZendArray& a, ZVal v) { return a.insert(7, std::move(v)); },
     [](ZendArray const& a) { return a.at(7); },
     [](ZendArray const& a) { return a.contains(7); },
     [](ZendArray& a) { return a.remove(7); },
     findIndex7},
};
// clang-format on

// The slot number of an element of a hash table.
std::ptrdiff_t slotOf(HashTable* t, zval* element) { return reinterpret_cast<Bucket*>(element) - t->arData; }

// A literal frozen as the opcode cache freezes one: the interned "name" under
// the interned key "k" and under 7.
void fillLiteral(zend_array* t) {
    zval v;
    ZVAL_INTERNED_STR(&v, ZSTR_KNOWN(ZEND_STR_NAME));
    zend_hash_add(t, ZSTR_CHAR('k'), &v);
    zend_hash_index_add(t, 7, &v);
}

}  // namespace

// The whole life of one element through each key form, with the value's
// count read after every call that succeeds or fails.
TEST(ArrayElement, EveryKeyFormAddsFindsReplacesAndRemoves) {
    for (KeyForm const& form : keyForms) {
        SCOPED_TRACE(form.name);
        Value first("first");
        Value second("second");
        ZendArray a(size_t{0});

        EXPECT_FALSE(form.contains(a));
        EXPECT_FALSE(static_cast<bool>(form.at(a)));
        EXPECT_FALSE(form.remove(a));

        EXPECT_TRUE(form.add(a, first.copy()));
        EXPECT_EQ(first.refs(), 2u);
        zval* stored = form.find(a.get());
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(Z_STR_P(stored), first.s.get());

        // A present key: the engine gives no slot, the element stays and the
        // refused value's reference is dropped, also when it was moved in.
        EXPECT_FALSE(form.add(a, second.copy()));
        EXPECT_EQ(second.refs(), 1u);
        ZVal moved = second.copy();
        EXPECT_FALSE(form.add(a, std::move(moved)));
        EXPECT_TRUE(moved.isUndef());
        EXPECT_EQ(second.refs(), 1u);
        EXPECT_EQ(Z_STR_P(form.find(a.get())), first.s.get());
        EXPECT_EQ(first.refs(), 2u);

        {
            ZVal found = form.at(a);
            ASSERT_TRUE(found.isString());
            EXPECT_EQ(Z_STR_P(found.get()), first.s.get());
            EXPECT_EQ(first.refs(), 3u);
        }
        EXPECT_EQ(first.refs(), 2u);
        EXPECT_TRUE(form.contains(a));
        EXPECT_EQ(first.refs(), 2u);

        EXPECT_TRUE(form.insert(a, second.copy()));
        EXPECT_EQ(first.refs(), 1u);
        EXPECT_EQ(second.refs(), 2u);
        EXPECT_EQ(Z_STR_P(form.find(a.get())), second.s.get());
        EXPECT_EQ(a.size(), 1u);

        EXPECT_TRUE(form.remove(a));
        EXPECT_EQ(second.refs(), 1u);
        EXPECT_EQ(form.find(a.get()), nullptr);
        EXPECT_FALSE(form.contains(a));
        EXPECT_FALSE(form.remove(a));
        EXPECT_TRUE(form.at(a).isUndef());

        // insert also stores where nothing was.
        EXPECT_TRUE(form.insert(a, first.copy()));
        EXPECT_EQ(first.refs(), 2u);
        EXPECT_EQ(a.size(), 1u);
        a.release();
        EXPECT_EQ(first.refs(), 1u);
    }
}

// Refused keys never reach the engine: the table holds an element under the
// empty key, which a length-0 text lookup would otherwise find.
TEST(ArrayElement, RefusedKeysNeverReachTheEngine) {
    // clang-format off: one operation a line, the five of a key form together
    struct Case {
        char const* name;
        bool (*add)(ZendArray&, ZVal);
        bool (*insert)(ZendArray&, ZVal);
        ZVal (*at)(ZendArray const&);
        bool (*contains)(ZendArray const&);
        bool (*remove)(ZendArray&);
    } const cases[] = {
        {"null char const*",
         [](ZendArray& a, ZVal v) { return a.add(static_cast<char const*>(nullptr), std::move(v)); },
         [](ZendArray& a, ZVal v) { return a.insert(static_cast<char const*>(nullptr), std::move(v)); },
         [](ZendArray const& a) { return a.at(static_cast<char const*>(nullptr)); },
         [](ZendArray const& a) { return a.contains(static_cast<char const*>(nullptr)); },
         [](ZendArray& a) { return a.remove(static_cast<char const*>(nullptr)); }},
        {"empty char const*",
         [](ZendArray& a, ZVal v) { return a.add("", std::move(v)); },
         [](ZendArray& a, ZVal v) { return a.insert("", std::move(v)); },
         [](ZendArray const& a) { return a.at(""); },
         [](ZendArray const& a) { return a.contains(""); },
         [](ZendArray& a) { return a.remove(""); }},
        {"empty view",
         [](ZendArray& a, ZVal v) { return a.add(""sv, std::move(v)); },
         [](ZendArray& a, ZVal v) { return a.insert(""sv, std::move(v)); },
         [](ZendArray const& a) { return a.at(""sv); },
         [](ZendArray const& a) { return a.contains(""sv); },
         [](ZendArray& a) { return a.remove(""sv); }},
        {"view with null data",
         [](ZendArray& a, ZVal v) { return a.add(std::string_view(), std::move(v)); },
         [](ZendArray& a, ZVal v) { return a.insert(std::string_view(), std::move(v)); },
         [](ZendArray const& a) { return a.at(std::string_view()); },
         [](ZendArray const& a) { return a.contains(std::string_view()); },
         [](ZendArray& a) { return a.remove(std::string_view()); }},
        {"null ZendString",
         [](ZendArray& a, ZVal v) { return a.add(ZendString(), std::move(v)); },
         [](ZendArray& a, ZVal v) { return a.insert(ZendString(), std::move(v)); },
         [](ZendArray const& a) { return a.at(ZendString()); },
         [](ZendArray const& a) { return a.contains(ZendString()); },
         [](ZendArray& a) { return a.remove(ZendString()); }},
    };
    // clang-format on
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Value value("value");
        ZendArray a(size_t{0});
        zval held;
        ZVAL_LONG(&held, 42);
        ASSERT_NE(zend_hash_str_add(a.get(), "", 0, &held), nullptr);

        EXPECT_FALSE(c.add(a, value.copy()));
        EXPECT_EQ(value.refs(), 1u);
        EXPECT_FALSE(c.insert(a, value.copy()));
        EXPECT_EQ(value.refs(), 1u);
        EXPECT_TRUE(c.at(a).isUndef());
        EXPECT_FALSE(c.contains(a));
        EXPECT_FALSE(c.remove(a));

        EXPECT_EQ(a.get()->nNumUsed, 1u);
        zval* kept = zend_hash_str_find(a.get(), "", 0);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(Z_LVAL_P(kept), 42);
    }
}

// A value that holds nothing would be counted by the engine as an element.
TEST(ArrayElement, UndefValuesAreRefused) {
    for (KeyForm const& form : keyForms) {
        SCOPED_TRACE(form.name);
        ZendArray a(size_t{0});
        EXPECT_FALSE(form.add(a, ZVal()));
        EXPECT_FALSE(form.insert(a, ZVal()));
        EXPECT_EQ(form.find(a.get()), nullptr);
        EXPECT_EQ(a.get()->nNumUsed, 0u);
    }
    ZendArray a(size_t{0});
    EXPECT_FALSE(a.add(ZVal()));
    EXPECT_EQ(a.get()->nNumUsed, 0u);
    EXPECT_EQ(a.get()->nNextFreeElement, ZEND_LONG_MIN);
}

TEST(ArrayElement, NullHandleRefusesEveryFormAndReleasesTheValue) {
    Value value("value");
    ZendArray none;
    for (KeyForm const& form : keyForms) {
        SCOPED_TRACE(form.name);
        EXPECT_FALSE(form.add(none, value.copy()));
        EXPECT_EQ(value.refs(), 1u);
        EXPECT_FALSE(form.insert(none, value.copy()));
        EXPECT_EQ(value.refs(), 1u);
        EXPECT_TRUE(form.at(none).isUndef());
        EXPECT_FALSE(form.contains(none));
        EXPECT_FALSE(form.remove(none));
    }
    EXPECT_FALSE(none.add(value.copy()));
    EXPECT_EQ(value.refs(), 1u);
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(engine::liveBlocks(), 1u);  // the value's string alone
}

// Immutable tables answer lookups like any other and take no write; the
// engine's own empty array is one, a frozen literal another.
TEST(ArrayElement, ImmutableTableAnswersLookupsAndRefusesWrites) {
    Value value("value");
    engine::FrozenTable literal(fillLiteral);
    zend_string* const text = ZSTR_KNOWN(ZEND_STR_NAME);
    zend_array* table = literal.get();
    ZendArray frozen(table);
    ZendArray empty(const_cast<zend_array*>(&zend_empty_array));
    ASSERT_TRUE(frozen.isImmutable());
    ASSERT_TRUE(empty.isImmutable());
    ASSERT_TRUE(ZSTR_IS_INTERNED(text));
    uint32_t const emptyCount = GC_REFCOUNT(&zend_empty_array);

    for (KeyForm const& form : keyForms) {
        SCOPED_TRACE(form.name);
        EXPECT_TRUE(form.contains(frozen));
        ZVal found = form.at(frozen);
        EXPECT_EQ(found.getTypeInfo(), uint32_t{IS_STRING});  // interned: held uncounted
        EXPECT_EQ(Z_STR_P(found.get()), text);

        EXPECT_FALSE(form.add(frozen, value.copy()));
        EXPECT_EQ(value.refs(), 1u);
        EXPECT_FALSE(form.insert(frozen, value.copy()));
        EXPECT_EQ(value.refs(), 1u);
        EXPECT_FALSE(form.remove(frozen));
        zval* kept = form.find(table);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(Z_STR_P(kept), text);

        EXPECT_FALSE(form.contains(empty));
        EXPECT_TRUE(form.at(empty).isUndef());
        EXPECT_FALSE(form.add(empty, value.copy()));
        EXPECT_FALSE(form.insert(empty, value.copy()));
        EXPECT_FALSE(form.remove(empty));
        EXPECT_EQ(value.refs(), 1u);
    }
    EXPECT_FALSE(frozen.add(value.copy()));
    EXPECT_FALSE(empty.add(value.copy()));
    EXPECT_EQ(value.refs(), 1u);

    EXPECT_EQ(table->nNumUsed, 2u);
    EXPECT_EQ(table->nNumOfElements, 2u);
    EXPECT_EQ(GC_REFCOUNT(table), 2u);
    EXPECT_EQ(zend_empty_array.nNumUsed, 0u);
    EXPECT_EQ(GC_REFCOUNT(&zend_empty_array), emptyCount);
}

// A string handle of length 0 is the empty key, which text keys cannot name.
TEST(ArrayElement, EmptyStringHandleIsAValidKey) {
    Value first("first");
    Value second("second");
    ZendString emptyKey("");
    ASSERT_FALSE(emptyKey.isNull());
    ZendArray a(size_t{0});

    EXPECT_TRUE(a.add(emptyKey, first.copy()));
    EXPECT_EQ(first.refs(), 2u);
    zval* stored = zend_hash_str_find(a.get(), "", 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(Z_STR_P(stored), first.s.get());
    EXPECT_TRUE(a.contains(emptyKey));
    EXPECT_FALSE(a.contains(""));
    EXPECT_EQ(Z_STR_P(a.at(emptyKey).get()), first.s.get());

    EXPECT_FALSE(a.add(emptyKey, second.copy()));
    EXPECT_EQ(second.refs(), 1u);
    EXPECT_TRUE(a.insert(emptyKey, second.copy()));
    EXPECT_EQ(first.refs(), 1u);
    EXPECT_EQ(second.refs(), 2u);
    EXPECT_TRUE(a.remove(emptyKey));
    EXPECT_EQ(second.refs(), 1u);
    EXPECT_TRUE(a.empty());
}

// Text keys stay string keys as spelled: "5" is not the index 5.
TEST(ArrayElement, NumericTextIsNotAnIndex) {
    struct Case {
        char const* name;
        bool (*add)(ZendArray&, ZVal);
    } const cases[] = {
        {"ZendString", [](ZendArray& a, ZVal v) { return a.add(ZendString("5"), std::move(v)); }},
        {"char const*", [](ZendArray& a, ZVal v) { return a.add("5", std::move(v)); }},
        {"string_view", [](ZendArray& a, ZVal v) { return a.add("5"sv, std::move(v)); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Value text("under text");
        Value index("under index");
        ZendArray a(size_t{0});
        ASSERT_TRUE(c.add(a, text.copy()));

        EXPECT_NE(zend_hash_str_find(a.get(), "5", 1), nullptr);
        EXPECT_EQ(zend_hash_index_find(a.get(), 5), nullptr);
        EXPECT_FALSE(a.contains(5));
        EXPECT_FALSE(a.contains(size_t{5}));
        EXPECT_TRUE(a.at(5).isUndef());
        EXPECT_FALSE(a.remove(5));
        EXPECT_TRUE(a.contains("5"));
        EXPECT_TRUE(a.contains(ZendString("5")));

        EXPECT_TRUE(a.add(5, index.copy()));
        EXPECT_EQ(a.size(), 2u);
        EXPECT_EQ(Z_STR_P(a.at("5").get()), text.s.get());
        EXPECT_EQ(Z_STR_P(a.at(5).get()), index.s.get());
        EXPECT_EQ(text.refs(), 2u);
        EXPECT_EQ(index.refs(), 2u);
    }
}

// A view key holds every byte; a char const* key ends at its first NUL.
TEST(ArrayElement, EmbeddedNulKeyDiffersFromItsPrefix) {
    Value withNul("with NUL");
    Value prefix("prefix");
    auto const key = "a\0b"sv;
    ZendArray a(size_t{0});

    ASSERT_TRUE(a.add(key, withNul.copy()));
    EXPECT_TRUE(a.contains(key));
    EXPECT_TRUE(a.contains(ZendString(key)));
    EXPECT_FALSE(a.contains("a"));
    EXPECT_FALSE(a.contains("a"sv));
    EXPECT_FALSE(a.contains("a\0b"));

    ASSERT_TRUE(a.add("a\0b", prefix.copy()));  // stored under "a"
    EXPECT_EQ(a.size(), 2u);
    EXPECT_NE(zend_hash_str_find(a.get(), "a", 1), nullptr);
    EXPECT_EQ(Z_STR_P(a.at(key).get()), withNul.s.get());
    EXPECT_EQ(Z_STR_P(a.at("a").get()), prefix.s.get());

    EXPECT_TRUE(a.remove(key));
    EXPECT_EQ(withNul.refs(), 1u);
    EXPECT_TRUE(a.contains("a"));
    EXPECT_EQ(prefix.refs(), 2u);
}

// The append takes the engine's next free integer key, which every integer
// key stored so far has moved on.
TEST(ArrayElement, AppendTakesTheNextFreeIndex) {
    struct Case {
        char const* name;
        void (*before)(ZendArray&);
        zend_ulong next;
    } const cases[] = {
        {"fresh table", [](ZendArray&) {}, 0},
        {"after two appends",
         [](ZendArray& a) {
             EXPECT_TRUE(a.add(ZVal(1)));
             EXPECT_TRUE(a.add(ZVal(2)));
         },
         2},
        {"after add(10)", [](ZendArray& a) { EXPECT_TRUE(a.add(10, ZVal(1))); }, 11},
        {"after insert(20) and add(3)",
         [](ZendArray& a) {
             EXPECT_TRUE(a.insert(size_t{20}, ZVal(1)));
             EXPECT_TRUE(a.add(3, ZVal(2)));
         },
         21},
        {"after add(10) was removed",
         [](ZendArray& a) {
             EXPECT_TRUE(a.add(10, ZVal(1)));
             EXPECT_TRUE(a.remove(10));
         },
         11},
        {"after a string key", [](ZendArray& a) { EXPECT_TRUE(a.add("s", ZVal(1))); }, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Value value("value");
        ZendArray a(size_t{0});
        c.before(a);
        size_t const sizeBefore = a.size();
        EXPECT_TRUE(a.add(value.copy()));
        EXPECT_EQ(value.refs(), 2u);
        EXPECT_EQ(a.size(), sizeBefore + 1);
        zval* stored = zend_hash_index_find(a.get(), c.next);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(Z_STR_P(stored), value.s.get());
    }

    // The literal 0 picks the integer overloads, not a null char const*.
    ZendArray a(size_t{0});
    EXPECT_TRUE(a.add(0, ZVal(1)));
    EXPECT_TRUE(a.insert(0, ZVal(2)));
    EXPECT_TRUE(a.contains(0));
    EXPECT_EQ(a.at(0).asLong(), 2);
    EXPECT_TRUE(HT_IS_PACKED(a.get()));
    EXPECT_TRUE(a.remove(0));
}

TEST(ArrayElement, AppendAfterTheLargestIndexIsRefused) {
    Value value("value");
    ZendArray a(size_t{0});
    ASSERT_TRUE(a.add(static_cast<size_t>(ZEND_LONG_MAX), ZVal(1)));
    EXPECT_FALSE(a.add(value.copy()));
    EXPECT_EQ(value.refs(), 1u);
    EXPECT_EQ(a.size(), 1u);
}

// A replaced element keeps its slot; the engine releases the old value.
TEST(ArrayElement, InsertReplacesInPlace) {
    for (KeyForm const& form : keyForms) {
        SCOPED_TRACE(form.name);
        ZendArray a(size_t{0});
        ASSERT_TRUE(a.add("before", ZVal(1)));
        ZendString old("old");
        zend_string* oldString = old.get();
        ASSERT_TRUE(form.add(a, ZVal(std::move(old))));  // the table holds its only reference
        ASSERT_TRUE(a.add(99, ZVal(3)));

        Value replacement("new");
        EXPECT_TRUE(form.insert(a, replacement.copy()));
        EXPECT_TRUE(engine::wasEfreed(oldString));
        EXPECT_EQ(replacement.refs(), 2u);
        zval* stored = form.find(a.get());
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(Z_STR_P(stored), replacement.s.get());
        EXPECT_EQ(slotOf(a.get(), stored), 1);
        EXPECT_EQ(a.get()->nNumUsed, 3u);
        EXPECT_EQ(a.size(), 3u);
        EXPECT_EQ(slotOf(a.get(), zend_hash_index_find(a.get(), 99)), 2);
    }
}

// Edits act on the table in place, so every holder sees them.
// The engine writes a table only while it is held once (HT_ASSERT_RC1), and so
// do the handles: while anybody else holds the table, every edit form is
// refused, the sunk value is released, and the table (its elements, count and
// slot array) is as it was; once the handle holds it alone, the same edit goes
// in. Each kind of other holder: another handle, a value, a PHP variable.
TEST(ArrayElement, EditsOfATableHeldTwiceAreRefused) {
    struct Holder {
        char const* name;
        void (*hold)(std::optional<ZendArray>& handle, std::optional<ZVal>& value, zval& variable, zend_array* t);
    } const holders[] = {
        {"another handle",
         [](std::optional<ZendArray>& h, std::optional<ZVal>&, zval&, zend_array* t) { h.emplace(t); }},
        {"a value",
         [](std::optional<ZendArray>&, std::optional<ZVal>& v, zval&, zend_array* t) { v.emplace(ZendArray(t)); }},
        {"a PHP variable",
         [](std::optional<ZendArray>&, std::optional<ZVal>&, zval& z, zend_array* t) {
             ZVAL_ARR(&z, t);
             GC_ADDREF(t);
         }},
    };
    using Edit = bool (*)(ZendArray&, ZVal);
    std::vector<std::pair<std::string, Edit>> edits;
    for (KeyForm const& form : keyForms) {
        edits.emplace_back(std::string(form.name) + " add", form.add);
        edits.emplace_back(std::string(form.name) + " insert", form.insert);
    }
    edits.emplace_back("append", [](ZendArray& a, ZVal v) { return a.add(std::move(v)); });
    edits.emplace_back("PHP-key add", [](ZendArray& a, ZVal v) { return a.add(ZendArray::PhpKey("k"), std::move(v)); });
    edits.emplace_back("PHP-key insert",
                       [](ZendArray& a, ZVal v) { return a.insert(ZendArray::PhpKey("7"), std::move(v)); });
    edits.emplace_back("nested", [](ZendArray& a, ZVal v) { return a.nested("n").add(std::move(v)); });
    Value value("value");
    for (Holder const& holder : holders) {
        for (auto const& [name, edit] : edits) {
            SCOPED_TRACE(std::string(holder.name) + ", " + name);
            ZendArray table(size_t{8});
            ASSERT_TRUE(table.add("a", ZVal(1)) && table.add(3, ZVal(2)) && table.add("n", ZVal::makeNull()));
            zend_array* t = table.get();
            std::optional<ZendArray> handle;
            std::optional<ZVal> other;
            zval variable;
            ZVAL_UNDEF(&variable);
            holder.hold(handle, other, variable, t);
            ASSERT_EQ(GC_REFCOUNT(t), 2u);
            void* slots = t->arData;
            uint32_t const used = t->nNumUsed;

            EXPECT_FALSE(edit(table, value.copy()));
            EXPECT_EQ(value.refs(), 1u);  // the refused value was released
            EXPECT_EQ(GC_REFCOUNT(t), 2u);
            EXPECT_EQ(t->arData, slots);
            EXPECT_EQ(t->nNumUsed, used);
            EXPECT_EQ(zend_array_count(t), 3u);
            EXPECT_EQ(Z_TYPE_P(zend_hash_str_find(t, "n", 1)), IS_NULL);

            // The other holder goes: the handle holds the table alone and writes it.
            handle.reset();
            other.reset();
            zval_ptr_dtor(&variable);
            ASSERT_EQ(GC_REFCOUNT(t), 1u);
            EXPECT_TRUE(edit(table, value.copy()));
        }
    }
    // Removal, in every key form: refused while shared, done once alone.
    for (KeyForm const& form : keyForms) {
        SCOPED_TRACE(form.name);
        ZendArray table(size_t{2});
        ASSERT_TRUE(form.add(table, ZVal(1)));
        ZendArray second(table);  // NOLINT(performance-unnecessary-copy-initialization): the second holder
        EXPECT_FALSE(form.remove(table));
        EXPECT_TRUE(form.contains(second));
        second.release();
        EXPECT_TRUE(form.remove(table));
        EXPECT_FALSE(form.find(table.get()));
    }
    {
        ZendArray table(size_t{2});
        ASSERT_TRUE(table.add(ZendArray::PhpKey("7"), ZVal(1)));
        ZendArray second(table);  // NOLINT(performance-unnecessary-copy-initialization): the second holder
        EXPECT_FALSE(table.remove(ZendArray::PhpKey("7")));
        EXPECT_TRUE(zend_hash_index_exists(table.get(), 7));
    }
}

// separate() gives the handle a table of its own: its edits go in, and the
// other holder keeps what it had.
TEST(ArrayElement, SeparatedHandleEditsItsOwnTable) {
    Value first("first");
    ZendArray a(size_t{0});
    ASSERT_TRUE(a.add("k", first.copy()));
    ZendArray b = a;
    ASSERT_EQ(a.refCount(), 2u);
    EXPECT_FALSE(b.insert("k", ZVal(2)));
    b.separate();
    ASSERT_NE(a.get(), b.get());
    EXPECT_EQ(a.refCount(), 1u);
    EXPECT_EQ(b.refCount(), 1u);
    EXPECT_TRUE(b.insert("k", ZVal(2)));
    EXPECT_TRUE(b.add(ZVal(5)));
    EXPECT_EQ(Z_STR_P(zend_hash_str_find(a.get(), "k", 1)), first.s.get());
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(first.refs(), 2u);  // the string's handle and `a`'s element
}

// The engine keeps a string key itself, with a reference of its own, and
// caches its hash in it; text keys get a key string made by the engine.
TEST(ArrayElement, StringKeyIsKeptByTheEngine) {
    ZendString key("key");
    ASSERT_EQ(ZSTR_H(key.get()), 0u);
    ZendArray a(size_t{0});

    EXPECT_TRUE(a.add(key, ZVal(1)));
    EXPECT_EQ(key.refCount(), 2u);
    EXPECT_NE(ZSTR_H(key.get()), 0u);
    Bucket* slot = a.get()->arData;
    EXPECT_EQ(slot->key, key.get());

    EXPECT_FALSE(a.add(key, ZVal(2)));
    EXPECT_EQ(key.refCount(), 2u);
    // A replacement keeps the element's key, even under an equal string of its own.
    EXPECT_TRUE(a.insert(key, ZVal(3)));
    EXPECT_TRUE(a.insert(ZendString("key"), ZVal(4)));
    EXPECT_EQ(slot->key, key.get());
    EXPECT_EQ(key.refCount(), 2u);

    EXPECT_TRUE(a.remove(key));
    EXPECT_EQ(key.refCount(), 1u);
    EXPECT_TRUE(a.insert(key, ZVal(5)));
    EXPECT_EQ(key.refCount(), 2u);

    zend_string* known = ZSTR_KNOWN(ZEND_STR_VALUE);
    uint32_t const knownCount = GC_REFCOUNT(known);
    EXPECT_TRUE(a.add(ZendString(known, false), ZVal(6)));
    EXPECT_EQ(a.get()->arData[1].key, known);
    EXPECT_EQ(GC_REFCOUNT(known), knownCount);

    EXPECT_TRUE(a.add("text"sv, ZVal(7)));
    zend_string* made = a.get()->arData[2].key;
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(engine::isLive(made));
    EXPECT_EQ(std::string_view(ZSTR_VAL(made), ZSTR_LEN(made)), "text"sv);

    a.release();
    EXPECT_EQ(key.refCount(), 1u);
    EXPECT_TRUE(engine::wasEfreed(made));
}

// at() copies the element as stored and adds a reference exactly when the
// value is counted.
TEST(ArrayElement, AtReturnsACountedCopyAsStored) {
    struct Case {
        char const* name;
        void (*make)(zval*);
    } const cases[] = {
        {"request string", [](zval* z) { ZVAL_STR(z, zend_string_init("text", 4, false)); }},
        {"interned string", [](zval* z) { ZVAL_INTERNED_STR(z, ZSTR_KNOWN(ZEND_STR_NAME)); }},
        {"long", [](zval* z) { ZVAL_LONG(z, -3); }},
        {"double", [](zval* z) { ZVAL_DOUBLE(z, 0.5); }},
        {"null", [](zval* z) { ZVAL_NULL(z); }},
        {"table", [](zval* z) { ZVAL_ARR(z, zend_new_array(0)); }},
        {"engine's empty array", [](zval* z) { ZVAL_EMPTY_ARRAY(z); }},
        {"reference",
         [](zval* z) {
             zval inner;
             ZVAL_LONG(&inner, 8);
             ZVAL_NEW_REF(z, &inner);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZendArray a(size_t{0});
        zval made{};  // a whole value word, also for the types that set none
        c.make(&made);
        zval* stored = zend_hash_index_add(a.get(), 4, &made);
        ASSERT_NE(stored, nullptr);
        bool const counted = Z_REFCOUNTED_P(stored);
        bool const hasHeader = Z_TYPE_P(stored) >= IS_STRING;
        uint32_t const before = hasHeader ? GC_REFCOUNT(Z_COUNTED_P(stored)) : 0;
        {
            ZVal found = a.at(4);
            EXPECT_EQ(found.getTypeInfo(), Z_TYPE_INFO_P(stored));
            EXPECT_EQ(Z_PTR_P(found.get()), Z_PTR_P(stored));  // the whole value word
            if (hasHeader) {
                EXPECT_EQ(GC_REFCOUNT(Z_COUNTED_P(stored)), before + (counted ? 1 : 0));
            }
        }
        if (hasHeader) {
            EXPECT_EQ(GC_REFCOUNT(Z_COUNTED_P(stored)), before);
        }
    }
}

// addNew stores an absent key through every key form as add does, the
// engine's own lookup of the key as the witness, and the PHP key by the
// engine's array-key rule: "12" goes in as the integer 12, "012" as text.
TEST(ArrayElement, AddNewStoresAbsentKeysThroughEveryForm) {
    Value value("value");
    ZendArray a(size_t{0});
    ZendString engineKey("s");
    EXPECT_TRUE(a.addNew(engineKey, value.copy()));
    EXPECT_TRUE(a.addNew("t", value.copy()));
    EXPECT_TRUE(a.addNew("u"sv, value.copy()));
    EXPECT_TRUE(a.addNew(size_t{7}, value.copy()));
    EXPECT_TRUE(a.addNew(-3, value.copy()));
    EXPECT_TRUE(a.addNew(ZendArray::PhpKey("12"), value.copy()));
    EXPECT_TRUE(a.addNew(ZendArray::PhpKey("012"), value.copy()));
    ZendString numericKey("40");
    EXPECT_TRUE(a.addNew(ZendArray::PhpKey(numericKey), value.copy()));
    ZendString textKey("v");
    EXPECT_TRUE(a.addNew(ZendArray::PhpKey(textKey), value.copy()));
    ZVal borrowedFrom = value.copy();
    EXPECT_TRUE(a.addNew("w", borrowedFrom.borrow()));  // stored as ZVAL_COPY stores it

    EXPECT_EQ(zend_hash_num_elements(a.get()), 10u);
    EXPECT_EQ(value.refs(), 12u);  // ten in the table, the kept ZVal, the handle
    for (char const* text : {"s", "t", "u", "012", "v", "w"}) {
        SCOPED_TRACE(text);
        zval* slot = zend_hash_str_find(a.get(), text, std::strlen(text));
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(Z_STR_P(slot), value.s.get());
    }
    for (zend_ulong index : {zend_ulong{7}, static_cast<zend_ulong>(-3), zend_ulong{12}, zend_ulong{40}}) {
        SCOPED_TRACE(index);
        EXPECT_NE(zend_hash_index_find(a.get(), index), nullptr);
    }
    EXPECT_EQ(zend_hash_str_find(a.get(), "12", 2), nullptr);
    EXPECT_EQ(zend_hash_find(a.get(), engineKey.get()), zend_hash_str_find(a.get(), "s", 1));
    EXPECT_EQ(GC_REFCOUNT(engineKey.get()), 2u);  // the table keeps the engine string as the key
    EXPECT_TRUE(zhandles::test::takeRefusalWarnings().empty());
    a.release();
    EXPECT_EQ(value.refs(), 2u);
}

// addNew is refused where add is (a shared, immutable or null table, the
// empty text, a request value into a persistent table), with the value's
// reference released; through an in-place writer it lands in the slot's table.
TEST(ArrayElement, AddNewIsRefusedWhereAddIs) {
    Value value("value");
    ZendArray shared(size_t{0});
    ZendArray second = shared;
    EXPECT_FALSE(shared.addNew("k", value.copy()));
    EXPECT_FALSE(shared.addNew(1, value.copy()));
    EXPECT_FALSE(shared.addNew(ZendArray::PhpKey("k"), value.copy()));
    EXPECT_EQ(zend_hash_num_elements(shared.get()), 0u);
    second.release();
    EXPECT_FALSE(shared.addNew("", value.copy()));
    EXPECT_FALSE(shared.addNew(2, ZVal()));
    ZendArray immutable(const_cast<zend_array*>(&zend_empty_array));
    EXPECT_FALSE(immutable.addNew(3, value.copy()));
    ZendArray none;
    EXPECT_FALSE(none.addNew(4, value.copy()));
    ZendArray persistent = ZendArray::persistent(4);
    EXPECT_FALSE(persistent.addNew("k", value.copy()));
    EXPECT_EQ(zend_hash_num_elements(persistent.get()), 0u);
    EXPECT_EQ(value.refs(), 1u);

    std::vector<std::string> const warnings = zhandles::test::takeRefusalWarnings();
    std::vector<std::string> const expected = {
        "zhandles: addNew refused: the table is held more than once",
        "zhandles: addNew refused: the table is held more than once",
        "zhandles: addNew refused: the table is held more than once",
        "zhandles: addNew refused: the key (null, the empty text, or memory the table may not keep)",
        "zhandles: addNew refused: the value is IS_UNDEF or IS_INDIRECT",
        "zhandles: addNew refused: the table is immutable",
        "zhandles: addNew refused: null handle (no table)",
        "zhandles: addNew refused: a request value into a persistent table",
    };
    EXPECT_EQ(warnings, expected);

    ZVal variable{ZendArray(size_t{0})};
    EXPECT_TRUE(ZendArray::separateIn(variable).addNew("k", value.copy()));
    zval* stored = zend_hash_str_find(Z_ARRVAL_P(variable.get()), "k", 1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(Z_STR_P(stored), value.s.get());
}

#ifndef NDEBUG
// Without NDEBUG addNew looks the key up as add does: a present key is
// refused and reported, the element and the table unchanged.
TEST(ArrayElement, AddNewRefusesAPresentKeyInDebugBuilds) {
    Value first("first");
    Value second("second");
    ZendArray a(size_t{0});
    ASSERT_TRUE(a.add("k", first.copy()));
    ASSERT_TRUE(a.add(5, first.copy()));
    EXPECT_FALSE(a.addNew("k", second.copy()));
    EXPECT_FALSE(a.addNew(5, second.copy()));
    EXPECT_FALSE(a.addNew(ZendArray::PhpKey("5"), second.copy()));
    EXPECT_FALSE(a.addNew(ZendString("k"), second.copy()));
    EXPECT_EQ(second.refs(), 1u);
    EXPECT_EQ(zend_hash_num_elements(a.get()), 2u);
    EXPECT_EQ(Z_STR_P(zend_hash_str_find(a.get(), "k", 1)), first.s.get());
    std::vector<std::string> const expected(
        4, "zhandles: addNew refused: the key is present (addNew takes only absent keys)");
    EXPECT_EQ(zhandles::test::takeRefusalWarnings(), expected);
}
#endif

// A walk's entry key goes into another table as the engine stores it: the
// string key as that engine string (counted once more as the new table's
// key), the integer key as the index; a plain string key "7" stays the
// string key "7" (no numeric test), as the source table holds it. The
// engine's own lookups with the source's key are the witness.
TEST(ArrayElement, EntryKeysReachAnotherTableAsStored) {
    ZendArray source(size_t{0});
    ASSERT_TRUE(source.add("alpha", ZVal(1)));
    ASSERT_TRUE(source.add(ZendArray::PhpKey("007"), ZVal(2)));
    ASSERT_TRUE(source.add(7, ZVal(3)));
    ASSERT_TRUE(source.add(-1, ZVal(4)));
    ASSERT_TRUE(source.add("7", ZVal(5)));  // the plain string key "7", beside the integer 7

    ZendArray copy(size_t{0});
    ZendArray viaInsert(size_t{0});
    source.forEach([&](ZendArray::Entry e) {
        EXPECT_TRUE(copy.addNew(e.tableKey(), ZVal(*e.val)));
        EXPECT_TRUE(viaInsert.insert(e.tableKey(), ZVal(*e.val)));
    });
    EXPECT_EQ(zend_hash_num_elements(copy.get()), 5u);
    EXPECT_EQ(zend_hash_num_elements(viaInsert.get()), 5u);
    BorrowedArray(source.get()).forEach([&](BorrowedArray::Entry e) {
        zval* stored =
            e.hasStringKey() ? zend_hash_find(copy.get(), e.key().get()) : zend_hash_index_find(copy.get(), e.index());
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(Z_LVAL_P(stored), Z_LVAL_P(e.slot()));
        EXPECT_TRUE(copy.contains(e.tableKey()));
        EXPECT_EQ(copy.at(e.tableKey()).asLong(), Z_LVAL_P(e.slot()));
        EXPECT_EQ(BorrowedArray(copy.get()).at(e.tableKey()).get(), stored);
        if (e.hasStringKey() && !ZSTR_IS_INTERNED(e.key().get())) {
            EXPECT_EQ(GC_REFCOUNT(e.key().get()), 3u);  // the source's, the copy's and viaInsert's
        }
    });
    EXPECT_NE(zend_hash_str_find(copy.get(), "7", 1), nullptr);  // stored as the string key it was
    EXPECT_EQ(Z_LVAL_P(zend_hash_index_find(copy.get(), 7)), 3);
    EXPECT_EQ(Z_LVAL_P(zend_hash_str_find(copy.get(), "007", 3)), 2);

    // nested() and remove() take the same key.
    ZendArray groups(size_t{0});
    source.forEach([&](ZendArray::Entry e) { EXPECT_TRUE(groups.nested(e.tableKey()).add(ZVal(*e.val))); });
    EXPECT_EQ(zend_hash_num_elements(groups.get()), 5u);
    zval* group = zend_hash_index_find(groups.get(), static_cast<zend_ulong>(-1));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(Z_TYPE_P(group), IS_ARRAY);
    EXPECT_EQ(zend_hash_num_elements(Z_ARRVAL_P(group)), 1u);
    source.forEach([&](ZendArray::Entry e) { EXPECT_TRUE(copy.remove(e.tableKey())); });
    EXPECT_EQ(zend_hash_num_elements(copy.get()), 0u);
    EXPECT_TRUE(zhandles::test::takeRefusalWarnings().empty());
}

// A table's own key is refused where its form is: a shared or null table,
// and a request string key into a persistent table (the key would go with
// the request); a null table finds nothing.
TEST(ArrayElement, EntryKeysAreRefusedWhereTheirFormIs) {
    ZendArray source(size_t{0});
    ASSERT_TRUE(source.add(ZendString("request key"), ZVal(1)));
    ASSERT_TRUE(source.add(3, ZVal(2)));
    ZendArray persistent = ZendArray::persistent(4);
    ZendArray shared(size_t{0});
    ZendArray second = shared;
    ZendArray none;
    int integerKeys = 0;
    source.forEach([&](ZendArray::Entry e) {
        EXPECT_FALSE(shared.addNew(e.tableKey(), ZVal(1)));
        EXPECT_FALSE(shared.remove(e.tableKey()));
        EXPECT_FALSE(none.insert(e.tableKey(), ZVal(1)));
        EXPECT_FALSE(none.contains(e.tableKey()));
        if (e.hasStringKey()) {
            EXPECT_FALSE(persistent.insert(e.tableKey(), ZVal(1)));
        } else {
            EXPECT_TRUE(persistent.insert(e.tableKey(), ZVal(1)));  // an integer key has no memory of its own
            ++integerKeys;
        }
    });
    EXPECT_EQ(integerKeys, 1);
    EXPECT_EQ(zend_hash_num_elements(shared.get()), 0u);
    EXPECT_EQ(zend_hash_num_elements(persistent.get()), 1u);
    std::vector<std::string> const warnings = zhandles::test::takeRefusalWarnings();
    ASSERT_EQ(warnings.size(), 7u);
    EXPECT_EQ(warnings[3],
              "zhandles: insert refused: the key (null, the empty text, or memory the table may not keep)");
}

// slot() finds or inserts, as the engine's zend_hash_lookup family does:
// `$h[$w] = ($h[$w] ?? 0) + 1` over words, a third of them numeric, gives the
// counts the engine's own find-or-insert gives, one element per PHP key.
TEST(ArrayElement, SlotFindsOrInsertsAsTheEngineLooksUp) {
    char const* const words[] = {"a", "7", "b", "a", "07", "7", "", "a"};
    ZendArray counts(size_t{0});
    HashTable* witness = zend_new_array(0);
    for (char const* word : words) {
        ZendString text(word);
        ZendArray::Slot count = counts.slot(ZendArray::PhpKey(text));
        ASSERT_TRUE(count);
        if (count.value().isLong()) {
            ++Z_LVAL_P(count.get());
        } else {
            EXPECT_TRUE(count.value().isNull());  // inserted as null
            EXPECT_TRUE(count.assign(ZVal(1)));
        }
        zend_ulong numeric;  // the engine's own find-or-insert, by its key rule, as the witness
        zval* raw = ZEND_HANDLE_NUMERIC(text.get(), numeric) ? zend_hash_index_lookup(witness, numeric)
                                                             : zend_hash_lookup(witness, text.get());
        if (Z_TYPE_P(raw) == IS_LONG) {
            ++Z_LVAL_P(raw);
        } else {
            ZVAL_LONG(raw, 1);
        }
    }
    EXPECT_EQ(zend_hash_num_elements(counts.get()), zend_hash_num_elements(witness));
    EXPECT_EQ(zend_hash_num_elements(counts.get()), 5u);  // "a", 7, "b", "07", ""
    zend_ulong index;
    zend_string* key;
    zval* expected;
    ZEND_HASH_FOREACH_KEY_VAL(witness, index, key, expected) {
        zval* got = key != nullptr ? zend_hash_find(counts.get(), key) : zend_hash_index_find(counts.get(), index);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(Z_LVAL_P(got), Z_LVAL_P(expected));
    }
    ZEND_HASH_FOREACH_END();
    EXPECT_EQ(Z_LVAL_P(zend_hash_index_find(counts.get(), 7)), 2);
    zend_array_destroy(witness);

    // Every key form reaches the engine's slot for it.
    EXPECT_TRUE(counts.slot(size_t{7}).assign(ZVal(10)));
    EXPECT_TRUE(counts.slot("b").assign(ZVal(20)));
    EXPECT_TRUE(counts.slot("new"sv).assign(ZVal(30)));
    EXPECT_TRUE(counts.slot(ZendString("a")).assign(ZVal(40)));
    EXPECT_TRUE(counts.slot(ZendArray::PhpKey("8")).assign(ZVal(50)));
    EXPECT_EQ(Z_LVAL_P(zend_hash_index_find(counts.get(), 7)), 10);
    EXPECT_EQ(Z_LVAL_P(zend_hash_str_find(counts.get(), "b", 1)), 20);
    EXPECT_EQ(Z_LVAL_P(zend_hash_str_find(counts.get(), "new", 3)), 30);
    EXPECT_EQ(Z_LVAL_P(zend_hash_str_find(counts.get(), "a", 1)), 40);
    EXPECT_EQ(Z_LVAL_P(zend_hash_index_find(counts.get(), 8)), 50);
    EXPECT_EQ(zend_hash_num_elements(counts.get()), 7u);
    EXPECT_TRUE(zhandles::test::takeRefusalWarnings().empty());
}

// A borrowed value goes into the slot as ZVAL_COPY puts it: the reference
// added before what the slot held is released, so a slot given its own value
// (the only holder) keeps it alive; the value checks hold for borrowed values
// as for owned ones.
TEST(ArrayElement, SlotAssignOfABorrowedValue) {
    ZendArray a(size_t{0});
    ASSERT_TRUE(a.add("k", ZVal(ZendString("only the table holds me"))));
    zval* held = zend_hash_str_find(a.get(), "k", 1);
    zend_string* s = Z_STR_P(held);
    ASSERT_EQ(GC_REFCOUNT(s), 1u);
    EXPECT_TRUE(a.slot("k").assign(BorrowedValue(held)));  // its own value, borrowed from the slot
    EXPECT_TRUE(engine::isLive(s));
    EXPECT_EQ(GC_REFCOUNT(s), 1u);
    EXPECT_EQ(Z_STR_P(zend_hash_str_find(a.get(), "k", 1)), s);

    zval scalar;
    ZVAL_DOUBLE(&scalar, 2.5);
    EXPECT_TRUE(a.slot("k").assign(BorrowedValue(&scalar)));  // the string released: its last holder
    EXPECT_TRUE(engine::wasEfreed(s));
    EXPECT_EQ(Z_DVAL_P(zend_hash_str_find(a.get(), "k", 1)), 2.5);

    zval undef;
    ZVAL_UNDEF(&undef);
    zval target;
    ZVAL_LONG(&target, 1);
    zval indirect;
    ZVAL_INDIRECT(&indirect, &target);
    EXPECT_FALSE(a.slot("k").assign(BorrowedValue(&undef)));
    EXPECT_FALSE(a.slot("k").assign(BorrowedValue(&indirect)));
    EXPECT_EQ(Z_DVAL_P(zend_hash_str_find(a.get(), "k", 1)), 2.5);

    ZVal request(ZendString("request"));
    ZendArray persistent = ZendArray::persistent(2);
    EXPECT_FALSE(persistent.slot(1).assign(request.borrow()));  // request memory into a persistent table
    EXPECT_EQ(GC_REFCOUNT(Z_STR_P(request.get())), 1u);
    EXPECT_TRUE(a.slot(1).assign(request.borrow()));
    EXPECT_EQ(GC_REFCOUNT(Z_STR_P(request.get())), 2u);
    EXPECT_EQ(zhandles::test::takeRefusalWarnings().size(), 3u);
}

// assign() releases what the slot held and keeps the value checks; slot()
// is refused where the edits are, and a null slot refuses to store.
TEST(ArrayElement, SlotAssignReleasesAndIsRefusedWhereEditsAre) {
    Value first("first");
    Value second("second");
    ZendArray a(size_t{0});
    ASSERT_TRUE(a.add("k", first.copy()));
    ZendArray::Slot slot = a.slot("k");
    EXPECT_EQ(slot.value().get(), zend_hash_str_find(a.get(), "k", 1));
    EXPECT_TRUE(slot.assign(second.copy()));
    EXPECT_EQ(first.refs(), 1u);  // released by the table's destructor
    EXPECT_EQ(second.refs(), 2u);
    ZVal kept = second.copy();
    EXPECT_TRUE(a.slot(3).assign(kept.borrow()));  // a borrowed value: one reference more
    EXPECT_EQ(second.refs(), 4u);
    EXPECT_FALSE(a.slot(4).assign(ZVal()));  // IS_UNDEF refused; the slot keeps its null
    EXPECT_TRUE(BorrowedArray(a.get()).at(4).isNull());

    ZendArray second_holder = a;
    ZendArray::Slot refusedSlot = a.slot("k");
    EXPECT_FALSE(refusedSlot);
    EXPECT_FALSE(refusedSlot.assign(first.copy()));
    EXPECT_EQ(first.refs(), 1u);
    second_holder.release();
    EXPECT_FALSE(a.slot("").assign(ZVal(1)));
    ZendArray none;
    EXPECT_FALSE(none.slot(1));
    ZendArray persistent = ZendArray::persistent(4);
    ZendArray::Slot persistentSlot = persistent.slot(1);
    ASSERT_TRUE(persistentSlot);
    EXPECT_FALSE(persistentSlot.assign(first.copy()));  // request memory into a persistent table
    EXPECT_TRUE(persistentSlot.value().isNull());
    EXPECT_TRUE(persistentSlot.assign(ZVal(5)));
    EXPECT_EQ(first.refs(), 1u);
    EXPECT_EQ(zend_hash_num_elements(a.get()), 3u);

    std::vector<std::string> const expected = {
        "zhandles: assign refused: the value is IS_UNDEF or IS_INDIRECT",
        "zhandles: slot refused: the table is held more than once",
        "zhandles: assign refused: null slot (slot() was refused)",
        "zhandles: slot refused: the key (null, the empty text, or memory the table may not keep)",
        "zhandles: assign refused: null slot (slot() was refused)",
        "zhandles: slot refused: null handle (no table)",
        "zhandles: assign refused: a request value into a persistent table",
    };
    EXPECT_EQ(zhandles::test::takeRefusalWarnings(), expected);
}
