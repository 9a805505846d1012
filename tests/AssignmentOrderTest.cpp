// AssignmentOrderTest.cpp - assignments take their new object before they release the old one.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include <zhandles/zhandles.h>

#include "Engine.h"
#include "NativeFrame.h"

namespace {

zend_string* requestString(char const* text) { return zend_string_init(text, std::strlen(text), false); }

// A tree of request tables, each the only holder of the next under "child";
// the deepest holds "name" => `leaf`. The root's one reference is the caller's.
zend_array* chain(int depth, char const* leaf) {
    zend_array* bottom = zend_new_array(1);
    zval z;
    ZVAL_STR(&z, requestString(leaf));
    zend_hash_str_add(bottom, "name", 4, &z);
    for (int i = 0; i < depth; ++i) {
        zend_array* parent = zend_new_array(1);
        ZVAL_ARR(&z, bottom);
        zend_hash_str_add(parent, "child", 5, &z);
        bottom = parent;
    }
    return bottom;
}

// What extension code keeps in a table of its own: C++ objects behind IS_PTR
// elements, deleted by the table's destructor. Assigning from one of them
// through a handle on that table reads a source that the handle's release
// deletes.
struct Holder {
    ZendArray array;
    ZVal value;
};
void deleteHolder(zval* z) { delete static_cast<Holder*>(Z_PTR_P(z)); }

// A request table whose one element owns `holder`; the caller owns its one reference.
zend_array* owning(Holder* holder) {
    HashTable* t;
    ALLOC_HASHTABLE(t);
    zend_hash_init(t, 1, nullptr, deleteHolder, 0);
    zval z;
    ZVAL_PTR(&z, holder);
    zend_hash_next_index_insert(t, &z);
    return t;
}

}  // namespace

// The walk down a tree re-points one handle at a child that only the held
// table keeps alive: the child is shared before its parent goes.
TEST(AssignmentOrder, WalkingDownATreeThroughOneHandle) {
    struct Step {
        char const* name;
        void (*to)(ZendArray& cur, zend_array* child);
    } const steps[] = {
        {"pointer assignment", [](ZendArray& cur, zend_array* child) { cur = child; }},
        {"move of a sharing handle", [](ZendArray& cur, zend_array* child) { cur = ZendArray(child); }},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.name);
        zend_array* root = chain(3, "leaf text");
        ZendArray cur(root);
        zend_array_release(root);
        std::vector<zend_array*> passed;
        for (zval* child; (child = zend_hash_str_find(cur.get(), "child", 5)) != nullptr;) {
            passed.push_back(cur.get());
            step.to(cur, Z_ARR_P(child));
        }
        ASSERT_EQ(passed.size(), 3u);
        for (zend_array* t : passed) {
            EXPECT_TRUE(engine::wasEfreed(t));
        }
        ASSERT_TRUE(engine::isLive(cur.get()));
        EXPECT_EQ(cur.refCount(), 1u);
        ZVal name = cur.at("name");
        ASSERT_TRUE(name.isString());
        EXPECT_EQ(name.asString().view(), "leaf text");
    }
}

// Each assignment whose source lives in memory that the held object's release
// frees: the source is read (and, for a move, emptied) before the release.
// (A string handle's release frees only a string: its sources are the text
// cases below.)
TEST(AssignmentOrder, SourceFreedByTheReleaseOfTheHeldObject) {
    struct Case {
        char const* name;
        void (*assign)(ZVal& target, Holder& h);  // the target holds the table that owns `h`
        bool (*holdsIt)(ZVal const& target, zend_refcounted* source);
    };
    auto holdsString = [](ZVal const& v, zend_refcounted* s) {
        return v.isString() && reinterpret_cast<zend_refcounted*>(Z_STR_P(v.get())) == s;
    };
    Case const cases[] = {
        {"ZVal copy assignment", [](ZVal& t, Holder& h) { t = h.value; }, holdsString},
        {"ZVal move assignment", [](ZVal& t, Holder& h) { t = std::move(h.value); }, holdsString},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        zend_string* text = requestString("owned by the holder");
        auto* holder = new Holder{ZendArray(), ZVal(text)};
        ZVal target(owning(holder));
        c.assign(target, *holder);
        EXPECT_TRUE(c.holdsIt(target, reinterpret_cast<zend_refcounted*>(text)));
        EXPECT_TRUE(engine::isLive(text));
        EXPECT_EQ(GC_REFCOUNT(text), 1u);
    }

    struct HandleCase {
        char const* name;
        void (*assign)(ZendArray& target, Holder& h);
    } const handleCases[] = {
        {"copy assignment", [](ZendArray& t, Holder& h) { t = h.array; }},
        {"move assignment", [](ZendArray& t, Holder& h) { t = std::move(h.array); }},
        {"base move assignment",
         [](ZendArray& t, Holder& h) {
             static_cast<ZendRefCounted&>(t) = std::move(static_cast<ZendRefCounted&>(h.array));
         }},
        {"pointer assignment", [](ZendArray& t, Holder& h) { t = h.array.get(); }},
    };
    for (HandleCase const& c : handleCases) {
        SCOPED_TRACE(c.name);
        zend_array* inner = zend_new_array(0);
        auto* holder = new Holder{ZendArray(inner), ZVal()};
        zend_array_release(inner);  // the holder's handle has the only reference
        zend_array* outer = owning(holder);
        ZendArray target(outer);
        zend_array_release(outer);
        c.assign(target, *holder);
        EXPECT_TRUE(engine::wasEfreed(outer));
        EXPECT_EQ(target.get(), inner);
        EXPECT_TRUE(engine::isLive(inner));
        EXPECT_EQ(GC_REFCOUNT(inner), 1u);
    }
}

