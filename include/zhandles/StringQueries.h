/// \file
/// The const queries that ZendString and BorrowedString share: length, text,
/// hash, comparison and searches, on the string each one holds or borrows.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include <zend.h>

#include "zhandles_export.h"

namespace zhandles::detail {

/// The search behind find() and contains(): the first position at or after
/// `pos` in `s` where `needle` occurs, or npos; an empty needle and a null
/// string find nothing. Out of line: a memchr for the first byte, then a
/// memcmp, per candidate.
ZHANDLES_API size_t findIn(zend_string const* s, std::string_view needle, size_t pos) noexcept;

/// The text argument of every string query: a view of bytes, or the null
/// view. Made implicitly from each form a caller has at hand, so that each
/// query is one member: a std::string_view (null data is the null view), a
/// char const* (up to its first NUL; null is the null view), anything that
/// converts to a std::string_view (std::string), an engine string, a handle
/// or a view on one (ZendString, BorrowedString: null is the null view), and
/// nullptr. Inline throughout: it costs what the view costs.
class Text {
public:
    /// The view's bytes; null data is the null view.
    Text(std::string_view text) noexcept : view_(text) {}  // NOLINT(google-explicit-constructor)
    /// The text up to its first NUL; null is the null view.
    Text(char const* text) noexcept  // NOLINT(google-explicit-constructor)
        : view_(text ? std::string_view(text, std::strlen(text)) : std::string_view()) {}
    /// The engine string's bytes; null is the null view.
    Text(zend_string const* s) noexcept  // NOLINT(google-explicit-constructor)
        : view_(s ? std::string_view(ZSTR_VAL(s), ZSTR_LEN(s)) : std::string_view()) {}
    /// The null view.
    Text(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
    /// The string a handle or a view holds (its get()); a null one is the null view.
    template <class Handle,
              std::enable_if_t<std::is_convertible_v<decltype(std::declval<Handle const&>().get()), zend_string const*>,
                               int> = 0>
    Text(Handle const& handle) noexcept : Text(handle.get()) {}  // NOLINT(google-explicit-constructor)
    /// Text that converts to a std::string_view (a std::string, say).
    template <class Viewable, std::enable_if_t<std::is_convertible_v<Viewable const&, std::string_view> &&
                                                   !std::is_convertible_v<Viewable const&, char const*>,
                                               int> = 0>
    Text(Viewable const& text) noexcept  // NOLINT(google-explicit-constructor)
        : view_(static_cast<std::string_view>(text)) {}

    /// The bytes, or a view with null data.
    std::string_view view() const noexcept { return view_; }

private:
    std::string_view view_;
};

/// Length, text, hash, comparison and searches, on the zend_string that
/// `Derived::get()` gives (a ZendString's own, a BorrowedString's borrowed
/// one), so that a view answers every query as the owner does: there is one
/// implementation. Empty: it adds nothing to the size of either.
///
/// The rules for null: a null char const*, a null zend_string const*, a null
/// handle, a null view and nullptr are all the null view; a string that is
/// empty is empty but not null. Neither find() nor contains() ever finds an
/// empty needle; compare() orders null before every text; ends_with() is
/// false on a null string and for a null suffix, true for an empty one.
template <class Derived>
class StringQueries {
public:
    /// The not-found position of the searches (all 64 bits set).
    static constexpr size_t npos = static_cast<size_t>(-1);

    ///@{
    /// Length and text, borrowed from the string. A null one has size 0, is
    /// empty, and gives null data() and a null view(); c_str() always gives a
    /// NUL-terminated text.
    size_t size() const noexcept { return s() ? ZSTR_LEN(s()) : 0; }
    bool empty() const noexcept { return size() == 0; }
    char const* data() const noexcept { return s() ? ZSTR_VAL(s()) : nullptr; }
    char const* c_str() const noexcept { return s() ? ZSTR_VAL(s()) : ""; }
    std::string_view view() const noexcept {
        return s() ? std::string_view(ZSTR_VAL(s()), ZSTR_LEN(s())) : std::string_view();
    }
    ///@}
    ///@{
    /// The first and the last byte, borrowed. Both require a string, back() also
    /// a non-empty one; nothing is checked.
    char const& front() const noexcept { return ZSTR_VAL(s())[0]; }
    char const& back() const noexcept { return ZSTR_VAL(s())[ZSTR_LEN(s()) - 1]; }
    ///@}
    /// The string's GC_IMMUTABLE (IS_STR_INTERNED) bit; false when null.
    bool isInterned() const noexcept { return s() != nullptr && ZSTR_IS_INTERNED(s()); }

    /// The engine hash (zend_string_hash_val), computed and stored in the
    /// string on first use; 0 when null.
    zend_ulong hash() const noexcept {
        zend_string* self = s();
        if (self == nullptr) {
            return 0;
        }
        return ZSTR_H(self) ? ZSTR_H(self) : zend_string_hash_func(self);
    }

    /// Three-way byte comparison (memcmp order, then length). Null orders
    /// before every text, the empty one included; two nulls are equal.
    int compare(Text text) const noexcept {
        zend_string* self = s();
        std::string_view other = text.view();
        if (self == nullptr) {
            return other.data() == nullptr ? 0 : -1;
        }
        if (other.data() == nullptr) {
            return 1;
        }
        size_t len = ZSTR_LEN(self);
        size_t n = other.size();
        if (int r = std::memcmp(ZSTR_VAL(self), other.data(), len < n ? len : n)) {
            return r;
        }
        return len < n ? -1 : (len > n ? 1 : 0);
    }

    /// First position at or after `pos` where `needle` occurs, or npos; an
    /// empty or null needle is never found.
    size_t find(Text needle, size_t pos = 0) const noexcept { return findIn(s(), needle.view(), pos); }
    /// Whether `needle` occurs; false for an empty or null needle.
    bool contains(Text needle) const noexcept { return find(needle, 0) != npos; }

    /// First position at or after `pos` holding the byte `c` (NUL included), or npos.
    size_t find_first_of(char c, size_t pos = 0) const noexcept {
        size_t len = size();
        if (pos >= len) {
            return npos;
        }
        auto* hit = static_cast<char const*>(std::memchr(ZSTR_VAL(s()) + pos, c, len - pos));
        return hit ? static_cast<size_t>(hit - ZSTR_VAL(s())) : npos;
    }

    /// Whether the string ends with the byte `c`: false when empty or null.
    bool ends_with(char c) const noexcept { return !empty() && back() == c; }
    /// Whether the string ends with `suffix`: false when null and for a null
    /// suffix, true for an empty one.
    bool ends_with(Text suffix) const noexcept {
        zend_string* self = s();
        std::string_view tail = suffix.view();
        if (self == nullptr || tail.data() == nullptr) {
            return false;
        }
        size_t n = tail.size();
        size_t len = ZSTR_LEN(self);
        // The last occurrence ends at the end exactly when the last n bytes match.
        return n <= len && (n == 0 || std::memcmp(ZSTR_VAL(self) + (len - n), tail.data(), n) == 0);
    }

private:
    friend Derived;
    StringQueries() noexcept = default;
    zend_string* s() const noexcept { return static_cast<Derived const*>(this)->get(); }
};

}  // namespace zhandles::detail
