// EditRefusalTest.cpp - what element edits refuse: request memory in persistent tables, and indirect slots.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <zend_API.h>
#include <zend_object_handlers.h>
#include <zhandles/zhandles.h>

#include "Engine.h"
#include "FrozenTable.h"
#include "PhpCode.h"
#include "RefusalWarnings.h"

namespace {

// A persistent table as a module builds one at start-up (GC_PERSISTENT, the
// engine's destructor for internal values); the fixture frees it itself.
class PersistentTable {
public:
    PersistentTable() : table_(static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1))) {
        zend_hash_init(table_, 8, nullptr, ZVAL_INTERNAL_PTR_DTOR, 1);
    }
    ~PersistentTable() {
        zend_hash_destroy(table_);
        pefree(table_, 1);
    }
    PersistentTable(PersistentTable const&) = delete;
    PersistentTable& operator=(PersistentTable const&) = delete;
    HashTable* get() const { return table_; }

private:
    HashTable* table_;
};

ZendString persistentString(char const* text) {
    return ZendString::take(zend_string_init(text, std::strlen(text), true));
}

// A string laid out as the engine interns one at run time without the opcode
// cache: interned, in request memory, not IS_STR_PERMANENT.
class RequestInterned {
public:
    explicit RequestInterned(char const* text) : s_(zend_string_init(text, std::strlen(text), false)) {
        zend_string_hash_val(s_);
        GC_TYPE_INFO(s_) = GC_STRING | (IS_STR_INTERNED << GC_FLAGS_SHIFT);
    }
    ~RequestInterned() {
        GC_TYPE_INFO(s_) = GC_STRING;
        zend_string_release(s_);
    }
    RequestInterned(RequestInterned const&) = delete;
    RequestInterned& operator=(RequestInterned const&) = delete;
    zend_string* get() const { return s_; }

private:
    zend_string* s_;
};

// Every element edit, with the ZendString key it uses where it takes one.
struct Edit {
    char const* name;
    bool (*apply)(ZendArray& a, ZendString const& key, ZVal value);
    bool takesStringKey;
};
Edit const kEdits[] = {
    {"add(ZendString)", [](ZendArray& a, ZendString const& k, ZVal v) { return a.add(k, std::move(v)); }, true},
    {"add(char const*)", [](ZendArray& a, ZendString const&, ZVal v) { return a.add("key", std::move(v)); }, false},
    {"add(size_t)", [](ZendArray& a, ZendString const&, ZVal v) { return a.add(size_t{3}, std::move(v)); }, false},
    {"add(next)", [](ZendArray& a, ZendString const&, ZVal v) { return a.add(std::move(v)); }, false},
    {"insert(ZendString)", [](ZendArray& a, ZendString const& k, ZVal v) { return a.insert(k, std::move(v)); }, true},
    {"insert(string_view)",
     [](ZendArray& a, ZendString const&, ZVal v) { return a.insert(std::string_view("key"), std::move(v)); }, false},
    {"insert(int)", [](ZendArray& a, ZendString const&, ZVal v) { return a.insert(3, std::move(v)); }, false},
};

// Counted values in request memory, each made fresh; `block` is what must go
// back through efree when the refused value was the only holder.
struct RequestValue {
    char const* name;
    std::function<ZVal()> make;
};
std::vector<RequestValue> requestValues() {
    return {
        {"request string", [] { return ZVal(ZendString("request text")); }},
        {"request table", [] { return ZVal(ZendArray(size_t{1})); }},
        {"object",
         [] {
             zval z;
             object_init(&z);
             return ZVal::take(z);
         }},
        {"reference",
         [] {
             zval inner, ref;
             ZVAL_LONG(&inner, 5);
             ZVAL_NEW_REF(&ref, &inner);
             return ZVal::take(ref);
         }},
    };
}

}  // namespace

