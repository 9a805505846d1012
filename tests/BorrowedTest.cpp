// BorrowedTest.cpp - the borrowed family reads engine data in place: no count, flag or collector entry changes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <zend_API.h>
#include <zend_interfaces.h>
#include <zhandles/zhandles.h>
#include <zend_gc.h>  // after the engine headers: not self-contained before 8.3

#include "Engine.h"
#include "EngineWalk.h"

using namespace std::literals;

namespace {

uint32_t rootsNow() {
    zend_gc_status status;
    zend_gc_get_status(&status);
    return status.num_roots;
}

// A request table of every kind of value, built with the engine's own calls:
//   ["s" => counted string, "i" => 5, 7 => packed [1, "two", [3]], "r" => &string,
//    "d" => 1.5, "n" => null, "b" => true, "e" => [] (immutable), "o" => stdClass, "k" => interned]
// Every counted object is tracked; none is in the collector's buffer to start
// with, and each table could be (GC_MAY_LEAK), so any drop of a reference on
// one would register it.
struct Fixture {
    zend_string* str = zend_string_init("text", 4, false);
    zend_string* key = zend_string_init("s", 1, false);  // the "s" key, kept here too
    zend_array* nested = zend_new_array(0);
    zend_array* packed = zend_new_array(0);
    zend_array* table = zend_new_array(0);
    zend_reference* ref = nullptr;
    zend_object* obj = nullptr;
    zval arg;  // the table as an argument slot holds it
    ZendArray tableHandle;  // owners to borrow from, made before any state is read
    ZendString strHandle;
    ZVal argValue;

    Fixture() {
        zval v;
        ZVAL_LONG(&v, 3);
        zend_hash_next_index_insert(nested, &v);
        ZVAL_LONG(&v, 1);
        zend_hash_next_index_insert(packed, &v);
        ZVAL_STR(&v, zend_string_init("two", 3, false));
        zend_hash_next_index_insert(packed, &v);
        ZVAL_ARR(&v, nested);
        zend_hash_next_index_insert(packed, &v);

        ZVAL_STR_COPY(&v, str);
        zend_hash_add(table, key, &v);
        ZVAL_LONG(&v, 5);
        zend_hash_str_add(table, "i", 1, &v);
        ZVAL_ARR(&v, packed);
        zend_hash_index_add(table, 7, &v);
        ZVAL_STR_COPY(&v, str);
        ZVAL_NEW_REF(&v, &v);
        ref = Z_REF(v);
        zend_hash_str_add(table, "r", 1, &v);
        ZVAL_DOUBLE(&v, 1.5);
        zend_hash_str_add(table, "d", 1, &v);
        ZVAL_NULL(&v);
        zend_hash_str_add(table, "n", 1, &v);
        ZVAL_TRUE(&v);
        zend_hash_str_add(table, "b", 1, &v);
        ZVAL_EMPTY_ARRAY(&v);
        zend_hash_str_add(table, "e", 1, &v);
        object_init(&v);
        obj = Z_OBJ(v);
        zend_hash_str_add(table, "o", 1, &v);
        ZVAL_INTERNED_STR(&v, ZSTR_KNOWN(ZEND_STR_NAME));
        zend_hash_str_add(table, "k", 1, &v);
        ZVAL_ARR(&arg, table);
        tableHandle = table;
        strHandle = str;
        argValue = ZVal(arg);
    }
    ~Fixture() {
        zend_string_release(key);
        zend_string_release(str);
        zval_ptr_dtor(&arg);
    }
    Fixture(Fixture const&) = delete;
    Fixture& operator=(Fixture const&) = delete;