// Text that lives inside the held string is read before that string goes.
TEST(AssignmentOrder, StringAssignedTextFromItself) {
    struct Case {
        char const* name;
        void (*assign)(ZendString& s);
        char const* expected;
    } const cases[] = {
        {"view of a part", [](ZendString& s) { s = s.view().substr(4); }, "text that is long enough"},
        {"whole view", [](ZendString& s) { s = s.view(); }, "the text that is long enough"},
        {"char pointer", [](ZendString& s) { s = s.c_str() + 9; }, "that is long enough"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZendString s("the text that is long enough");
        zend_string* old = s.get();
        c.assign(s);
        EXPECT_TRUE(engine::wasEfreed(old));
        EXPECT_EQ(s.view(), c.expected);
        EXPECT_EQ(s.refCount(), 1u);
    }
}

// Assigning what is already held changes nothing: no count moves, and the
// table is not offered to the cycle collector by a drop that never happened.
TEST(AssignmentOrder, AssigningWhatIsHeldChangesNothing) {
    ZendArray a(size_t{1});
    ZendArray b(a);
    zend_array* t = a.get();
    uint32_t const typeInfo = GC_TYPE_INFO(t);
    a = b;
    a = t;
    a = a;
    EXPECT_EQ(GC_REFCOUNT(t), 2u);
    EXPECT_EQ(GC_TYPE_INFO(t), typeInfo);

    ZendString s("held");
    ZendString s2(s);
    s = s2;
    s = s2.get();
    EXPECT_EQ(s.refCount(), 2u);

    ZVal v(a);
    ZVal w(v);
    v = w;
    v = v;
    EXPECT_EQ(GC_REFCOUNT(t), 4u);
    EXPECT_EQ(GC_TYPE_INFO(t), typeInfo);
}

namespace {
// A global of the running script as JSON (json_encode), or "" when unset.
std::string globalAsJson(char const* name) {
    std::string code = std::string("$zhJson = json_encode($GLOBALS['") + name + "'] ?? null);";
    if (!engine::run(code.c_str())) {
        return "";
    }
    zval* json = zend_hash_str_find(&EG(symbol_table), "zhJson", 6);
    ZVAL_DEINDIRECT(json);
    std::string text(Z_STRVAL_P(json), Z_STRLEN_P(json));
    EXPECT_TRUE(engine::run("unset($zhJson);"));
    return text;
}
// Removes globals of the running script while the heap is observed: what the
// test's own code allocated goes back where the test sees it.
void removeGlobals(std::initializer_list<char const*> names) {
    for (char const* name : names) {
        zend_hash_str_del(&EG(symbol_table), name, std::strlen(name));
    }
}
}  // namespace

// The old value's destructor may read or write the very variable assigned
// (a PHP object whose __destruct uses `global $x`): tryAssign releases it
// once the variable holds the new value, so the destructor sees the new value
// and its own write stays, as after the engine's own assignment, the witness.
TEST(AssignmentOrder, TheOldValuesDestructorSeesTheAssignedVariable) {
    ASSERT_TRUE(engine::run(R"(
        if (!class_exists('ZhSeesGlobal')) {
            class ZhSeesGlobal {
                public function __construct(public bool $writes) {}
                public function __destruct() {
                    global $x, $seen;
                    $seen = is_string($x) ? $x : gettype($x);
                    if ($this->writes) {
                        $x = 'written by the destructor';
                    }
                }
            }
        })"));
    struct Case {
        char const* name;
        char const* setUp;
        char const* seen;  // what the destructor read from $x
        char const* x;  // $x afterwards
    } const cases[] = {
        {"reads a plain variable", "$x = new ZhSeesGlobal(false);", "\"new\"", "\"new\""},
        {"writes a plain variable", "$x = new ZhSeesGlobal(true);", "\"new\"", "\"written by the destructor\""},
        {"reads through a reference", "$x = new ZhSeesGlobal(false); $r = &$x;", "\"new\"", "\"new\""},
        {"writes through a reference", "$x = new ZhSeesGlobal(true); $r = &$x;", "\"new\"",
         "\"written by the destructor\""},
    };
    ZendString const text("new");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const setUp = std::string("$seen = null; ") + c.setUp;
        ASSERT_TRUE(engine::run((setUp + " $x = str_repeat('new', 1);").c_str()));
        std::string const engineSeen = globalAsJson("seen");
        std::string const engineX = globalAsJson("x");
        ASSERT_TRUE(engine::run("unset($seen, $x, $r);"));

        ASSERT_TRUE(engine::run(setUp.c_str()));
        {
            engine::NativeFrame call;
            zval* x = zend_hash_str_find(&EG(symbol_table), "x", 1);
            ZVAL_DEINDIRECT(x);
            EXPECT_TRUE(ZVal::tryAssign(*x, ZVal(text)));
        }
        EXPECT_EQ(globalAsJson("seen"), engineSeen);
        EXPECT_EQ(globalAsJson("x"), engineX);
        EXPECT_EQ(engineSeen, c.seen);
        EXPECT_EQ(engineX, c.x);
        removeGlobals({"seen", "x", "r"});
        EXPECT_EQ(text.refCount(), 1u);
    }
}