// The mirror of the refusal of persistent strings in request tables: what
// lives in request memory would dangle in a table that outlives the request.
TEST(EditRefusal, PersistentTablesRefuseRequestMemoryAndReleaseIt) {
    engine::ModuleStartup startup;  // where a module builds its persistent tables
    ZendString persistentKey = persistentString("key");
    for (Edit const& e : kEdits) {
        SCOPED_TRACE(e.name);
        PersistentTable made;
        ZendArray table = ZendArray::take(made.get());  // the creator's reference: count 1
        for (RequestValue const& r : requestValues()) {
            SCOPED_TRACE(r.name);
            ZVal kept = r.make();
            zend_refcounted* counted = Z_COUNTED_P(kept.get());
            EXPECT_FALSE(e.apply(table, persistentKey, kept));
            EXPECT_EQ(GC_REFCOUNT(counted), 1u);  // the refused copy was released
            EXPECT_FALSE(e.apply(table, persistentKey, std::move(kept)));
            EXPECT_TRUE(engine::wasEfreed(counted));
            EXPECT_EQ(zend_hash_num_elements(made.get()), 0u);
            EXPECT_EQ(made.get()->nNumUsed, 0u);
        }
        {
            // Interned for this request only: never freed with a table, but
            // gone when the request ends.
            RequestInterned text("interned for the request");
            EXPECT_FALSE(e.apply(table, persistentKey, ZVal(text.get())));
            EXPECT_EQ(table.size(), 0u);
            if (e.takesStringKey) {
                ZendString key(text.get(), false);
                EXPECT_FALSE(e.apply(table, key, ZVal(5)));
                EXPECT_EQ(table.size(), 0u);
            }
        }
        if (e.takesStringKey) {
            // A request key would be kept, counted, as the element's key.
            ZendString requestKey("key");
            ZendString value = persistentString("value");
            EXPECT_FALSE(e.apply(table, requestKey, ZVal(value)));
            EXPECT_EQ(requestKey.refCount(), 1u);
            EXPECT_EQ(value.refCount(), 1u);
            EXPECT_EQ(table.size(), 0u);
        }
        table.detach();  // handed back: the fixture frees it
    }
}

// Interned strings, immutable tables, persistent strings and scalars outlive
// any request; text keys become persistent keys in a persistent table.
TEST(EditRefusal, PersistentTablesTakeWhatOutlivesTheRequest) {
    engine::ModuleStartup startup;
    ZendString persistentKey = persistentString("key");
    ZendString internedKey(engine::interned("name"), false);
    ASSERT_TRUE(internedKey.isInterned());
    for (Edit const& e : kEdits) {
        SCOPED_TRACE(e.name);
        for (ZendString const* key : {&persistentKey, &internedKey}) {
            struct Accepted {
                char const* name;
                std::function<ZVal()> make;
            } const accepted[] = {
                {"interned string", [] { return ZVal(engine::interned("strlen")); }},
                {"immutable table", [] { return ZVal(const_cast<zend_array*>(&zend_empty_array)); }},
                {"persistent string", [] { return ZVal(persistentString("persistent")); }},
                {"integer", [] { return ZVal(7); }},
            };
            for (Accepted const& a : accepted) {
                SCOPED_TRACE(a.name);
                PersistentTable made;
                ZendArray table = ZendArray::take(made.get());  // the creator's reference: count 1
                ASSERT_TRUE(e.apply(table, *key, a.make()));
                EXPECT_EQ(table.size(), 1u);
                Bucket* stored = made.get()->arData;
                if (!HT_IS_PACKED(made.get()) && stored->key != nullptr) {
                    EXPECT_TRUE(ZSTR_IS_INTERNED(stored->key) || (GC_FLAGS(stored->key) & IS_STR_PERSISTENT));
                }
                table.detach();  // handed back: the fixture frees it
            }
        }
    }
}