    // Every counted header (count and type info, which holds the flags and
    // the collector's GC_INFO bits) and the collector's root count.
    std::vector<uint64_t> state() const {
        std::vector<uint64_t> out;
        for (zend_refcounted* c :
             {reinterpret_cast<zend_refcounted*>(str), reinterpret_cast<zend_refcounted*>(key),
              reinterpret_cast<zend_refcounted*>(nested), reinterpret_cast<zend_refcounted*>(packed),
              reinterpret_cast<zend_refcounted*>(table), reinterpret_cast<zend_refcounted*>(ref),
              reinterpret_cast<zend_refcounted*>(obj), reinterpret_cast<zend_refcounted*>(ZSTR_KNOWN(ZEND_STR_NAME)),
              reinterpret_cast<zend_refcounted*>(const_cast<HashTable*>(&zend_empty_array))}) {
            out.push_back((uint64_t{GC_REFCOUNT(c)} << 32) | GC_TYPE_INFO(c));
        }
        out.push_back(rootsNow());
        out.push_back(Z_TYPE_INFO(arg));
        return out;
    }
};

// Keeps a result observable, so that no call is dropped as unused.
template <class T>
void use(T const& result) {
    asm volatile("" : : "g"(&result) : "memory");
}

// Every member of the borrowed family (and the borrow() and key forms that
// make or take them), each called on the fixture.
struct Member {
    char const* name;
    std::function<void(Fixture&)> call;
};

std::vector<Member> const& members() {
    using PhpKey = ZendArray::PhpKey;
    static std::vector<Member> const all = {
        // Made from the raw pointers argument parsing gives, and from owners.
        {"BorrowedValue(zval*)", [](Fixture& f) { use(BorrowedValue(&f.arg)); }},
        {"BorrowedValue()", [](Fixture&) { use(BorrowedValue()); }},
        {"BorrowedValue(Entry)",
         [](Fixture& f) { f.tableHandle.forEach([](ZendArray::Entry e) { use(BorrowedValue(e)); }); }},
        {"BorrowedArray(HashTable*)", [](Fixture& f) { use(BorrowedArray(f.table)); }},
        {"BorrowedString(zend_string*)", [](Fixture& f) { use(BorrowedString(f.str)); }},
        {"ZVal::borrow", [](Fixture& f) { use(f.argValue.borrow().asArray().size()); }},
        {"ZendArray::borrow", [](Fixture& f) { use(f.tableHandle.borrow().size()); }},
        {"ZendString::borrow", [](Fixture& f) { use(f.strHandle.borrow().size()); }},
        // BorrowedValue queries, on every value of the table.
        {"BorrowedValue queries",
         [](Fixture& f) {
             BorrowedArray(f.table).forEach([](BorrowedArray::Entry e) {
                 BorrowedValue v = e.value();
                 use(v.get());
                 use(v.getType() + v.getTypeFlags() + v.getTypeInfo());
                 use(v.isUndef() + v.isNull() + v.isFalse() + v.isTrue() + v.isBool() + v.isLong() + v.isDouble() +
                     v.isString() + v.isArray() + v.isReference() + v.isObject() + v.isResource() + v.isIndirect() +
                     static_cast<bool>(v));
             });
         }},
        {"BorrowedValue typed access",
         [](Fixture& f) {
             BorrowedArray t(f.table);
             use(t.at("i").asLong());
             use(t.at("d").asDouble());
             use(t.at("b").asBool());
             use(t.at("s").asString().size());
             use(t.at(7).asArray().size());
             use(t.at("k").asString().get());
             use(t.at("e").asArray().get());
         }},
        {"BorrowedValue refusals",
         [](Fixture& f) {
             BorrowedArray t(f.table);
             EXPECT_THROW(t.at("s").asLong(), std::runtime_error);
             EXPECT_THROW(t.at("i").asString(), std::runtime_error);
             EXPECT_THROW(t.at("r").asString(), std::runtime_error);  // a reference is not what it refers to
             EXPECT_THROW(t.at("s").asArray(), std::runtime_error);
             EXPECT_THROW(t.at("n").asBool(), std::runtime_error);
             EXPECT_THROW(t.at("i").asDouble(), std::runtime_error);
         }},
        {"BorrowedValue::deref",
         [](Fixture& f) {
             BorrowedArray t(f.table);
             use(t.at("r").deref().asString().view());
             use(t.at("s").deref().get());
         }},
        {"BorrowedValue::dump",
         [](Fixture& f) {
             std::ostringstream os;
             BorrowedArray(f.table).forEach([&](BorrowedArray::Entry e) { e.value().dump(os, 1); });
             BorrowedValue(&f.arg).dump(os, 0);
         }},
        // BorrowedString queries.
        {"BorrowedString queries",
         [](Fixture& f) {
             for (BorrowedString s :
                  {BorrowedString(f.str), BorrowedString(ZSTR_KNOWN(ZEND_STR_NAME)), BorrowedString()}) {
                 use(s.get());
                 use(static_cast<bool>(s) + s.isNull() + s.isInterned() + s.isImmutable() + s.isPersistent());
                 use(s.refCount() + s.size() + s.empty());
                 use(s.data());
                 use(s.c_str());
                 use(s.view());
                 use(s.hash());
                 use(s.compare("tex") + s.compare(std::string_view("text")) + s.compare(BorrowedString(f.str)) +
                     s.compare(ZendString("x")));
                 use(s.find("x") + s.find(std::string_view("e"), 1) + s.find(BorrowedString(f.key)) +
                     s.find(ZendString("t")));
                 use(s.contains("ex") + s.contains(std::string_view("")) + s.contains(BorrowedString(f.key)) +
                     s.contains(ZendString("m")));
                 use(s.find_first_of('t', 1));
                 use(s.ends_with('t') + s.ends_with("xt") + s.ends_with(std::string_view("me")));
                 if (!s.empty()) {
                     use(s.front() + s.back());
                 }
                 std::ostringstream os;
                 s.dump(os, 2);
             }
         }},
        // BorrowedArray: size, every lookup form, contains, walks.
        {"BorrowedArray queries",
         [](Fixture& f) {
             for (BorrowedArray t : {BorrowedArray(f.table), BorrowedArray(f.packed),
                                     BorrowedArray(const_cast<HashTable*>(&zend_empty_array)), BorrowedArray()}) {
                 use(t.get());
                 use(static_cast<bool>(t) + t.isNull() + t.isImmutable() + t.isPersistent() + t.refCount());
                 use(t.size() + t.empty());
             }
         }},
        {"BorrowedArray lookups",
         [](Fixture& f) {
             BorrowedArray t(f.table);
             ZendString s("s");
             for (BorrowedValue v :
                  {t.at(BorrowedString(f.key)), t.at(s), t.at("s"), t.at(std::string_view("i")), t.at(size_t{7}),
                   t.at(7), t.at(PhpKey("7")), t.at(PhpKey(BorrowedString(f.key))), t.at(PhpKey("missing")),
                   t.at(BorrowedString()), t.at(static_cast<char const*>(nullptr))}) {
                 use(v.getTypeInfo());
             }
             use(t.contains(BorrowedString(f.key)) + t.contains(s) + t.contains("s") +
                 t.contains(std::string_view("i")) + t.contains(size_t{7}) + t.contains(-1) + t.contains(PhpKey("7")));
         }},
        {"BorrowedArray walks",
         [](Fixture& f) {
             for (BorrowedArray t : {BorrowedArray(f.table), BorrowedArray(f.packed), BorrowedArray()}) {
                 auto read = [](BorrowedArray::Entry e) {
                     use(e.value().getTypeInfo());
                     use(e.key().view());
                     use(e.index() + e.hasStringKey());
                     use(e.slot());
                 };
                 t.forEach(read);
                 t.forEachReverse(read);
                 for (BorrowedArray::Entry e : t) {
                     read(e);
                 }
                 for (auto p = t.rbegin(); p != t.rend(); ++p) {
                     read(*p);
                 }
                 for (BorrowedArray::Entry e : t.indirect()) {
                     read(e);
                 }
             }
         }},
        {"BorrowedArray::dump",
         [](Fixture& f) {
             std::ostringstream os;
             BorrowedArray(f.table).dump(os, 0);
             BorrowedArray().dump(os, 0);
         }},
        // The handles' key forms that take borrowed keys, lookups only (edits store).
        {"ZendArray lookups with borrowed keys",
         [](Fixture& f) {
             ZendArray const& t = f.tableHandle;
             use(t.contains(BorrowedString(f.key)) + t.contains(PhpKey(BorrowedString(f.key))));
             use(t.at(BorrowedString(f.key)).getTypeInfo());
         }},
    };
    return all;
}

}  // namespace

