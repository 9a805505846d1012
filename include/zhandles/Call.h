/// \file
/// A PHP callable resolved once (zend_is_callable_ex) and called many times.
#pragma once

#include <cstdint>
#include <utility>

#include <zend.h>
#include <zend_API.h>
#include <zend_operators.h>

#include "Borrowed.h"
#include "ZVal.h"
#include "ZendObject.h"

namespace zhandles {

/// A callable value (a function name, "Class::method", [$object, "method"],
/// a Closure, an invokable object) resolved once, as zend_is_callable_ex
/// resolves it from the calling PHP code's scope, with the engine's call
/// cache (zend_fcall_info_cache) kept for every call. It shares the value,
/// which keeps the object or the Closure the cache points into alive.
/// Move-only: the cache belongs to one holder.
///
///     zhandles::Callable callback = zhandles::Callable::from(BorrowedValue(arg));
///     if (!callback) { ... }                 // not callable: nothing resolved
///     ZVal doubled = callback(ZVal(21));     // a PhpException for what it throws
///
/// Arguments are ZVals and views (lent: the engine copies them into the
/// callee's frame) or plain values converted as ZVal's constructors convert
/// them. A method reached through __call or __callStatic gets a new
/// trampoline for each call (the engine frees it after the call).
class Callable {
public:
    /// Holds nothing: calling it throws std::runtime_error("Not callable").
    Callable() noexcept : fcc_(empty_fcall_info_cache) {}
    /// Resolves `value` (a reference is read through); an empty Callable when
    /// it is not callable from the calling code (nothing raised, as is_callable()).
    static Callable from(BorrowedValue value) {
        Callable callable;
        value = value.deref();
        if (zend_is_callable_ex(const_cast<zval*>(value.get()), nullptr, 0, nullptr, &callable.fcc_, nullptr)) {
            callable.value_ = value.share();
            callable.dropTrampoline();
        } else {
            callable.fcc_ = empty_fcall_info_cache;
        }
        return callable;
    }
    /// Takes what the engine's parameter parsing resolved (Z_PARAM_FUNC,
    /// Z_PARAM_FUNC_OR_NULL), with no second resolution: shares the callable
    /// value (`fci.function_name`) and keeps the cache. An empty Callable for
    /// an `fci` that holds nothing (a null callback). A trampoline (__call)
    /// in the cache is released, as from() releases its own.
    static Callable from(zend_fcall_info const& fci, zend_fcall_info_cache const& fcc) noexcept {
        Callable callable;
        if (ZEND_FCI_INITIALIZED(fci)) {
            callable.value_ = ZVal(fci.function_name);
            callable.fcc_ = fcc;
            callable.dropTrampoline();
        }
        return callable;
    }
    /// Takes the source's value and cache; the source holds nothing.
    Callable(Callable&& other) noexcept : value_(std::move(other.value_)), fcc_(other.fcc_) {
        other.fcc_ = empty_fcall_info_cache;
    }
    Callable(Callable const&) = delete;
    Callable& operator=(Callable const&) = delete;
    /// Takes the source's value and cache after releasing its own.
    Callable& operator=(Callable&& other) noexcept {
        if (this != &other) {
            value_ = std::move(other.value_);
            fcc_ = other.fcc_;
            other.fcc_ = empty_fcall_info_cache;
        }
        return *this;
    }
    /// Releases the shared value.
    ~Callable() = default;

    /// Whether it holds a callable.
    explicit operator bool() const noexcept { return !value_.isUndef(); }
    /// The callable value, borrowed (IS_UNDEF when empty).
    BorrowedValue value() const& noexcept { return value_.borrow(); }
    /// The resolved function (null when empty, or resolved at each call: __call).
    zend_function* function() const noexcept { return fcc_.function_handler; }

    /// Calls it with the arguments, as zend_call_function does with the
    /// kept cache; the result, a reference read through. A PhpException for
    /// what the callee throws (exit() included, see PhpException::isExit).
    template <class... Args>
    ZVal operator()(Args&&... args) {
        if (UNEXPECTED(value_.isUndef())) {
            zhandles::detail::throwNotA("Not callable");
        }
        return zhandles::detail::withArguments([this](uint32_t count, zval* zvals) { return callWith(count, zvals); },
                                               std::forward<Args>(args)...);
    }
    /// Calls it with the `count` values of `arguments` (lent, as operator()
    /// lends them: the engine copies them into the callee's frame), for an
    /// argument list whose length is known only when it runs; the result and
    /// the exceptions as operator()'s.
    ZVal call(ZVal const* arguments, uint32_t count) {
        if (UNEXPECTED(value_.isUndef())) {
            zhandles::detail::throwNotA("Not callable");
        }
        static_assert(sizeof(ZVal) == sizeof(zval), "a list of ZVals is a list of zvals");
        return callWith(count, count != 0 ? const_cast<zval*>(arguments->get()) : nullptr);
    }

private:
    ZVal callWith(uint32_t count, zval* zvals) {
        zend_fcall_info fci;
        zval result;
        fci.size = sizeof(fci);
        ZVAL_COPY_VALUE(&fci.function_name, value_.get());
        fci.retval = &result;
        fci.params = zvals;
        fci.object = nullptr;
        fci.param_count = count;
        fci.named_params = nullptr;
        zend_call_function(&fci, &fcc_);  // an empty cache entry is resolved from the value again
        if (UNEXPECTED(EG(exception) != nullptr)) {
            zval_ptr_dtor(&result);  // IS_UNDEF when the call never started
            zhandles::detail::throwPending();
        }
        if (UNEXPECTED(Z_ISREF(result))) {
            zend_unwrap_reference(&result);
        }
        return ZVal::take(result);
    }
    // A trampoline (__call) is shared engine state, or freed by the first
    // call: none is kept, each call resolves its own.
    void dropTrampoline() noexcept {
        if (UNEXPECTED(fcc_.function_handler != nullptr &&
                       (fcc_.function_handler->common.fn_flags & ZEND_ACC_CALL_VIA_TRAMPOLINE))) {
            zend_release_fcall_info_cache(&fcc_);
            fcc_.function_handler = nullptr;
        }
    }

    ZVal value_;
    zend_fcall_info_cache fcc_;
};

}  // namespace zhandles