// Start-up data during a request: a persistent table built at start-up is
// held without a reference (its count never changes, as the engine's
// ZEND_RC_DEBUG check demands), read, and never written; its copies are
// request tables of request strings. A persistent table this thread made
// during the request (GC_PERSISTENT_LOCAL) is counted and written as usual.
TEST(EditRefusal, StartUpTablesAreReadOnlyDuringARequest) {
    std::optional<PersistentTable> made(std::in_place);
    zend_string* text = nullptr;
    {
        engine::ModuleStartup startup;
        ZendArray table = ZendArray::take(made->get());
        ZendString value = persistentString("greeting text");
        text = value.get();
        ASSERT_TRUE(table.add("greeting", ZVal(value)));
        ASSERT_TRUE(table.add(ZendArray::PhpKey("7"), ZVal(7)));
        table.detach();  // handed back to the fixture, as a module keeps its raw pointer
        EXPECT_EQ(GC_REFCOUNT(text), 2u);
    }
    ASSERT_EQ(GC_REFCOUNT(made->get()), 1u);
    ASSERT_EQ(GC_REFCOUNT(text), 1u);
    uint32_t const typeInfo = GC_TYPE_INFO(made->get());
    {
        ZendArray table(made->get());
        ZendArray copy(table);  // NOLINT(performance-unnecessary-copy-initialization): sharing is what is tested
        ZVal value = table.at("greeting");
        ASSERT_TRUE(value.isString());
        EXPECT_EQ(Z_STR_P(value.get()), text);
        EXPECT_EQ(value.getTypeInfo(), uint32_t{IS_STRING});  // held as an interned string is: uncounted
        ZVal second(value);  // NOLINT(performance-unnecessary-copy-initialization): the copy is what is counted
        EXPECT_EQ(second.getTypeInfo(), uint32_t{IS_STRING});
        EXPECT_EQ(ZVal(table).getTypeInfo(), uint32_t{IS_ARRAY});
        ZendString string = value.asString();
        EXPECT_EQ(GC_REFCOUNT(made->get()), 1u);
        EXPECT_EQ(GC_REFCOUNT(text), 1u);
        for (Edit const& e : kEdits) {
            SCOPED_TRACE(e.name);
            EXPECT_FALSE(e.apply(table, string, ZVal(1)));
        }
        EXPECT_FALSE(table.remove("greeting"));
        EXPECT_FALSE(table.nested("list"));
        EXPECT_EQ(table.size(), 2u);

        // A copy is request memory throughout: a request table of request strings.
        ZendArray own = table.dup();
        EXPECT_FALSE(own.isPersistent());
        zval* copied = zend_hash_str_find(own.get(), "greeting", 8);
        ASSERT_NE(copied, nullptr);
        EXPECT_NE(Z_STR_P(copied), text);
        EXPECT_FALSE(GC_FLAGS(Z_STR_P(copied)) & IS_STR_PERSISTENT);
        EXPECT_EQ(Z_STRLEN_P(copied), 13u);
        EXPECT_TRUE(zend_hash_index_exists(own.get(), 7));
        EXPECT_TRUE(own.insert("greeting", ZVal(2)));
        copy.separate();
        EXPECT_NE(copy.get(), made->get());
        EXPECT_TRUE(copy.add("more", ZVal(3)));

        // Handed to PHP (return_value), start-up data becomes a request copy.
        zval out;
        ZVal(value).detach(out);
        EXPECT_NE(Z_STR(out), text);
        EXPECT_TRUE(Z_REFCOUNTED(out));
        EXPECT_FALSE(GC_FLAGS(Z_STR(out)) & IS_STR_PERSISTENT);
        zval_ptr_dtor(&out);
        ZVal tableValue(table);
        tableValue.detach(out);
        EXPECT_NE(Z_ARR(out), made->get());
        EXPECT_FALSE(GC_FLAGS(Z_ARR(out)) & GC_PERSISTENT);
        zval_ptr_dtor(&out);

        // Request tables take neither the string nor the table itself, but
        // their request copies (StartUpDataGoesIntoRequestTablesAsCopies).
        ZendArray request(size_t{1});
        EXPECT_TRUE(request.add("s", value));
        EXPECT_TRUE(request.add("t", ZVal(table)));
        EXPECT_EQ(request.size(), 2u);
        EXPECT_NE(Z_STR_P(zend_hash_str_find(request.get(), "s", 1)), text);
        EXPECT_NE(Z_ARR_P(zend_hash_str_find(request.get(), "t", 1)), made->get());
    }
    EXPECT_EQ(GC_REFCOUNT(made->get()), 1u);
    EXPECT_EQ(GC_REFCOUNT(text), 1u);
    EXPECT_EQ(GC_TYPE_INFO(made->get()), typeInfo);

    // This thread's own persistent table, made during the request.
    PersistentTable local;
    GC_ADD_FLAGS(local.get(), GC_PERSISTENT_LOCAL);
    {
        ZendArray table = ZendArray::take(local.get());
        ZendArray second(table);  // NOLINT(performance-unnecessary-copy-initialization): a second holder
        EXPECT_EQ(GC_REFCOUNT(local.get()), 2u);  // counted: this thread's own
        EXPECT_FALSE(table.add("k", ZVal(1)));
        second.release();
        EXPECT_TRUE(table.add("k", ZVal(1)));
        // The key string the engine made is the thread's too: freed with the table.
        zend_string* key = local.get()->arData[0].key;
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(GC_FLAGS(key) & GC_PERSISTENT_LOCAL);
        table.detach();
    }
    EXPECT_EQ(GC_REFCOUNT(local.get()), 1u);
    EXPECT_EQ(zend_hash_num_elements(local.get()), 1u);
    engine::ModuleStartup shutdown;  // the module frees its start-up data
    made.reset();
}

