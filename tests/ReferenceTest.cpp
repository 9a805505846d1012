// ReferenceTest.cpp - ZVal's type tests for references, objects, resources and indirect slots, its dereference, and assignment through references (typed ones included).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include <zend_API.h>
#include <zend_exceptions.h>
#include <zhandles/zhandles.h>

#include "Engine.h"
#include "NativeFrame.h"

namespace {

// A global of the running script, without the indirect slot the symbol table may hold.
zval* global(char const* name) {
    zval* v = zend_hash_str_find(&EG(symbol_table), name, std::strlen(name));
    if (v != nullptr) {
        ZVAL_DEINDIRECT(v);
    }
    return v;
}

// The class name of the pending PHP exception, and clears it; "" when none.
std::string takeException() {
    if (EG(exception) == nullptr) {
        return "";
    }
    std::string name(ZSTR_VAL(EG(exception)->ce->name), ZSTR_LEN(EG(exception)->ce->name));
    zend_clear_exception();
    return name;
}

// Script globals for the reference cases; removed again by the fixture.
class Reference : public testing::Test {
protected:
    void SetUp() override {
        // $plain holds a counted string on every engine version: a literal
        // in evaluated code is interned unless the opcode cache is built in.
        ASSERT_TRUE(engine::run(R"(
            if (!class_exists('TypedHolder')) {
                class TypedHolder { public int $n = 1; public ?string $s = null; }
            }
            $holder = new TypedHolder;
            $r = &$holder->n;
            $plain = str_repeat("before", 1);
            $u = &$plain;
            $object = new stdClass;
            $resource = fopen("php://memory", "r");)"));
    }
    void TearDown() override {
        EXPECT_TRUE(engine::run("fclose($resource); unset($holder, $r, $plain, $u, $object, $resource);"));
    }
};

}  // namespace

TEST_F(Reference, TypeTestsNameExactlyTheirType) {
    zval indirect;
    ZVAL_INDIRECT(&indirect, global("plain"));
    struct Case {
        char const* name;
        zval* value;
        uint8_t type;
    } const cases[] = {
        {"reference", global("r"), IS_REFERENCE},       {"object", global("object"), IS_OBJECT},
        {"resource", global("resource"), IS_RESOURCE},  {"indirect", &indirect, IS_INDIRECT},
        {"string", Z_REFVAL_P(global("u")), IS_STRING},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.value, nullptr);
        ASSERT_EQ(Z_TYPE_P(c.value), c.type);
        ZVal v(*c.value);
        EXPECT_EQ(v.isReference(), c.type == IS_REFERENCE);
        EXPECT_EQ(v.isObject(), c.type == IS_OBJECT);
        EXPECT_EQ(v.isResource(), c.type == IS_RESOURCE);
        EXPECT_EQ(v.isIndirect(), c.type == IS_INDIRECT);
        EXPECT_EQ(v.isString(), c.type == IS_STRING);
    }
}

TEST_F(Reference, DerefSharesTheReferencedValueOrTheValueItself) {
    zval* u = global("u");
    ASSERT_TRUE(Z_ISREF_P(u));
    zend_string* text = Z_STR_P(Z_REFVAL_P(u));
    uint32_t refs = GC_REFCOUNT(text);
    uint32_t refRefs = GC_REFCOUNT(Z_REF_P(u));
    {
        ZVal through = ZVal(*u).deref();
        ASSERT_TRUE(through.isString());
        EXPECT_EQ(Z_STR_P(through.get()), text);
        EXPECT_EQ(GC_REFCOUNT(text), refs + 1);  // shared
        EXPECT_EQ(GC_REFCOUNT(Z_REF_P(u)), refRefs);
    }
    EXPECT_EQ(GC_REFCOUNT(text), refs);
    ZVal plain(ZendString("x"));
    ZVal same = plain.deref();
    EXPECT_EQ(Z_STR_P(same.get()), Z_STR_P(plain.get()));
    EXPECT_EQ(GC_REFCOUNT(Z_STR_P(plain.get())), 2u);
    EXPECT_EQ(ZVal(7).deref().asLong(), 7);
    EXPECT_TRUE(ZVal().deref().isUndef());
}