static_assert(std::is_trivially_copyable_v<BorrowedValue> && sizeof(BorrowedValue) == sizeof(void*));
static_assert(std::is_trivially_copyable_v<BorrowedString> && sizeof(BorrowedString) == sizeof(void*));
static_assert(std::is_trivially_copyable_v<BorrowedArray> && sizeof(BorrowedArray) == sizeof(void*));
// Borrowing from a temporary would dangle: it does not compile.
template <class T, class = void>
struct CanBorrowRvalue : std::false_type {};
template <class T>
struct CanBorrowRvalue<T, std::void_t<decltype(std::declval<T>().borrow())>> : std::true_type {};
static_assert(!CanBorrowRvalue<ZVal>::value && !CanBorrowRvalue<ZendArray>::value &&
              !CanBorrowRvalue<ZendString>::value);
static_assert(CanBorrowRvalue<ZVal&>::value && CanBorrowRvalue<ZendArray const&>::value &&
              CanBorrowRvalue<ZendString&>::value);

TEST(Borrowed, NoMemberChangesACountAFlagOrTheCollectorsBuffer) {
    Fixture f;
    ASSERT_EQ(GC_INFO(f.table), 0u);
    ASSERT_TRUE(GC_MAY_LEAK(reinterpret_cast<zend_refcounted*>(f.table)));  // a drop would register it
    ASSERT_TRUE(GC_MAY_LEAK(reinterpret_cast<zend_refcounted*>(f.packed)));
    ASSERT_TRUE(GC_MAY_LEAK(reinterpret_cast<zend_refcounted*>(f.nested)));
    // The witness: a counted handle's share and drop of a nested table does register it.
    {
        std::vector<uint64_t> const before = f.state();
        ZendArray(f.nested).release();
        EXPECT_NE(f.state(), before) << "the state seen misses what a drop does";
        ASSERT_NE(GC_INFO(f.nested), 0u);
        gc_remove_from_buffer(reinterpret_cast<zend_refcounted*>(f.nested));
        ASSERT_EQ(f.state(), before);
    }
    for (Member const& m : members()) {
        std::vector<uint64_t> const before = f.state();
        size_t const live = engine::liveBlocks();
        m.call(f);
        EXPECT_EQ(f.state(), before) << m.name;
        EXPECT_EQ(engine::liveBlocks(), live) << m.name;
    }
}