// A request table takes a string interned for the request, key and value.
TEST(EditRefusal, RequestTablesTakeStringsInternedForTheRequest) {
    RequestInterned text("interned for the request");
    ZendString key(text.get(), false);
    ZendArray table(size_t{0});
    EXPECT_TRUE(table.add(key, ZVal(text.get())));
    EXPECT_TRUE(table.insert(size_t{1}, ZVal(text.get())));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(GC_REFCOUNT(text.get()), 1u);
}

// Indirect slots point into an object or another table: edits refuse them as
// they refuse IS_UNDEF, in request and persistent tables alike.
TEST(EditRefusal, IndirectValuesAreRefused) {
    engine::ModuleStartup startup;  // so that the persistent table is writable
    zval target;
    ZVAL_LONG(&target, 42);
    PersistentTable persistent;
    ZendArray tables[] = {ZendArray(size_t{0}), ZendArray::take(persistent.get())};  // both at count 1
    ZendString key("key");
    ZendString persistentKey = persistentString("key");
    for (ZendArray& table : tables) {
        SCOPED_TRACE(table.isPersistent() ? "persistent table" : "request table");
        for (Edit const& e : kEdits) {
            SCOPED_TRACE(e.name);
            ZVal indirect;
            ZVAL_INDIRECT(indirect.get(), &target);
            EXPECT_FALSE(e.apply(table, table.isPersistent() ? persistentKey : key, std::move(indirect)));
            EXPECT_EQ(table.size(), 0u);
            EXPECT_EQ(table.get()->nNumUsed, 0u);
        }
    }
    EXPECT_EQ(Z_LVAL(target), 42);
    tables[1].detach();  // handed back: the fixture frees it
}

namespace {

// An object of a class with declared properties, its property table built
// (declared properties are IS_INDIRECT slots into the object) and one of them
// unset (the slot stays, pointing at IS_UNDEF). The class is declared by the
// first test of the process that needs it and stays until the request ends.
class ObjectWithPropertyTable : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            engine::run("if (!class_exists('ZhFaultsProps')) { class ZhFaultsProps { public $a = 1; public $b = 'bee'; "
                        "public $c = [3]; } }"
                        "$zhFaultsObject = new ZhFaultsProps; $zhFaultsObject->dynamic = 'dyn';"));
        zval* found = zend_hash_str_find_ind(&EG(symbol_table), "zhFaultsObject", 14);
        ASSERT_NE(found, nullptr);
        ASSERT_EQ(Z_TYPE_P(found), IS_OBJECT);
        {
            engine::Unobserved quiet;  // the table lives with the object
            properties = zend_std_get_properties(Z_OBJ_P(found));
        }
        ASSERT_TRUE(engine::run("unset($zhFaultsObject->a);"));
    }
    void TearDown() override { engine::run("unset($zhFaultsObject);"); }

    HashTable* properties = nullptr;
};

}  // namespace

