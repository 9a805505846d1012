/// \file
/// A borrowed view of an engine string: ZendString's queries, counting nothing.
#pragma once

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string_view>
#include <type_traits>

#include <zend.h>

#include "ZendString.h"

// See Borrowed.h for the family's rule: a borrowed one counts nothing and is
// valid while its owner keeps the object.

namespace zhandles::detail {
/// A handle that holds a borrowed object for the length of one call to one of
/// its members and lets go of it without a count change, exceptions included.
template <class Handle>
class Lent {
public:
    template <class Raw>
    explicit Lent(Raw* raw) noexcept : handle_(Handle::take(raw)) {}
    ~Lent() { (void)handle_.detach(); }
    Lent(Lent const&) = delete;
    Lent& operator=(Lent const&) = delete;
    Handle const& operator*() const noexcept { return handle_; }

private:
    Handle handle_;
};

}  // namespace zhandles::detail

/// A borrowed engine string: the queries of ZendString (zhandles::detail::StringQueries,
/// one implementation for both), without its reference.
/// Null when made from a null pointer. One pointer, trivially copyable.
class ZHANDLES_API BorrowedString : public zhandles::detail::StringQueries<BorrowedString> {
public:
    /// The not-found position of the searches (ZendString::npos).
    static constexpr size_t npos = StringQueries::npos;

    /// Borrows nothing (a null view).
    BorrowedString() noexcept = default;
    /// Borrows `s`, e.g. what Z_PARAM_STR gives or a table's key; null is allowed.
    explicit BorrowedString(zend_string* s) noexcept : s_(s) {}

    /// The borrowed pointer.
    zend_string* get() const noexcept { return s_; }
    /// Whether it borrows a string.
    explicit operator bool() const noexcept { return s_ != nullptr; }
    /// Whether it borrows none.
    bool isNull() const noexcept { return s_ == nullptr; }
    /// Shares: a handle that adds a reference (none for a string handles do not count: interned, start-up data).
    ZendString share() const noexcept { return ZendString(*this); }

    /// The string's GC_IMMUTABLE (interned) bit, as isInterned(); false when null.
    bool isImmutable() const noexcept { return isInterned(); }
    /// The string's GC_PERSISTENT bit; false when null.
    bool isPersistent() const noexcept { return s_ != nullptr && (GC_FLAGS(s_) & GC_PERSISTENT); }
    /// The stored count; 0 when null.
    unsigned int refCount() const noexcept { return s_ ? GC_REFCOUNT(s_) : 0; }

    /// ZendString's text dump, `string(LEN) "TEXT"` or `string(null)`; returns the stream.
    std::ostream& dump(std::ostream& os, int level) const {
        return (*zhandles::detail::Lent<ZendString>(s_)).dump(os, level);
    }

private:
    zend_string* s_ = nullptr;
};

inline BorrowedString ZendString::borrow() const& noexcept { return BorrowedString(get()); }
inline ZendString::ZendString(BorrowedString s) noexcept : ZendRefCounted(s.get()) {
    if (s && zhandles::detail::counts(s.get())) {
        GC_ADDREF(s.get());
    }
}

static_assert(sizeof(BorrowedString) == sizeof(void*) && std::is_trivially_copyable_v<BorrowedString>,
              "a borrowed string is one pointer");