TEST(Borrowed, LookupsFindTheEnginesSlots) {
    Fixture f;
    BorrowedArray t(f.table);
    EXPECT_EQ(t.at("s").get(), zend_hash_str_find(f.table, "s", 1));
    EXPECT_EQ(t.at(BorrowedString(f.key)).get(), zend_hash_find(f.table, f.key));
    EXPECT_EQ(t.at(std::string_view("i")).get(), zend_hash_str_find(f.table, "i", 1));
    EXPECT_EQ(t.at(7).get(), zend_hash_index_find(f.table, 7));
    EXPECT_EQ(t.at(ZendArray::PhpKey("7")).get(), zend_symtable_str_find(f.table, "7", 1));
    EXPECT_EQ(t.at(ZendArray::PhpKey(BorrowedString(f.key))).get(), zend_symtable_find(f.table, f.key));
    // Nothing found: an IS_UNDEF value, never a null pointer.
    for (BorrowedValue v : {t.at("x"), t.at(8), t.at(""), t.at(BorrowedString()), BorrowedArray().at(7),
                            t.at(ZendArray::PhpKey(static_cast<char const*>(nullptr)))}) {
        EXPECT_TRUE(v.isUndef());
        EXPECT_NE(v.get(), nullptr);
        EXPECT_FALSE(v);
    }
    EXPECT_TRUE(t.contains("o"));
    EXPECT_FALSE(t.contains("x"));
    EXPECT_EQ(t.size(), zend_array_count(f.table));
    EXPECT_EQ(t.at("r").deref().get(), Z_REFVAL_P(zend_hash_str_find(f.table, "r", 1)));
    EXPECT_EQ(t.at("r").deref().asString().get(), f.str);
    EXPECT_EQ(t.at("s").asString().view(), "text");
    EXPECT_EQ(t.at(7).asArray().at(1).asString().view(), "two");
    EXPECT_EQ(t.at(7).asArray().at(2).asArray().at(0).asLong(), 3);
}

