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
#include "PhpCode.h"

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
        {"BorrowedValue::derefUnshared",
         [](Fixture& f) {
             BorrowedArray(f.table).forEach([](BorrowedArray::Entry e) { use(e.value().derefUnshared().get()); });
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

// derefUnshared() is the element an array copy stores, as the engine's array
// functions copy one (array_slice, array_chunk: ZVAL_COPY, then zval_add_ref
// on the copy): a reference held by the table alone becomes its value, a
// reference held twice stays the same reference, anything else is itself.
// Each element is copied both ways into a table of its own; the stored
// values, the references and every count agree.
TEST(Borrowed, DerefUnsharedStoresWhatTheEnginesArrayCopiesStore) {
    zend_array* source = zend_new_array(0);
    zval v;
    ZVAL_STR(&v, zend_string_init("held once", 9, false));
    ZVAL_NEW_REF(&v, &v);  // only the table holds it
    zend_hash_next_index_insert(source, &v);
    zval kept;  // a second holder, as $x in [&$x]
    ZVAL_STR(&kept, zend_string_init("held twice", 10, false));
    ZVAL_NEW_REF(&kept, &kept);
    ZVAL_COPY(&v, &kept);
    zend_hash_next_index_insert(source, &v);
    ZVAL_STR(&v, zend_string_init("plain", 5, false));
    zend_hash_next_index_insert(source, &v);
    ZVAL_LONG(&v, 7);
    zend_hash_next_index_insert(source, &v);

    zend_array* theirs = zend_new_array(0);
    ZendArray ours(size_t{0});
    zval* element;
    ZEND_HASH_FOREACH_VAL(source, element) {
        zval* stored = zend_hash_next_index_insert(theirs, element);
        zval_add_ref(stored);
        ASSERT_TRUE(ours.add(BorrowedValue(element).derefUnshared()));
    }
    ZEND_HASH_FOREACH_END();

    bool const reference[] = {false, true, false, false};
    for (zend_ulong i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        zval* want = zend_hash_index_find(theirs, i);
        zval* got = zend_hash_index_find(ours.get(), i);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(Z_TYPE_INFO_P(got), Z_TYPE_INFO_P(want));
        EXPECT_EQ(Z_ISREF_P(got), reference[i]);
        if (Z_REFCOUNTED_P(want)) {
            EXPECT_EQ(Z_COUNTED_P(got), Z_COUNTED_P(want));  // the same string or reference, shared
        } else {
            EXPECT_EQ(Z_LVAL_P(got), Z_LVAL_P(want));
        }
    }
    // The source's string held once: the two copies and its reference hold it.
    zval* first = zend_hash_index_find(source, 0);
    EXPECT_EQ(GC_REFCOUNT(Z_STR_P(Z_REFVAL_P(first))), 3u);
    EXPECT_EQ(Z_REFCOUNT_P(first), 1u);
    EXPECT_EQ(Z_REFCOUNT(kept), 4u);  // kept, the source, both copies
    // A value that is no reference is itself.
    zval* plain = zend_hash_index_find(source, 2);
    EXPECT_EQ(BorrowedValue(plain).derefUnshared().get(), plain);

    ours.release();
    zend_array_destroy(theirs);
    zend_array_destroy(source);
    zval_ptr_dtor(&kept);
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

TEST(Borrowed, AnUpdateStoresTheBorrowedValueAsItWasWhenTheReplacedValuesDestructorChangesIt) {
    // The source is another table's element, a reference that the replaced
    // object's destructor assigns to: the update runs that destructor before
    // it copies the new value in, so the value stored is the one the insert
    // was given only because the edit copied it out (with its reference)
    // before the engine call.
    (void)engine::eval(
        "eval('class ZhRewritesSource { public function __destruct() {"
        " global $zhSource; $zhSource = \\'replaced\\'; } }')");
    ZVal row =
        engine::eval("(function () { global $zhSource; $zhSource = str_repeat('a', 20); return [&$zhSource]; })()");
    ASSERT_TRUE(row.isArray());
    ZVal replaced = engine::eval("new ZhRewritesSource");
    ASSERT_TRUE(replaced.isObject());
    BorrowedValue source = row.borrow().asArray().at(0).deref();
    ASSERT_TRUE(source.isString());
    zend_string* before = Z_STR_P(source.get());
    ZendArray out(size_t{4});
    ASSERT_TRUE(out.insert("k", std::move(replaced)));
    ASSERT_TRUE(out.insert("k", source));  // the object goes, and its destructor assigns to the source
    zval* stored = zend_hash_str_find(out.get(), "k", 1);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(Z_TYPE_P(stored), IS_STRING);
    EXPECT_EQ(Z_STR_P(stored), before);
    EXPECT_EQ(GC_REFCOUNT(before), 1u);  // the table's alone: the variable holds the destructor's string
    ASSERT_TRUE(source.isString());
    EXPECT_EQ(source.asString().view(), "replaced"sv);
    (void)engine::eval("(function () { global $zhSource; $zhSource = null; })()");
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

// derefUnshared() is what the engine's zval_add_ref() leaves in a copy of the
// slot: a reference only the slot holds gives its value, any other slot
// itself; the copy shares what the view borrows.
TEST(Borrowed, DerefUnsharedIsWhatZvalAddRefLeavesInACopy) {
    ZVal lone = ZVal::newRef(ZVal(ZendString("lone value")));
    ZVal shared = ZVal::newRef(ZVal(ZendString("shared value")));
    ZendArray sharer(1);
    ASSERT_TRUE(sharer.add(shared));  // the reference is held twice
    ZVal plain(ZendString("plain"));
    ZVal loneToArray = ZVal::newRef(ZVal(ZendArray(2)));
    struct Case {
        char const* name;
        ZVal const& slot;
        bool readThrough;
    } const cases[] = {
        {"a reference only the slot holds", lone, true},
        {"a reference held twice", shared, false},
        {"a plain string", plain, false},
        {"a lone reference to a table", loneToArray, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        BorrowedValue got = BorrowedValue(c.slot.get()).derefUnshared();
        EXPECT_EQ(got.get(), c.readThrough ? Z_REFVAL_P(c.slot.get()) : c.slot.get());
        // The engine's copy, made with zval_add_ref, holds what the view borrows.
        uint32_t const before = Z_REFCOUNT_P(got.get());
        zval copy;
        ZVAL_COPY_VALUE(&copy, c.slot.get());
        zval_add_ref(&copy);
        EXPECT_EQ(Z_TYPE(copy), got.getType());
        EXPECT_EQ(Z_COUNTED(copy), Z_COUNTED_P(got.get()));
        EXPECT_EQ(Z_REFCOUNT_P(got.get()), before + 1);
        zval_ptr_dtor(&copy);
    }
}