// The table has four slots, one of them an emptied indirect slot: the
// engine's element count (zend_array_count) is 3, its raw count 4.
TEST_F(ObjectWithPropertyTable, SizeLeavesOutEmptiedIndirectSlots) {
    ZendArray table(properties);
    ASSERT_EQ(zend_hash_num_elements(properties), 4u);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.size(), zend_array_count(properties));
    EXPECT_FALSE(table.empty());
    std::ostringstream os;
    table.dump(os, 0);
    EXPECT_EQ(os.str().rfind("array(3) {", 0), 0u) << os.str();
}

// slot() on a table that holds indirect slots gives the zval they lead to,
// as the engine's fetch for writing ($t[$k] in a symbol table) does: the
// declared property itself, and an unset one with a null put there; a
// dynamic property is the table's own slot. The table is written in place
// through a writer on it (the object holds it once).
TEST_F(ObjectWithPropertyTable, SlotGoesThroughIndirectSlots) {
    zval holder;
    ZVAL_ARR(&holder, properties);  // the object's table, borrowed
    ZendArray::InPlace table = ZendArray::separateIn(holder);
    ASSERT_EQ(table.get(), properties);  // held once: written where it is
    zval* b = zend_hash_str_find(properties, "b", 1);
    ASSERT_EQ(Z_TYPE_P(b), IS_INDIRECT);
    ZendArray::Slot viaB = table.slot("b");
    EXPECT_EQ(viaB.get(), Z_INDIRECT_P(b));
    EXPECT_TRUE(viaB.value().isString());
    EXPECT_TRUE(viaB.assign(ZVal(7)));
    ZendArray::Slot viaA = table.slot(ZendArray::PhpKey("a"));  // unset: IS_INDIRECT to IS_UNDEF
    ASSERT_TRUE(viaA);
    EXPECT_EQ(viaA.get(), Z_INDIRECT_P(zend_hash_str_find(properties, "a", 1)));
    EXPECT_TRUE(viaA.value().isNull());
    ZendArray::Slot viaDynamic = table.slot(ZendString("dynamic"));
    EXPECT_EQ(viaDynamic.get(), zend_hash_str_find(properties, "dynamic", 7));
    EXPECT_EQ(Z_TYPE_P(b), IS_INDIRECT);  // the slots stay indirect
    EXPECT_EQ(zend_hash_num_elements(properties), 4u);
    // What a script reads: the property written, the unset one null now.
    EXPECT_EQ(engine::eval("$zhFaultsObject->b").asLong(), 7);
    EXPECT_TRUE(engine::eval("property_exists($zhFaultsObject, 'a') && $zhFaultsObject->a === null").isTrue());
    EXPECT_TRUE(zhandles::test::takeRefusalWarnings().empty());
}

// Copying the entries of a property table into a new array: the indirect
// slots are refused, and the loop that reads through them stores the values.
TEST_F(ObjectWithPropertyTable, CopyingEntriesRefusesIndirectSlots) {
    ZendArray table(properties);
    ZendArray naive(size_t{4});
    ZendArray copied(size_t{4});
    int refused = 0;
    for (ZendArray::Entry entry : table) {
        ZendString key(entry.key, false);
        if (!naive.add(key, entry.value())) {
            ++refused;
        }
        zval* value = entry.val;
        ZVAL_DEINDIRECT(value);
        if (Z_TYPE_P(value) != IS_UNDEF) {
            EXPECT_TRUE(copied.add(key, ZVal(*value)));
        }
    }
    EXPECT_EQ(refused, 3);  // b, c and the emptied a
    EXPECT_EQ(naive.size(), 1u);
    EXPECT_TRUE(naive.at("dynamic").isString());
    EXPECT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied.at("b").asString().view(), "bee");
    EXPECT_TRUE(copied.at("c").isArray());
    EXPECT_FALSE(copied.contains("a"));
    for (ZendArray const* a : {&naive, &copied}) {
        for (ZendArray::Entry entry : *a) {
            EXPECT_NE(Z_TYPE_P(entry.val), IS_INDIRECT);
        }
    }
}