// The string queries answer exactly as ZendString's on the same string (the
// fuzzer found compare() giving memcmp's sign where ZendString gives its value).
TEST(Borrowed, StringQueriesAnswerAsZendStringDoes) {
    ZendString owner("text\0more");
    ZendString empty("");
    for (ZendString const* s : {&owner, &empty}) {
        BorrowedString b = s->borrow();
        for (std::string_view arg :
             {"texz"sv, "text"sv, "tex"sv, "t"sv, ""sv, "text\0more"sv, "zz"sv, "A"sv, std::string_view()}) {
            EXPECT_EQ(b.compare(arg), s->compare(arg)) << s->view() << " vs " << arg;
            EXPECT_EQ(b.find(arg), s->find(arg));
            EXPECT_EQ(b.find(arg, 2), s->find(arg, 2));
            EXPECT_EQ(b.contains(arg), s->contains(arg));
            EXPECT_EQ(b.ends_with(arg), s->ends_with(arg));
        }
        EXPECT_EQ(b.find_first_of('e', 1), s->find_first_of('e', 1));
        EXPECT_EQ(b.hash(), s->hash());
    }
    EXPECT_EQ(BorrowedString().compare("a"), ZendString().compare("a"));
    EXPECT_EQ(BorrowedString().compare(std::string_view()), ZendString().compare(std::string_view()));
}

TEST(Borrowed, WalksGiveTheEnginesEntriesInOrder) {
    Fixture f;
    for (HashTable* table : {f.table, f.packed}) {
        struct Seen {
            zval* val;
            zend_string* key;
            zend_ulong index;
            bool operator==(Seen const& o) const { return val == o.val && key == o.key && index == o.index; }
        };
        std::vector<Seen> engine;
        zend_ulong index;
        zend_string* key;
        zval* val;
        ZEND_HASH_FOREACH_KEY_VAL(table, index, key, val) { engine.push_back({val, key, key ? 0 : index}); }
        ZEND_HASH_FOREACH_END();
        auto seen = [](BorrowedArray::Entry e) {
            return Seen{e.slot(), e.key().get(), e.hasStringKey() ? 0 : e.index()};
        };
        std::vector<Seen> walked, iterated, reversed;
        BorrowedArray(table).forEach([&](BorrowedArray::Entry e) { walked.push_back(seen(e)); });
        for (BorrowedArray::Entry e : BorrowedArray(table)) {
            iterated.push_back(seen(e));
        }
        BorrowedArray(table).forEachReverse(
            [&](BorrowedArray::Entry e) { reversed.insert(reversed.begin(), seen(e)); });
        EXPECT_EQ(walked, engine);
        EXPECT_EQ(iterated, engine);
        EXPECT_EQ(reversed, engine);
    }
}