TEST_F(Reference, AssignmentThroughATypedReferenceFollowsTheEngine) {
    // Each case runs through tryAssign and through the engine's own
    // zend_try_assign_typed_ref_ex on a second holder in the same state.
    struct Case {
        char const* name;
        char const* value;  // a string value
        bool strict;
        bool stored;
        zend_long read;  // $holder->n afterwards
    } const cases[] = {
        {"non-numeric string, coercive", "abc", false, false, 1},
        {"numeric string, coercive", "42", false, true, 42},
        {"numeric string, strict", "42", true, false, 1},
        {"leading-numeric string, coercive", "42abc", false, false, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine::run("$holder->n = 1; $witness = new TypedHolder; $w = &$witness->n;"));
        zval* r = global("r");
        zval* w = global("w");
        ASSERT_TRUE(Z_ISREF_P(r) && ZEND_REF_HAS_TYPE_SOURCES(Z_REF_P(r)));

        bool stored, witnessStored;
        std::string thrown, witnessThrown;
        {
            engine::NativeFrame call;  // the TypeError is raised in the native function's frame
            stored = ZVal::tryAssign(*r, ZVal(c.value), c.strict);
            thrown = takeException();
            zval value;
            ZVAL_STRING(&value, c.value);
            witnessStored = zend_try_assign_typed_ref_ex(Z_REF_P(w), &value, c.strict) == SUCCESS;
            witnessThrown = takeException();
        }

        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(stored, witnessStored);
        EXPECT_EQ(thrown, witnessThrown);
        EXPECT_EQ(thrown, c.stored ? "" : "TypeError");
        ASSERT_EQ(Z_TYPE_P(Z_REFVAL_P(r)), IS_LONG);  // never a string in an int property
        EXPECT_EQ(Z_LVAL_P(Z_REFVAL_P(r)), c.read);
        EXPECT_EQ(Z_TYPE_P(Z_REFVAL_P(w)), IS_LONG);
        EXPECT_EQ(Z_LVAL_P(Z_REFVAL_P(w)), Z_LVAL_P(Z_REFVAL_P(r)));
        ASSERT_TRUE(engine::run("unset($w, $witness);"));
    }
    // Called from no script (no caller's strict_types), the mode is the coercive one.
    engine::NativeFrame call;
    EXPECT_TRUE(ZVal::tryAssign(*global("r"), ZVal("7")));
    EXPECT_EQ(Z_LVAL_P(Z_REFVAL_P(global("r"))), 7);
}

TEST_F(Reference, AssignmentThroughAPlainReferenceOrIntoAVariable) {
    zval* u = global("u");
    zend_string* before = zend_string_init("before", 6, false);
    EXPECT_TRUE(ZVal::tryAssign(*u, ZVal(before)));
    ZendString after("after");
    EXPECT_TRUE(ZVal::tryAssign(*u, ZVal(after)));
    EXPECT_TRUE(Z_ISREF_P(u));  // still the reference
    EXPECT_EQ(Z_STR_P(Z_REFVAL_P(global("plain"))), after.get());  // seen through $plain
    EXPECT_EQ(GC_REFCOUNT(after.get()), 2u);
    EXPECT_TRUE(engine::wasEfreed(before));  // the old value was released

    // A plain variable slot takes the value itself; the old one is released.
    zval slot;
    ZVAL_STR(&slot, zend_string_init("old", 3, false));
    zend_string* old = Z_STR(slot);
    EXPECT_TRUE(ZVal::tryAssign(slot, ZVal(5)));
    EXPECT_EQ(Z_TYPE(slot), IS_LONG);
    EXPECT_TRUE(engine::wasEfreed(old));

    // A reference as the value is read through: no reference inside a reference.
    EXPECT_TRUE(ZVal::tryAssign(slot, ZVal(*u)));
    EXPECT_EQ(Z_TYPE(slot), IS_STRING);
    EXPECT_EQ(Z_STR(slot), after.get());
    zval_ptr_dtor(&slot);
    EXPECT_TRUE(ZVal::tryAssign(*u, ZVal(0)));  // $plain lets go of the string before the test ends
}

TEST_F(Reference, AssignmentRefusesWhatNoVariableMayHold) {
    engine::NativeFrame call;
    zval* u = global("u");
    zend_string* kept = Z_STR_P(Z_REFVAL_P(u));
    EXPECT_FALSE(ZVal::tryAssign(*u, ZVal()));
    ZendString persistent = ZendString::persistent("p");
    EXPECT_FALSE(ZVal::tryAssign(*u, ZVal(persistent)));
    EXPECT_EQ(GC_REFCOUNT(persistent.get()), 1u);  // released, not stored
    EXPECT_EQ(Z_STR_P(Z_REFVAL_P(u)), kept);
    EXPECT_EQ(takeException(), "");
}