namespace {
// The table as removeIf must leave it when it refuses: the header (type
// info with the flags, count, slots) and every slot's type, payload and the
// count of what it holds.
std::string stateOf(zend_array* t) {
    std::ostringstream os;
    os << GC_TYPE_INFO(t) << " rc " << GC_REFCOUNT(t) << " used " << t->nNumUsed << " of " << t->nNumOfElements
       << " next " << t->nNextFreeElement << ":";
    zval* val;
    ZEND_HASH_FOREACH_VAL(t, val) {
        os << " " << Z_TYPE_INFO_P(val) << "/" << Z_LVAL_P(val);  // the payload's bits, a pointer or a number
        if (Z_REFCOUNTED_P(val)) {
            os << "/rc " << Z_REFCOUNT_P(val);
        }
    }
    ZEND_HASH_FOREACH_END();
    return os.str();
}

// removeIf through `a` is refused before the walk: false, the test never
// asked, the table (if any) unchanged.
void expectRemoveIfRefused(ZendArray& a, char const* name) {
    SCOPED_TRACE(name);
    zend_array* t = a.get();
    std::string const before = t ? stateOf(t) : "";
    int asked = 0;
    EXPECT_FALSE(a.removeIf([&](ZendArray::Entry const&) {
        ++asked;
        return true;
    }));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(a.get(), t);
    if (t != nullptr) {
        EXPECT_EQ(stateOf(t), before);
    }
}
}  // namespace

// removeIf is refused where the other removals are: a shared table, an
// immutable one, start-up data during a request, no table; once held alone
// again the shared table is filtered (what refused it was the count).
TEST(EditRefusal, RemoveIfIsRefusedWhereRemovalsAre) {
    ZendArray none;
    expectRemoveIfRefused(none, "null handle");
    ZendArray::InPlace noWriter;
    EXPECT_FALSE(noWriter.removeIf([](ZendArray::Entry const&) { return true; }));

    ZendArray table(size_t{0});
    ASSERT_TRUE(table.add(ZVal(ZendString("counted"))));
    ASSERT_TRUE(table.add("k", ZVal(ZendArray(size_t{0}))));
    ASSERT_TRUE(table.add(ZVal(5)));
    std::optional<ZendArray> other(table);
    expectRemoveIfRefused(table, "shared, through the first holder");
    expectRemoveIfRefused(*other, "shared, through the second holder");
    other.reset();
    EXPECT_TRUE(table.removeIf([](ZendArray::Entry const& e) { return Z_TYPE_P(e.val) != IS_LONG; }));
    EXPECT_EQ(table.size(), 1u);

    engine::FrozenTable frozen;
    {
        ZendArray immutable(frozen.get());
        expectRemoveIfRefused(immutable, "immutable");
    }
    EXPECT_TRUE(frozen.untouched());
    EXPECT_TRUE(frozen.intact());

    std::optional<PersistentTable> made(std::in_place);
    {
        engine::ModuleStartup startup;
        ZendArray built = ZendArray::take(made->get());
        ASSERT_TRUE(built.add("greeting", ZVal(persistentString("greeting text"))));
        ASSERT_TRUE(built.add(size_t{7}, ZVal(7)));
        (void)built.detach();  // the module keeps its raw pointer
    }
    {
        ZendArray startupData(made->get());
        EXPECT_EQ(GC_REFCOUNT(made->get()), 1u);  // held uncounted during the request
        expectRemoveIfRefused(startupData, "start-up data during a request");
    }
    EXPECT_EQ(zend_hash_num_elements(made->get()), 2u);
    engine::ModuleStartup shutdown;
    made.reset();
}

// A refused edit whose answer is thrown away is still seen: each refusal
// raises one engine warning that names the edit and the reason (the test
// binary is built with ZHANDLES_REPORT_REFUSALS on, and catches them).
TEST(EditRefusal, ADiscardedRefusalIsReportedWithItsReason) {
    ZendArray table(4);
    ASSERT_TRUE(table.add("n", ZVal(1)));
    ZendArray second = table;  // count 2: no holder may write
    (void)table.add("k", ZVal(1));
    (void)table.remove(size_t{0});
    ZendArray none;
    (void)none.insert(3, ZVal(2));
    ZendArray immutable(const_cast<zend_array*>(&zend_empty_array));
    (void)immutable.add(ZVal(3));
    ZendArray persistent = ZendArray::persistent(4);  // this request's own: counted, writable
    (void)persistent.insert("s", ZVal(ZendString("request text")));
    second.release();
    (void)table.nested("n");  // an integer there: nothing is converted
    ZVal kept(ZendString("kept"));
    (void)table.add(kept.borrow());  // accepted: nothing reported

    std::vector<std::string> const expected = {
        "zhandles: add refused: the table is held more than once",
        "zhandles: remove refused: the table is held more than once",
        "zhandles: insert refused: null handle (no table)",
        "zhandles: add refused: the table is immutable",
        "zhandles: insert refused: a request value into a persistent table",
        "zhandles: nested refused: no table under the key (another kind of value, or a key the table refuses)",
    };
    EXPECT_EQ(zhandles::test::takeRefusalWarnings(), expected);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(persistent.size(), 0u);
    EXPECT_EQ(GC_REFCOUNT(Z_COUNTED_P(kept.get())), 2u);  // the table's reference and the kept one
}