TEST(Borrowed, ShareAddsOneReferenceAndStoringSharesOnce) {
    Fixture f;
    uint32_t const strCount = GC_REFCOUNT(f.str);
    uint32_t const packedCount = GC_REFCOUNT(f.packed);
    BorrowedArray t(f.table);
    {
        ZendString s = t.at("s").asString().share();
        EXPECT_EQ(s.get(), f.str);
        EXPECT_EQ(GC_REFCOUNT(f.str), strCount + 1);
        ZendArray a = t.at(7).asArray().share();
        EXPECT_EQ(a.get(), f.packed);
        EXPECT_EQ(GC_REFCOUNT(f.packed), packedCount + 1);
        ZVal v = t.at("s").share();
        EXPECT_EQ(GC_REFCOUNT(f.str), strCount + 2);
        uint32_t const internedCount = GC_REFCOUNT(ZSTR_KNOWN(ZEND_STR_NAME));
        ZendString interned = t.at("k").asString().share();  // uncounted
        EXPECT_EQ(interned.get(), ZSTR_KNOWN(ZEND_STR_NAME));
        EXPECT_EQ(GC_REFCOUNT(ZSTR_KNOWN(ZEND_STR_NAME)), internedCount);
        EXPECT_TRUE(BorrowedString().share().isNull());
        EXPECT_TRUE(BorrowedArray().share().isNull());
    }
    EXPECT_EQ(GC_REFCOUNT(f.str), strCount);
    EXPECT_EQ(GC_REFCOUNT(f.packed), packedCount);
    // Stored: one reference for the slot, as ZVAL_COPY gives it.
    ZendArray out(size_t{4});
    ASSERT_TRUE(out.add(t.at("s").share()));
    ASSERT_TRUE(out.add(ZVal(t.at("s").asString().share())));
    ASSERT_TRUE(out.add(ZVal(t.at(7).asArray().share())));
    ASSERT_TRUE(out.insert(t.at("s").asString(), t.at("i").share()));  // a borrowed key: the table counts its own
    EXPECT_EQ(GC_REFCOUNT(f.str), strCount + 3);
    EXPECT_EQ(GC_REFCOUNT(f.packed), packedCount + 1);
    EXPECT_EQ(Z_LVAL_P(zend_hash_find(out.get(), f.str)), 5);
    out.release();
    EXPECT_EQ(GC_REFCOUNT(f.str), strCount);
    EXPECT_EQ(GC_REFCOUNT(f.packed), packedCount);
}

// A borrowed value stored by an edit gets one reference for its slot, as
// ZVAL_COPY gives it: in every key form and for every kind of value the
// borrowed edit answers and changes what the same edit with ZVal(value) does,
// refusals leave every count as it was (a refused owned table would have
// been released and offered to the collector), and the engine's update,
// which destroys the slot's old value first, and growth, which moves the
// slots, are safe when the value comes from the slot itself.
TEST(Borrowed, StoringABorrowedValueDoesWhatStoringItsShareDoes) {
    Fixture f;
    ZendString const key("x");
    struct Form {
        char const* name;
        std::function<bool(ZendArray&, BorrowedValue)> borrowed;
        std::function<bool(ZendArray&, ZVal)> owned;
    };
    auto form = [](char const* name, auto edit) { return Form{name, edit, edit}; };
    std::vector<Form> const forms = {
        form("append", [](ZendArray& t, auto v) { return t.add(std::move(v)); }),
        form("add ZendString", [&](ZendArray& t, auto v) { return t.add(key, std::move(v)); }),
        form("insert ZendString", [&](ZendArray& t, auto v) { return t.insert(key, std::move(v)); }),
        form("add text", [](ZendArray& t, auto v) { return t.add("x", std::move(v)); }),
        form("insert view", [](ZendArray& t, auto v) { return t.insert("x"sv, std::move(v)); }),
        form("add size_t", [](ZendArray& t, auto v) { return t.add(size_t{3}, std::move(v)); }),
        form("insert int", [](ZendArray& t, auto v) { return t.insert(3, std::move(v)); }),
        form("add PhpKey", [](ZendArray& t, auto v) { return t.add(ZendArray::PhpKey("12"), std::move(v)); }),
        form("insert PhpKey", [&](ZendArray& t, auto v) { return t.insert(ZendArray::PhpKey(key), std::move(v)); }),
        form("add BorrowedString", [&](ZendArray& t, auto v) { return t.add(BorrowedString(f.key), std::move(v)); }),
        form("insert BorrowedString",
             [&](ZendArray& t, auto v) { return t.insert(BorrowedString(f.key), std::move(v)); }),
    };
    BorrowedArray source(f.table);
    std::vector<BorrowedValue> const values = {source.at("s"), source.at("i"), source.at(7),        source.at("r"),
                                               source.at("d"), source.at("n"), source.at("b"),      source.at("e"),
                                               source.at("o"), source.at("k"), source.at("missing")};
    for (Form const& fm : forms) {
        for (size_t i = 0; i != values.size(); ++i) {
            SCOPED_TRACE(std::string(fm.name) + ", value " + std::to_string(i));
            // The counts alone: releasing a table that holds an array or an
            // object offers it to the collector, which the state would show.
            auto counts = [&f] {
                std::vector<uint64_t> out = f.state();
                for (uint64_t& header : out) {
                    header >>= 32;
                }
                return out;
            };
            std::vector<uint64_t> const before = counts();
            ZendArray viaBorrowed(size_t{4});
            bool const stored = fm.borrowed(viaBorrowed, values[i]);
            std::vector<uint64_t> const afterBorrowed = counts();
            ZendArray viaOwned(size_t{4});
            EXPECT_EQ(fm.owned(viaOwned, values[i].share()), stored);
            EXPECT_EQ(stored, !values[i].isUndef());
            zval a;
            zval b;
            ZVAL_ARR(&a, viaBorrowed.get());
            ZVAL_ARR(&b, viaOwned.get());
            EXPECT_TRUE(zend_is_identical(&a, &b));
            viaOwned.release();
            EXPECT_EQ(counts(), afterBorrowed);  // the same count change, nothing else
            viaBorrowed.release();
            EXPECT_EQ(counts(), before);
        }
    }
    // Refused: the key is there (add), or the table is held twice.
    ZendArray t(size_t{4});
    ASSERT_TRUE(t.add("x", ZVal(1)));
    std::vector<uint64_t> const before = f.state();
    EXPECT_FALSE(t.add("x", source.at("7")));
    EXPECT_FALSE(t.add(key, source.at(7)));
    ZendArray second = t;
    EXPECT_FALSE(t.insert("y", source.at(7)));
    EXPECT_FALSE(t.add(source.at("o")));
    EXPECT_EQ(f.state(), before);
    EXPECT_EQ(t.size(), 1u);
}

