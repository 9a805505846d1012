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
    Callable() noexcept : fcc_(empty_fcall_info_cache) { prepare(); }
    /// Resolves `value` (a reference is read through); an empty Callable when
    /// it is not callable from the calling code (nothing raised, as is_callable()).
    static Callable from(BorrowedValue value) {
        Callable callable;
        value = value.deref();
        if (zend_is_callable_ex(const_cast<zval*>(value.get()), nullptr, 0, nullptr, &callable.fcc_, nullptr)) {
            callable.value_ = value.share();
            callable.prepare();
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
            callable.prepare();
            callable.dropTrampoline();
        }
        return callable;
    }
    /// Takes the source's value and cache; the source holds nothing.
    Callable(Callable&& other) noexcept : value_(std::move(other.value_)), fcc_(other.fcc_) {
        other.fcc_ = empty_fcall_info_cache;
        prepare();
        other.prepare();
    }
    Callable(Callable const&) = delete;
    Callable& operator=(Callable const&) = delete;
    /// Takes the source's value and cache after releasing its own.
    Callable& operator=(Callable&& other) noexcept {
        if (this != &other) {
            value_ = std::move(other.value_);
            fcc_ = other.fcc_;
            other.fcc_ = empty_fcall_info_cache;
            prepare();
            other.prepare();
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
        if constexpr (sizeof...(Args) == 1 && (zhandles::detail::lentArgument<Args> && ...)) {
            // One lent value: the engine reads the arguments it is given
            // and copies them into the callee's frame, so the call reads
            // this one where it is, as raw code passes a table's slot.
            return callWith(1, const_cast<zval*>(zhandles::detail::Argument(args...).get()));
        } else {
            return zhandles::detail::withArguments(
                [this](uint32_t count, zval* zvals) { return callWith(count, zvals); }, std::forward<Args>(args)...);
        }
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
    // The call's zend_fcall_info, made once: the callable value (the
    // shared value's zval, copied), no object (the cache holds it), no named
    // arguments; each call sets its arguments and result.
    void prepare() noexcept {
        fci_.size = sizeof(fci_);
        if (value_.isUndef()) {
            ZVAL_UNDEF(&fci_.function_name);  // an empty Callable's: its value word was never written
        } else {
            ZVAL_COPY_VALUE(&fci_.function_name, value_.get());
        }
        fci_.retval = nullptr;
        fci_.params = nullptr;
        fci_.object = nullptr;
        fci_.param_count = 0;
        fci_.named_params = nullptr;
    }
    // The call itself, with the result written straight into the ZVal returned.
    ZVal callWith(uint32_t count, zval* zvals) {
        ZVal result;
        fci_.retval = result.get();
        fci_.params = zvals;
        fci_.param_count = count;
        zend_call_function(&fci_, &fcc_);  // an empty cache entry is resolved from the value again
        if (UNEXPECTED(EG(exception) != nullptr)) {
            result.release();  // IS_UNDEF when the call never started
            zhandles::detail::throwPending();
        }
        if (UNEXPECTED(Z_ISREF_P(result.get()))) {
            zend_unwrap_reference(result.get());
        }
        return result;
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
    zend_fcall_info fci_;
};

}  // namespace zhandles