// Start-up data read during a request (a module global's persistent string,
// a persistent table made at start-up) goes into a request table as the copy
// the engine's ZVAL_COPY_OR_DUP gives request code: a new request string, a
// new request table whose persistent strings and tables are copied too. The
// originals' counts never move (a debug engine's ZEND_RC_DEBUG would abort),
// interned strings and immutable tables are stored as they are, uncounted,
// and a persistent table still refuses request memory.
TEST(EditRefusal, StartUpDataGoesIntoRequestTablesAsCopies) {
    ZendArray startup;
    zend_string* greeting = nullptr;
    zend_array* list = nullptr;
    {
        engine::ModuleStartup moduleStartup;
        startup = ZendArray::persistent(4);
        ZendString text = persistentString("hello from start-up");
        greeting = text.get();
        ZendArray nested = ZendArray::persistent(2);
        list = nested.get();
        ASSERT_TRUE(nested.add(ZVal(persistentString("first"))) && nested.add(ZVal(2)));
        ASSERT_TRUE(startup.add("greeting", ZVal(std::move(text))) && startup.add("list", ZVal(std::move(nested))) &&
                    startup.add("name", ZVal(ZSTR_KNOWN(ZEND_STR_NAME))));
    }
    ASSERT_EQ(GC_REFCOUNT(greeting), 1u);
    ASSERT_EQ(GC_REFCOUNT(list), 1u);
    uint32_t const startupCount = GC_REFCOUNT(startup.get());
    ZendArray::TableKey const greetingKey{engine::interned("g"), 0};

    // Every store form, with the value owned (at()) and borrowed (the view's at()).
    struct Store {
        char const* name;
        std::function<bool(ZendArray&, BorrowedValue, bool)> apply;
    };
    auto owned = [](BorrowedValue v) { return v.share(); };
    Store const stores[] = {
        {"add(text)",
         [&](ZendArray& t, BorrowedValue v, bool own) { return own ? t.add("g", owned(v)) : t.add("g", v); }},
        {"add(next)", [&](ZendArray& t, BorrowedValue v, bool own) { return own ? t.add(owned(v)) : t.add(v); }},
        {"addNew(size_t)", [&](ZendArray& t, BorrowedValue v,
                               bool own) { return own ? t.addNew(size_t{0}, owned(v)) : t.addNew(size_t{0}, v); }},
        {"insert(PhpKey)",
         [&](ZendArray& t, BorrowedValue v, bool own) {
             return own ? t.insert(ZendArray::PhpKey("0"), owned(v)) : t.insert(ZendArray::PhpKey("0"), v);
         }},
        {"insert(TableKey)",
         [&](ZendArray& t, BorrowedValue v, bool own) {
             return own ? t.insert(greetingKey, owned(v)) : t.insert(greetingKey, v);
         }},
        {"slot().assign", [&](ZendArray& t, BorrowedValue v,
                              bool own) { return own ? t.slot("g").assign(owned(v)) : t.slot("g").assign(v); }},
        {"nested().add",
         [&](ZendArray& t, BorrowedValue v, bool own) {
             ZendArray::InPlace inner = t.nested("g");
             return own ? inner.add(owned(v)) : inner.add(v);
         }},
    };
    BorrowedArray reader = startup.borrow();
    for (Store const& store : stores) {
        SCOPED_TRACE(store.name);
        for (bool own : {true, false}) {
            SCOPED_TRACE(own ? "owned" : "borrowed");
            for (char const* what : {"greeting", "list", "name"}) {
                SCOPED_TRACE(what);
                ZendArray request(size_t{2});
                BorrowedValue original = reader.at(what);
                ASSERT_TRUE(store.apply(request, original, own));
                EXPECT_EQ(GC_REFCOUNT(greeting), 1u);
                EXPECT_EQ(GC_REFCOUNT(list), 1u);
                EXPECT_EQ(GC_REFCOUNT(startup.get()), startupCount);
                // The one element stored, wherever the form put it.
                zval* stored = nullptr;
                request.forEach([&](ZendArray::Entry e) { stored = e.val; });
                ASSERT_NE(stored, nullptr);
                if (Z_TYPE_P(stored) == IS_ARRAY && std::string_view(store.name) == "nested().add") {
                    stored = zend_hash_index_find(Z_ARR_P(stored), 0);
                    ASSERT_NE(stored, nullptr);
                }
                if (std::string_view(what) == "name") {  // interned: stored as it is, uncounted
                    EXPECT_EQ(Z_TYPE_INFO_P(stored), uint32_t{IS_INTERNED_STRING_EX});
                    EXPECT_EQ(Z_STR_P(stored), ZSTR_KNOWN(ZEND_STR_NAME));
                    continue;
                }
                if (std::string_view(what) == "greeting") {
                    ASSERT_EQ(Z_TYPE_INFO_P(stored), uint32_t{IS_STRING_EX});
                    EXPECT_NE(Z_STR_P(stored), greeting);
                    EXPECT_TRUE(engine::isLive(Z_STR_P(stored)));  // emalloc'ed: request memory
                    EXPECT_EQ(Z_REFCOUNT_P(stored), 1u);
                    EXPECT_TRUE(zend_string_equals(Z_STR_P(stored), greeting));
                    continue;
                }
                ASSERT_EQ(Z_TYPE_INFO_P(stored), uint32_t{IS_ARRAY_EX});
                zend_array* copy = Z_ARR_P(stored);
                EXPECT_NE(copy, list);
                EXPECT_TRUE(engine::isLive(copy));
                EXPECT_FALSE(GC_FLAGS(copy) & GC_PERSISTENT);
                EXPECT_EQ(GC_REFCOUNT(copy), 1u);
                ASSERT_EQ(zend_hash_num_elements(copy), 2u);
                zval* first = zend_hash_index_find(copy, 0);
                ASSERT_NE(first, nullptr);
                ASSERT_EQ(Z_TYPE_P(first), IS_STRING);
                EXPECT_TRUE(engine::isLive(Z_STR_P(first)));  // its strings are request copies too
                EXPECT_EQ(std::string_view(Z_STRVAL_P(first), Z_STRLEN_P(first)), "first");
                EXPECT_EQ(Z_LVAL_P(zend_hash_index_find(copy, 1)), 2);
            }
        }
    }
    // The whole start-up table, stored as a value: a request copy of it all.
    {
        ZendArray request(size_t{1});
        ASSERT_TRUE(request.add("all", ZVal(startup)));
        zval* all = zend_hash_str_find(request.get(), "all", 3);
        ASSERT_NE(all, nullptr);
        EXPECT_NE(Z_ARR_P(all), startup.get());
        EXPECT_TRUE(engine::isLive(Z_ARR_P(all)));
        EXPECT_EQ(zend_hash_num_elements(Z_ARR_P(all)), 3u);
        EXPECT_EQ(GC_REFCOUNT(startup.get()), startupCount);
    }
    // A persistent table still refuses request memory, and start-up data stays read-only.
    ZendArray own = ZendArray::persistent(1);
    EXPECT_FALSE(own.add("s", ZVal(ZendString("request text"))));
    EXPECT_FALSE(startup.add("late", ZVal(1)));
    (void)zhandles::test::takeRefusalWarnings();
    EXPECT_EQ(GC_REFCOUNT(greeting), 1u);
    engine::ModuleStartup shutdown;  // start-up data is freed at module shutdown
    startup.release();
}