TEST(Borrowed, AStoredBorrowedValueMayComeFromTheSlotItReplacesOrMoves) {
    // The slot's own string, held by the table alone: the update destroys the
    // old value before it stores the new one.
    ZendArray t(size_t{8});
    ASSERT_TRUE(t.insert("k", ZVal(ZendString("only here"))));
    zend_string* s = Z_STR_P(zend_hash_str_find(t.get(), "k", 1));
    ASSERT_EQ(GC_REFCOUNT(s), 1u);
    ASSERT_TRUE(t.insert("k", t.borrow().at("k")));
    ASSERT_EQ(Z_STR_P(zend_hash_str_find(t.get(), "k", 1)), s);
    EXPECT_EQ(GC_REFCOUNT(s), 1u);
    EXPECT_EQ(std::string_view(ZSTR_VAL(s), ZSTR_LEN(s)), "only here"sv);
    // A full packed table grows (and moves its slots) on the append.
    ZendArray list(size_t{8});
    for (int i = 0; i != 8; ++i) {
        ASSERT_TRUE(list.add(ZVal(ZendString("item " + std::to_string(i)))));
    }
    ASSERT_EQ(list.get()->nTableSize, 8u);
    zend_string* first = Z_STR_P(zend_hash_index_find(list.get(), 0));
    ASSERT_TRUE(list.add(list.borrow().at(0)));
    EXPECT_GT(list.get()->nTableSize, 8u);
    EXPECT_EQ(Z_STR_P(zend_hash_index_find(list.get(), 8)), first);
    EXPECT_EQ(GC_REFCOUNT(first), 2u);
}

