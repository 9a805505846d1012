// CallTest.cpp - Callable and method calls against call_user_function; PHP's exceptions through C++ and back.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "PhpCode.h"
#include "NativeFrame.h"

#include <zhandles/Boundary.h>

namespace {

void declareClasses() {
    ASSERT_TRUE(engine::run(R"(
        if (!class_exists('ZhCallTarget', false)) {
            function zh_call_add($a, $b = 10) { return $a + $b; }
            class ZhCallTarget {
                public function __construct(public int $base = 100) {}
                public function plus(int $x): int { return $this->base + $x; }
                public static function twice($x) { return 2 * $x; }
                public function __invoke($x) { return "invoked $x"; }
                public function __call($name, $args) { return $name . ':' . implode(',', $args); }
                public function fail($message) {
                    throw new LogicException($message, 42, new RuntimeException('cause', 1, new Exception('root')));
                }
                private function hidden() { return 'hidden'; }
                public $stored = 'by reference';
                public function &byRef() { return $this->stored; }
            }
        })"));
}

class Calls : public testing::Test {
protected:
    static void SetUpTestSuite() { declareClasses(); }
    engine::NativeFrame call;
};

// The engine's call_user_function with the same callable and arguments.
ZVal engineCall(ZVal const& callable, std::initializer_list<ZVal> args) {
    zval params[4];
    uint32_t n = 0;
    for (ZVal const& a : args) {
        ZVAL_COPY_VALUE(&params[n++], a.get());
    }
    zval result;
    ZVAL_UNDEF(&result);
    call_user_function(nullptr, nullptr, const_cast<zval*>(callable.get()), &result, n, params);
    return ZVal::take(result);
}

}  // namespace

TEST_F(Calls, CallablesOfEveryFormAgainstCallUserFunction) {
    struct Case {
        char const* name;
        char const* callable;
    } const cases[] = {
        {"function name", "'zh_call_add'"},
        {"internal function", "'max'"},
        {"static method string", "'ZhCallTarget::twice'"},
        {"static method array", "['ZhCallTarget', 'twice']"},
        {"method array", "[new ZhCallTarget(5), 'plus']"},
        {"closure", "function ($a, $b = 1) { return $a * $b; }"},
        {"arrow fn using a variable", "(function () { $k = 3; return fn ($a) => $a - $k; })()"},
        {"first-class callable", "(new ZhCallTarget(7))->plus(...)"},
        {"invokable object", "new ZhCallTarget"},
        {"__call", "[new ZhCallTarget, 'anything']"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZVal value = engine::eval(c.callable);
        ASSERT_FALSE(value.isUndef());
        zhandles::Callable callable = zhandles::Callable::from(value.borrow());
        ASSERT_TRUE(callable);
        for (int round = 0; round < 3; ++round) {  // the kept cache serves every call
            ZVal got = callable(ZVal(round), 4);
            ZVal want = engineCall(value, {ZVal(round), ZVal(4)});
            EXPECT_TRUE(zend_is_identical(got.get(), want.get())) << round;
        }
    }
    // The value is shared while the Callable lives, and given back after.
    ZVal closure = engine::eval("fn () => 1");
    {
        zhandles::Callable kept = zhandles::Callable::from(closure.borrow());
        EXPECT_EQ(Z_REFCOUNT_P(closure.get()), 2);
        zhandles::Callable moved = std::move(kept);
        EXPECT_FALSE(kept);
        EXPECT_EQ(moved().asLong(), 1);
    }
    EXPECT_EQ(Z_REFCOUNT_P(closure.get()), 1);
}

// A single lent argument is read where it lives (a table's slot), as the
// engine's own callers pass one: a callee that writes its parameter writes
// its own copy, and the slot stays as it was, value and count, as with
// call_user_function. A Callable moved into
// another, by construction or assignment, calls as the first did.
TEST_F(Calls, OneLentArgumentIsReadInPlace) {
    ZVal writer = engine::eval("function ($x) { $x .= ' changed'; return 'called'; }");
    ZVal table = engine::eval("['k' => str_repeat('v', 3)]");
    BorrowedValue slot = table.borrow().asArray().at("k");
    uint32_t count = Z_REFCOUNT_P(slot.get());
    zhandles::Callable callable = zhandles::Callable::from(writer.borrow());
    ASSERT_TRUE(callable);
    ZVal got = callable(slot);
    ZVal want = engineCall(writer, {ZVal(*slot.get())});
    EXPECT_TRUE(zend_is_identical(got.get(), want.get()));
    EXPECT_EQ(std::string(table.borrow().asArray().at("k").asString().view()), "vvv");
    EXPECT_EQ(Z_REFCOUNT_P(slot.get()), count);

    ZVal triple = engine::eval("fn ($a) => $a * 3");
    zhandles::Callable other = zhandles::Callable::from(triple.borrow());
    other = std::move(callable);
    EXPECT_FALSE(callable);
    EXPECT_EQ(std::string(other(slot).asString().view()), "called");
    zhandles::Callable third(std::move(other));
    EXPECT_EQ(std::string(third(slot).asString().view()), "called");
    EXPECT_THROW(other(slot), std::runtime_error);
}

TEST_F(Calls, WhatIsNotCallableIsRefusedAsIsCallable) {
    for (char const* expression :
         {"'zh_no_such_function'", "[new stdClass, 'nope']", "42", "[1, 2]", "'ZhCallTarget::plus'", "new stdClass"}) {
        SCOPED_TRACE(expression);
        ZVal value = engine::eval(expression);
        zhandles::Callable callable = zhandles::Callable::from(value.borrow());
        EXPECT_EQ(static_cast<bool>(callable), zend_is_callable(value.get(), 0, nullptr));
        EXPECT_FALSE(callable);
        EXPECT_THROW(callable(), std::runtime_error);
        EXPECT_EQ(EG(exception), nullptr);
    }
}

TEST_F(Calls, MethodCallsByName) {
    ZendObject target = engine::eval("new ZhCallTarget(1)").asObject();
    EXPECT_EQ(target.call("plus", 2).asLong(), 3);
    EXPECT_EQ(target.call("PLUS", 2).asLong(), 3);  // method names are case-insensitive
    EXPECT_EQ(target.call("twice", 4).asLong(), 8);
    EXPECT_EQ(engine::textOf(target.call("viaMagic", "a", "b")), "viaMagic:a,b");
    ZVal byRef = target.call("byRef");
    EXPECT_TRUE(byRef.isString());  // a by-reference return read through
    // A private method from outside goes to __call, as PHP does.
    EXPECT_EQ(engine::textOf(target.call("hidden")), "hidden:");
    ZendObject plain = engine::eval("new ArrayObject([3, 1, 2])").asObject();
    EXPECT_EQ(plain.call("count").asLong(), 3);
    try {
        (void)plain.call("noSuchMethod");
        ADD_FAILURE() << "no exception";
    } catch (zhandles::PhpException const& e) {
        EXPECT_EQ(std::string(e.what()), "Call to undefined method ArrayObject::noSuchMethod()");
        EXPECT_EQ(e.object().className().view(), "Error");
    }
    EXPECT_EQ(target.refCount(), 1u);
}

// The exception PHP code throws is the one C++ catches, and the one PHP sees
// again after guarded(): the same object, class, message, code and chain.
TEST_F(Calls, ExceptionsGoThroughCppAndBackUnchanged) {
    ZendObject target = engine::eval("new ZhCallTarget").asObject();
    zend_object* thrown = nullptr;
    engine::Raised seen;
    try {
        (void)target.call("fail", "midway");
        ADD_FAILURE() << "no exception";
    } catch (zhandles::PhpException const& e) {
        EXPECT_EQ(EG(exception), nullptr);  // out of the engine
        EXPECT_FALSE(e.isExit());
        thrown = e.object().get();
        seen = engine::describe(thrown);
        EXPECT_EQ(std::string(e.what()), "midway");
    }
    EXPECT_EQ(seen.className, "LogicException");
    EXPECT_EQ(seen.code, 42);
    EXPECT_EQ(seen.previous, "RuntimeException: cause; Exception: root");

    // Through guarded(): the same object is pending afterwards.
    zval result;
    ZVAL_NULL(&result);
    zend_object* inBody = nullptr;
    EXPECT_FALSE(zhandles::guarded(&result, [&] {
        try {
            return target.call("fail", "again");
        } catch (zhandles::PhpException const& e) {
            inBody = e.object().get();
            throw;
        }
    }));
    ASSERT_NE(EG(exception), nullptr);
    EXPECT_EQ(EG(exception), inBody);
    EXPECT_EQ(GC_REFCOUNT(EG(exception)), 1u);  // the engine's one reference, no copy left behind
    engine::Raised pending = engine::takePending();
    EXPECT_EQ(pending.className, "LogicException");
    EXPECT_EQ(pending.message, "again");
    EXPECT_EQ(pending.code, 42);
    EXPECT_EQ(pending.previous, "RuntimeException: cause; Exception: root");

    // The trace is the one made where PHP threw: fail() called from the native frame.
    ZVal caught = engine::eval(
        "(function ($t) { try { $t->fail('x'); } catch (Exception $e) { return $e->getTraceAsString(); } })");
    zhandles::Callable traced = zhandles::Callable::from(caught.borrow());
    ZVal phpTrace = traced(target);
    EXPECT_NE(engine::textOf(phpTrace).find("ZhCallTarget->fail("), std::string::npos);

    // A callable that throws, kept and called again afterwards.
    zhandles::Callable failing = engine::callableOf("[new ZhCallTarget, 'fail']");
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW((void)failing("each time"), zhandles::PhpException);
        EXPECT_EQ(EG(exception), nullptr);
    }
}

// exit() unwinds through the call as the engine's unwind-exit object: a
// PhpException no PHP code can catch, which guarded() passes on as exit.
TEST_F(Calls, ExitUnwindsThroughAsExit) {
    zhandles::Callable exiting = engine::callableOf("function () { exit(3); }");
    zval result;
    ZVAL_NULL(&result);
    bool sawExit = false;
    EXPECT_FALSE(zhandles::guarded(&result, [&] {
        try {
            return exiting();
        } catch (zhandles::PhpException const& e) {
            sawExit = e.isExit();
            EXPECT_EQ(std::string(e.what()), "exit");
            throw;
        }
    }));
    EXPECT_TRUE(sawExit);
    ASSERT_NE(EG(exception), nullptr);
    EXPECT_TRUE(zend_is_unwind_exit(EG(exception)));
    zend_clear_exception();  // the test goes on: no script to end
    EXPECT_EQ(EG(exit_status), 3);
    EG(exit_status) = 0;
}

// What the engine's parameter parsing resolved (Z_PARAM_FUNC calls
// zend_fcall_info_init, then releases a trampoline) is called with no second
// resolution, in both call forms, as call_user_function calls the value.
TEST_F(Calls, WhatArgumentParsingResolvedIsCalledAsTheValueIs) {
    char const* const callables[] = {
        "'zh_call_add'",
        "[new ZhCallTarget(5), 'plus']",
        "function ($a, $b = 1) { return $a * $b; }",
        "[new ZhCallTarget, 'anything']",  // __call: a trampoline
    };
    for (char const* expression : callables) {
        SCOPED_TRACE(expression);
        ZVal value = engine::eval(expression);
        ASSERT_FALSE(value.isUndef());
        zend_fcall_info fci;
        zend_fcall_info_cache fcc;
        ASSERT_EQ(zend_fcall_info_init(value.get(), 0, &fci, &fcc, nullptr, nullptr), SUCCESS);
        zend_release_fcall_info_cache(&fcc);
        uint32_t const held = Z_REFCOUNTED_P(value.get()) ? Z_REFCOUNT_P(value.get()) : 0;
        {
            zhandles::Callable callable = zhandles::Callable::from(fci, fcc);
            ASSERT_TRUE(callable);
            if (held != 0) {
                EXPECT_EQ(Z_REFCOUNT_P(value.get()), held + 1);  // it shares the value
            }
            ZVal want = engineCall(value, {ZVal(6), ZVal(7)});
            ZVal const arguments[] = {ZVal(6), ZVal(7)};
            for (int round = 0; round < 2; ++round) {
                ZVal byOperator = callable(ZVal(6), ZVal(7));
                ZVal byList = callable.call(arguments, 2);
                EXPECT_TRUE(zend_is_identical(byOperator.get(), want.get())) << round;
                EXPECT_TRUE(zend_is_identical(byList.get(), want.get())) << round;
            }
        }
        if (held != 0) {
            EXPECT_EQ(Z_REFCOUNT_P(value.get()), held);
        }
    }
    // A null callback (Z_PARAM_FUNC_OR_NULL's empty_fcall_info) is an empty Callable.
    zhandles::Callable none = zhandles::Callable::from(empty_fcall_info, empty_fcall_info_cache);
    EXPECT_FALSE(none);
    EXPECT_THROW(none.call(nullptr, 0), std::runtime_error);
}

// The list form passes its arguments as operator() does: a reference binds
// a by-reference parameter, and the count is the list's.
TEST_F(Calls, AnArgumentListOfRunTimeLengthIsPassedAsItIs) {
    zhandles::Callable count = engine::callableOf("fn (...$all) => count($all)");
    zhandles::Callable bump = engine::callableOf("function (&$x) { $x++; return $x; }");
    ASSERT_TRUE(count && bump);
    ZVal const five[] = {ZVal(1), ZVal(2), ZVal(3), ZVal(4), ZVal(5)};
    EXPECT_EQ(count.call(five, 5).asLong(), 5);
    EXPECT_EQ(count.call(five, 0).asLong(), 0);
    ZVal const bound[] = {ZVal::newRef(ZVal(41))};
    EXPECT_EQ(bump.call(bound, 1).asLong(), 42);
    EXPECT_EQ(Z_LVAL_P(Z_REFVAL_P(bound[0].get())), 42);  // the caller's reference was written
}
