// PhpCode.h - values made by PHP code, and the engine's pending exception, for the object, call and iteration tests.
#pragma once

#include <cstring>
#include <string>

#include <php.h>  // first: on 8.2 zend_exceptions.h does not include what it needs
#include <zend_exceptions.h>

#include <zhandles/zhandles.h>

#include "Engine.h"

namespace engine {

// The value of a PHP expression, evaluated outside observation (the
// compiled code and its strings live until the request ends); an IS_UNDEF
// value when it fails or throws (the exception is cleared).
inline ZVal eval(std::string const& expression) {
    Unobserved quiet;
    zval result;
    ZVAL_UNDEF(&result);
    volatile bool ok = false;
    zend_try { ok = zend_eval_stringl(expression.data(), expression.size(), &result, "zhandles test") == SUCCESS; }
    zend_end_try();
    if (!ok || EG(exception) != nullptr) {
        zend_clear_exception();
        zval_ptr_dtor(&result);
        return ZVal();
    }
    return ZVal::take(result);
}

// The text of a string value; "" for any other.
inline std::string textOf(ZVal const& value) { return value.isString() ? std::string(value.asString().view()) : ""; }

// A Callable made from a PHP expression's value (which it keeps).
inline zhandles::Callable callableOf(std::string const& expression) {
    ZVal value = eval(expression);
    return zhandles::Callable::from(value.borrow());
}

// An exception as a test compares it: class, message, code, and the
// previous chain's classes and messages ("" when none).
struct Raised {
    std::string className;
    std::string message;
    long long code = 0;
    std::string previous;  // "Class: message" of each one before it, joined by "; "

    bool operator==(Raised const& other) const {
        return className == other.className && message == other.message && code == other.code &&
               previous == other.previous;
    }
};

inline std::string text(zval const* z) {
    return Z_TYPE_P(z) == IS_STRING ? std::string(Z_STRVAL_P(z), Z_STRLEN_P(z)) : std::string();
}

// What `exception` says of itself (without changing anything).
inline Raised describe(zend_object* exception) {
    Raised r;
    if (exception == nullptr) {
        return r;
    }
    r.className.assign(ZSTR_VAL(exception->ce->name), ZSTR_LEN(exception->ce->name));
    zend_class_entry* base = zend_get_exception_base(exception);
    zval rv;
    r.message = text(zend_read_property_ex(base, exception, ZSTR_KNOWN(ZEND_STR_MESSAGE), true, &rv));
    zval* code = zend_read_property_ex(base, exception, ZSTR_KNOWN(ZEND_STR_CODE), true, &rv);
    r.code = Z_TYPE_P(code) == IS_LONG ? Z_LVAL_P(code) : 0;
    zval* previous = zend_read_property_ex(base, exception, ZSTR_KNOWN(ZEND_STR_PREVIOUS), true, &rv);
    while (Z_TYPE_P(previous) == IS_OBJECT) {
        zend_object* p = Z_OBJ_P(previous);
        if (!r.previous.empty()) {
            r.previous += "; ";
        }
        zend_class_entry* pbase = zend_get_exception_base(p);
        r.previous += std::string(ZSTR_VAL(p->ce->name)) + ": " +
                      text(zend_read_property_ex(pbase, p, ZSTR_KNOWN(ZEND_STR_MESSAGE), true, &rv));
        previous = zend_read_property_ex(pbase, p, ZSTR_KNOWN(ZEND_STR_PREVIOUS), true, &rv);
    }
    return r;
}

// The engine's pending exception, described and cleared; empty when none.
inline Raised takePending() {
    Raised r = describe(EG(exception));
    zend_clear_exception();
    return r;
}

}  // namespace engine