// Borrowed keys in the handles' edits: checked as the string itself, no
// handle of their own (the count seen inside the engine call is the caller's
// plus nothing), and refused as the ZendString forms refuse.
TEST(Borrowed, BorrowedKeysAreCheckedWithoutAHandle) {
    zend_string* key = zend_string_init("k", 1, false);
    zend_string* number = zend_string_init("12", 2, false);
    zend_string* persistentKey = zend_string_init("p", 1, true);
    GC_MAKE_PERSISTENT_LOCAL(persistentKey);  // this thread's, as request-time persistent data is
    {
        ZendArray t(size_t{4});
        ASSERT_TRUE(t.add(BorrowedString(key), ZVal(1)));
        EXPECT_FALSE(t.add(BorrowedString(key), ZVal(2)));  // present
        ASSERT_TRUE(t.insert(BorrowedString(key), ZVal(3)));
        EXPECT_EQ(GC_REFCOUNT(key), 2u);  // the caller's and the table's key
        ASSERT_TRUE(t.insert(ZendArray::PhpKey(BorrowedString(number)), ZVal(4)));
        EXPECT_EQ(GC_REFCOUNT(number), 1u);  // an integer key: the string is not kept
        EXPECT_NE(zend_hash_index_find(t.get(), 12), nullptr);
        EXPECT_FALSE(t.add(BorrowedString(), ZVal(5)));
        EXPECT_FALSE(t.insert(BorrowedString(persistentKey), ZVal(5)));  // a request table would efree it
        EXPECT_FALSE(t.insert(ZendArray::PhpKey(BorrowedString(persistentKey)), ZVal(5)));
        EXPECT_EQ(GC_REFCOUNT(persistentKey), 1u);
        EXPECT_TRUE(t.contains(BorrowedString(key)));
        EXPECT_EQ(t.at(BorrowedString(key)).asLong(), 3);
        EXPECT_TRUE(t.remove(BorrowedString(key)));
        EXPECT_FALSE(t.remove(BorrowedString(key)));
        EXPECT_EQ(GC_REFCOUNT(key), 1u);
    }
    zend_string_release(key);
    zend_string_release(number);
    zend_string_release_ex(persistentKey, true);
}

// The visitor of forEach may remove the entry it visits, as zend_hash_del
// may inside ZEND_HASH_FOREACH: the same table filtered both ways ends the
// same, slot for slot, in packed and hash tables, forwards and backwards,
// the last slots included (where the engine lowers nNumUsed).
TEST(Borrowed, ForEachMayRemoveTheVisitedEntryAsTheEngineDoes) {
    struct Case {
        char const* name;
        bool packed;
        bool reverse;
        bool (*drop)(zend_long);
    } const cases[] = {
        {"packed, odd", true, false, [](zend_long n) { return n % 2 != 0; }},
        {"packed, all", true, false, [](zend_long) { return true; }},
        {"packed, tail", true, false, [](zend_long n) { return n >= 6; }},
        {"hash, odd", false, false, [](zend_long n) { return n % 2 != 0; }},
        {"hash, tail", false, false, [](zend_long n) { return n >= 6; }},
        {"hash, reverse, head", false, true, [](zend_long n) { return n < 3; }},
        {"packed, reverse, odd", true, true, [](zend_long n) { return n % 2 != 0; }},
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
                if (c.drop(number(val))) {
                    if (c.packed) {
                        zend_hash_packed_del_val(witness, val);
                    } else {
                        zend_hash_del_bucket(witness, reinterpret_cast<Bucket*>(val));
                    }
                }
            }
            ZEND_HASH_FOREACH_END();
        } else {
            zval* val;
            ZEND_HASH_FOREACH_VAL(witness, val) {
                if (c.drop(number(val))) {
                    if (c.packed) {
                        zend_hash_packed_del_val(witness, val);
                    } else {
                        zend_hash_del_bucket(witness, reinterpret_cast<Bucket*>(val));
                    }
                }
            }
            ZEND_HASH_FOREACH_END();
        }
        {
            ZendArray t = ZendArray::take(filtered);
            int visits = 0;
            auto visit = [&](ZendArray::Entry e) {
                ++visits;
                if (c.drop(number(e.val))) {
                    EXPECT_TRUE(t.remove(e)) << c.name;
                }
            };
            if (c.reverse) {
                t.forEachReverse(visit);
            } else {
                t.forEach(visit);
            }
            EXPECT_EQ(visits, 9) << c.name;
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

TEST(Borrowed, RemovingAnEntryIsRefusedWhereEditsAre) {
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
TEST(Borrowed, RemoveIfRemovesWhatTheEnginesDeletionInAWalkRemoves) {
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
TEST(Borrowed, RemoveIfRemovesNothingOnceTheTestSharesTheTable) {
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
TEST(Borrowed, RemoveIfRemovesNothingMoreAfterARefusedRemoval) {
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
TEST(Borrowed, RemoveIfStopsWhenADestructorCompactsAHashTable) {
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

TEST(Borrowed, RemoveIfSurvivesADestructorThatGrowsTheTable) {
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