// A reference is request memory, destroyed by the engine's own destructors: a
// persistent string or table goes into it as a request copy (this thread's
// own persistent string, and start-up data read during a request), and the
// reference then frees everything it holds with the request allocator.
TEST(References, PersistentValuesGoIntoAReferenceAsRequestCopies) {
    struct Case {
        char const* name;
        ZVal (*make)();
    } const cases[] = {
        {"this thread's persistent string", [] { return ZVal(ZendString::persistent("persistent text")); }},
        {"a start-up string read during the request",
         [] {
             static zend_string* startup = [] {
                 engine::ModuleStartup startupPhase;
                 return zend_string_init("start-up text", 13, true);
             }();
             zval z;
             ZVAL_STR(&z, startup);
             return ZVal(z);  // shares: held uncounted
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool viaNewRef : {false, true}) {
            size_t const live = engine::liveBlocks();
            ZVal held = c.make();
            zend_string* original = Z_STR_P(held.get());
            uint32_t const count = GC_REFCOUNT(original);
            std::string const text(ZSTR_VAL(original), ZSTR_LEN(original));
            {
                ZVal ref = viaNewRef ? ZVal::newRef(ZVal(held)) : held;
                if (!viaNewRef) {
                    ref.makeRef();
                }
                ASSERT_TRUE(ref.isReference());
                zval* inner = Z_REFVAL_P(ref.get());
                ASSERT_EQ(Z_TYPE_P(inner), IS_STRING);
                EXPECT_NE(Z_STR_P(inner), original);
                EXPECT_TRUE(Z_REFCOUNTED_P(inner));
                EXPECT_FALSE(GC_FLAGS(Z_STR_P(inner)) & IS_STR_PERSISTENT);
                EXPECT_EQ(std::string(Z_STRVAL_P(inner), Z_STRLEN_P(inner)), text);
                EXPECT_EQ(GC_REFCOUNT(original), count);  // the copy's source reference went back
            }
            EXPECT_EQ(GC_REFCOUNT(original), count);
            held.release();
            EXPECT_EQ(engine::liveBlocks(), live);
        }
    }
}

namespace {
// While one exists, the engine sees a call from the named user function
// (compiled beforehand): the frame of the PHP code that calls a native
// function, which a NativeFrame made inside it then stands for.
class CallerFrame {
public:
    explicit CallerFrame(char const* lowercaseName) : saved_(EG(current_execute_data)) {
        std::memset(&frame_, 0, sizeof frame_);
        frame_.func = static_cast<zend_function*>(
            zend_hash_str_find_ptr(EG(function_table), lowercaseName, std::strlen(lowercaseName)));
        EXPECT_NE(frame_.func, nullptr) << lowercaseName;
        if (frame_.func != nullptr) {
            frame_.opline = frame_.func->op_array.opcodes;  // where an exception reads its line
        }
        Z_TYPE_INFO(frame_.This) = IS_UNDEF;
        frame_.prev_execute_data = saved_;
        EG(current_execute_data) = &frame_;
    }
    ~CallerFrame() { EG(current_execute_data) = saved_; }
    CallerFrame(CallerFrame const&) = delete;
    CallerFrame& operator=(CallerFrame const&) = delete;

private:
    zend_execute_data frame_;
    zend_execute_data* saved_;
};
}  // namespace

// Without a mode given, tryAssign takes the strict_types mode of the PHP code
// that called the running native function, the caller's frame, as the engine
// does for by-reference arguments (ZEND_ARG_USES_STRICT_TYPES, the witness);
// the native function's own frame has no mode of its own.
TEST_F(Reference, AssignmentTakesTheCallersStrictTypesMode) {
    ASSERT_TRUE(
        engine::run("declare(strict_types=1);"
                    "if (!function_exists('zhStrictCaller')) { function zhStrictCaller() { return 0; } }"));
    ASSERT_TRUE(engine::run("if (!function_exists('zhCoerciveCaller')) { function zhCoerciveCaller() { return 0; } }"));
    struct Case {
        char const* caller;
        bool strict;
    } const cases[] = {{"zhstrictcaller", true}, {"zhcoercivecaller", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.caller);
        ASSERT_TRUE(engine::run("$holder->n = 1;"));
        bool stored;
        std::string thrown;
        {
            CallerFrame caller(c.caller);
            engine::NativeFrame call;
            EXPECT_EQ(ZEND_ARG_USES_STRICT_TYPES(), c.strict);
            stored = ZVal::tryAssign(*global("r"), ZVal("42"));
            thrown = takeException();
        }
        EXPECT_EQ(stored, !c.strict);
        EXPECT_EQ(thrown, c.strict ? "TypeError" : "");
        EXPECT_EQ(Z_LVAL_P(Z_REFVAL_P(global("r"))), c.strict ? 1 : 42);
    }
}
