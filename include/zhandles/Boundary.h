/// \file
/// Runs the body of a PHP function so that C++ exceptions end as PHP exceptions.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include <php.h>
#include <zend_exceptions.h>
#include <ext/spl/spl_exceptions.h>

#include "zhandles.h"

namespace zhandles {

/// Not part of the umbrella header zhandles.h (it needs the engine's SPL
/// exceptions): an extension includes <zhandles/Boundary.h> itself.
///
/// The engine calls a PHP function from C frames, and a C++ exception that
/// unwinds through them ends the process. ZVal's typed access throws
/// std::runtime_error, so every function body that can throw runs through
/// guarded(), after the arguments have been parsed:
///
///     PHP_FUNCTION(double_it) {
///         zval* value;
///         ZEND_PARSE_PARAMETERS_START(1, 1)
///             Z_PARAM_ZVAL(value)
///         ZEND_PARSE_PARAMETERS_END();
///         zhandles::guarded(return_value, [&] {
///             return ZVal(ZVal(*value).asLong() * 2);  // "Not a long value" for a string
///         });
///     }
///
/// The body returns the function's result as a ZVal (or returns nothing), and
/// guarded() hands it over to return_value once the body has finished (the
/// result's reference moves there; nothing is counted). An
/// IS_UNDEF result leaves return_value as the engine set it up (null), which is
/// what a body returns right after raising a PHP error of its own
/// (zend_argument_value_error() and the like raise PHP exceptions, not C++ ones).
///
/// A PhpException (an exception PHP code threw, met by a call, a property
/// access or a walk) goes back to the engine as the object it is, unchanged
/// (PhpException::rethrow: class, message, code, trace, previous chain; the
/// unwinding of exit() goes on as exit).
///
/// When any other std::exception leaves the body, guarded() throws a PHP exception of
/// class `ce` (RuntimeException when null) with the same message; any other C++
/// exception gives the message "Unknown C++ exception". By then unwinding has
/// released every handle and value the body held, and return_value is
/// untouched, so the script sees an ordinary catchable exception and nothing
/// leaks. Returns whether the body finished.
///
/// The ZendArray and ZendString handles never throw; what throws is ZVal's
/// typed access (asBool, asLong, asDouble, asString, asArray), the standard
/// library (std::bad_alloc from a std::string, say) and the extension's own code.
/// A body must not write return_value itself, and must not return a reference
/// or an indirect slot as its result (dereference first).
template <class Body>
bool guarded(zval* return_value, Body&& body, zend_class_entry* ce = nullptr) noexcept {
    // The class is read where it is thrown, so that no register is kept for
    // it while the body runs.
    auto thrown = [ce] { return ce != nullptr ? ce : spl_ce_RuntimeException; };
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
        } else {
            ZVal result = body();
            if (!result.isUndef()) {
                result.detach(*return_value);  // over the engine's null, which holds nothing
            }
        }
        return true;
    } catch (PhpException& e) {
        e.rethrow();  // the engine's own exception object, as it was thrown
    } catch (std::exception const& e) {
        zend_throw_exception(thrown(), e.what(), 0);
    } catch (...) {
        zend_throw_exception(thrown(), "Unknown C++ exception", 0);
    }
    return false;
}

}  // namespace zhandles
