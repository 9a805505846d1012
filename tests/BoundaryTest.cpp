// BoundaryTest.cpp - zhandles::guarded(): C++ exceptions leaving a function body become PHP exceptions, nothing leaked.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <zend_exceptions.h>
#include <zhandles/Boundary.h>

#include "Engine.h"
#include "NativeFrame.h"

namespace {

// The pending PHP exception's class and message; "" when there is none.
struct Thrown {
    std::string className;
    std::string message;
    std::string previousMessage;  // of the exception chained before it, if any
};

std::string messageOf(zend_object* exception) {
    zval rv;
    zval* m =
        zend_read_property_ex(zend_get_exception_base(exception), exception, ZSTR_KNOWN(ZEND_STR_MESSAGE), true, &rv);
    return Z_TYPE_P(m) == IS_STRING ? std::string(Z_STRVAL_P(m), Z_STRLEN_P(m)) : "";
}

Thrown takeException() {
    Thrown t;
    zend_object* e = EG(exception);
    if (e == nullptr) {
        return t;
    }
    t.className.assign(ZSTR_VAL(e->ce->name), ZSTR_LEN(e->ce->name));
    t.message = messageOf(e);
    zval rv;
    zval* previous = zend_read_property_ex(zend_get_exception_base(e), e, ZSTR_KNOWN(ZEND_STR_PREVIOUS), true, &rv);
    if (Z_TYPE_P(previous) == IS_OBJECT) {
        t.previousMessage = messageOf(Z_OBJ_P(previous));
    }
    zend_clear_exception();
    return t;
}

}  // namespace

TEST(Boundary, AFinishedBodyHandsItsResultOver) {
    engine::NativeFrame call;
    zval result;
    ZVAL_NULL(&result);
    ZendString text("result");
    EXPECT_TRUE(zhandles::guarded(&result, [&] { return ZVal(text); }));
    ASSERT_EQ(Z_TYPE(result), IS_STRING);
    EXPECT_EQ(Z_STR(result), text.get());
    EXPECT_EQ(text.refCount(), 2u);  // the body's copy moved into the result, uncounted
    zval_ptr_dtor(&result);

    // No result (IS_UNDEF, or a body without one) leaves the engine's null.
    ZVAL_NULL(&result);
    EXPECT_TRUE(zhandles::guarded(&result, [] { return ZVal(); }));
    EXPECT_EQ(Z_TYPE(result), IS_NULL);
    EXPECT_TRUE(zhandles::guarded(&result, [] {}));
    EXPECT_EQ(Z_TYPE(result), IS_NULL);
    EXPECT_EQ(EG(exception), nullptr);
}

TEST(Boundary, AThrowingBodyBecomesAPhpException) {
    engine::NativeFrame call;
    struct Case {
        char const* name;
        void (*body)();
        zend_class_entry* ce;
        char const* className;
        char const* message;
    } const cases[] = {
        {"runtime_error", [] { throw std::runtime_error("boom"); }, nullptr, "RuntimeException", "boom"},
        {"typed access", [] { (void)ZVal(ZendString("x")).asLong(); }, nullptr, "RuntimeException", "Not a long value"},
        {"another class", [] { throw std::invalid_argument("bad"); }, spl_ce_InvalidArgumentException,
         "InvalidArgumentException", "bad"},
        {"not a std::exception", [] { throw 42; }, nullptr, "RuntimeException", "Unknown C++ exception"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        zval result;
        ZVAL_NULL(&result);
        EXPECT_FALSE(zhandles::guarded(
            &result,
            [&] {
                c.body();
                return ZVal(1);
            },
            c.ce));
        EXPECT_EQ(Z_TYPE(result), IS_NULL);  // untouched
        Thrown t = takeException();
        EXPECT_EQ(t.className, c.className);
        EXPECT_EQ(t.message, c.message);
    }
}

TEST(Boundary, ValuesBuiltBeforeTheThrowAreReleased) {
    engine::NativeFrame call;
    zend_string* element = nullptr;
    zend_array* built = nullptr;
    zval result;
    ZVAL_NULL(&result);
    EXPECT_FALSE(zhandles::guarded(&result, [&]() -> ZVal {
        ZendArray table(4);
        ZendString name("a string that the table holds");
        element = name.get();
        built = table.get();
        if (!table.add("name", ZVal(name)) || !table.add("list", ZVal(ZendArray(2)))) {
            return ZVal();
        }
        ZVal held = table.at("name");  // a string
        return ZVal(held.asLong() + 1);  // throws with the table, the string and the value alive
    }));
    EXPECT_NE(built, nullptr);
    EXPECT_NE(element, nullptr);
    EXPECT_EQ(Z_TYPE(result), IS_NULL);
    EXPECT_EQ(takeException().message, "Not a long value");
    // Every block the body allocated is gone: the table, its slots, the string,
    // the nested table (the harness also fails the test on a leak). Their
    // addresses may already serve the exception, so only the count can tell.
    EXPECT_EQ(engine::liveBlocks(), 0u);
}

TEST(Boundary, NestedCallsKeepEachExceptionAndChainThem) {
    engine::NativeFrame call;
    zval outer;
    ZVAL_NULL(&outer);
    bool innerFinished = true;
    // The inner body throws; the outer one goes on and finishes.
    EXPECT_TRUE(zhandles::guarded(&outer, [&] {
        zval inner;
        ZVAL_NULL(&inner);
        innerFinished = zhandles::guarded(&inner, []() -> ZVal { throw std::runtime_error("inner"); });
        return ZVal(innerFinished ? 1 : 2);
    }));
    EXPECT_FALSE(innerFinished);
    EXPECT_EQ(Z_LVAL(outer), 2);
    Thrown t = takeException();
    EXPECT_EQ(t.message, "inner");
    EXPECT_EQ(t.previousMessage, "");

    // Both throw: the outer exception is raised with the inner one as its previous.
    ZVAL_NULL(&outer);
    EXPECT_FALSE(zhandles::guarded(&outer, [&]() -> ZVal {
        zval inner;
        ZVAL_NULL(&inner);
        ZendString held("held across the inner call");
        (void)zhandles::guarded(&inner, [] { throw std::logic_error("inner"); });
        throw std::runtime_error("outer");
    }));
    t = takeException();
    EXPECT_EQ(t.className, "RuntimeException");
    EXPECT_EQ(t.message, "outer");
    EXPECT_EQ(t.previousMessage, "inner");
    EXPECT_EQ(engine::liveBlocks(), 0u);
}
