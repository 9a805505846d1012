/// \file
/// The const queries that ZVal and BorrowedValue share: type tests and the
/// scalars' typed access, on the zval each one holds or borrows.
#pragma once

#include <cstdint>

#include <zend.h>

#include "zhandles_export.h"

namespace zhandles::detail {

/// The typed access's refusal: throws std::runtime_error with `message`. Out
/// of line, so that the inlined reads carry a call and no exception code.
[[noreturn, gnu::cold]] ZHANDLES_API void throwNotA(char const* message);

/// Type tests and typed access of scalars, on the zval that `Derived::zv()`
/// gives (a ZVal's own, a BorrowedValue's borrowed one). Empty: it adds
/// nothing to the size of either. Strings and tables are Derived's own, since
/// a ZVal shares them and a BorrowedValue borrows them.
template <class Derived>
class ValueQueries {
public:
    uint8_t getType() const noexcept { return Z_TYPE_P(zv()); }             ///< the type byte (Z_TYPE)
    uint8_t getTypeFlags() const noexcept { return Z_TYPE_FLAGS_P(zv()); }  ///< the type flags byte (Z_TYPE_FLAGS)
    uint32_t getTypeInfo() const noexcept { return Z_TYPE_INFO_P(zv()); }   ///< type and flags (Z_TYPE_INFO)

    ///@{
    /// Whether the value has that type (the type byte only; a reference is
    /// never what it refers to).
    bool isUndef() const noexcept { return getType() == IS_UNDEF; }
    bool isNull() const noexcept { return getType() == IS_NULL; }
    bool isFalse() const noexcept { return getType() == IS_FALSE; }
    bool isTrue() const noexcept { return getType() == IS_TRUE; }
    bool isBool() const noexcept { return getType() == IS_FALSE || getType() == IS_TRUE; }
    bool isLong() const noexcept { return getType() == IS_LONG; }
    bool isDouble() const noexcept { return getType() == IS_DOUBLE; }
    bool isString() const noexcept { return getType() == IS_STRING; }
    bool isArray() const noexcept { return getType() == IS_ARRAY; }
    bool isReference() const noexcept { return getType() == IS_REFERENCE; }
    bool isObject() const noexcept { return getType() == IS_OBJECT; }
    bool isResource() const noexcept { return getType() == IS_RESOURCE; }
    /// An indirect slot (IS_INDIRECT), as property and symbol tables hold them.
    bool isIndirect() const noexcept { return getType() == IS_INDIRECT; }
    ///@}
    /// True for every value but IS_UNDEF (null and false included).
    explicit operator bool() const noexcept { return getType() != IS_UNDEF; }
    /// What PHP's (bool) cast gives for the value (zend_is_true): false for
    /// null, false, 0, 0.0, "", "0" and [], through a reference; an object
    /// is true unless its class casts it otherwise (an internal class's
    /// cast handler). Not to be confused with operator bool above.
    bool isTruthy() const { return zend_is_true(const_cast<zval*>(zv())); }

    ///@{
    /// The value of a bool, long or double, or std::runtime_error for any
    /// other type: nothing is converted.
    bool asBool() const {
        if (!isBool()) {
            throwNotA("Not a boolean value");
        }
        return getType() == IS_TRUE;
    }
    long long asLong() const {
        if (!isLong()) {
            throwNotA("Not a long value");
        }
        return Z_LVAL_P(zv());
    }
    double asDouble() const {
        if (!isDouble()) {
            throwNotA("Not a double value");
        }
        return Z_DVAL_P(zv());
    }
    ///@}

private:
    friend Derived;
    ValueQueries() noexcept = default;
    zval const* zv() const noexcept { return static_cast<Derived const*>(this)->get(); }
};

}  // namespace zhandles::detail
