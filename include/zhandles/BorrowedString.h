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

/// A borrowed engine string: the queries of ZendString, without its reference.
/// Null when made from a null pointer. One pointer, trivially copyable.
class ZHANDLES_API BorrowedString {
public:
    /// The not-found position of the searches (ZendString::npos).
    static constexpr size_t npos = ZendString::npos;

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

    ///@{
    /// The string's GC_IMMUTABLE (interned) and GC_PERSISTENT bits; false when null.
    bool isInterned() const noexcept { return s_ != nullptr && ZSTR_IS_INTERNED(s_); }
    bool isImmutable() const noexcept { return isInterned(); }
    bool isPersistent() const noexcept { return s_ != nullptr && (GC_FLAGS(s_) & GC_PERSISTENT); }
    ///@}
    /// The stored count; 0 when null.
    unsigned int refCount() const noexcept { return s_ ? GC_REFCOUNT(s_) : 0; }

    ///@{
    /// Length and text, as ZendString gives them (null: size 0, null data()
    /// and view(), an empty c_str()).
    size_t size() const noexcept { return s_ ? ZSTR_LEN(s_) : 0; }
    bool empty() const noexcept { return size() == 0; }
    char const* data() const noexcept { return s_ ? ZSTR_VAL(s_) : nullptr; }
    char const* c_str() const noexcept { return s_ ? ZSTR_VAL(s_) : ""; }
    std::string_view view() const noexcept {
        return s_ ? std::string_view(ZSTR_VAL(s_), ZSTR_LEN(s_)) : std::string_view();
    }
    ///@}
    ///@{
    /// The first and the last byte; a string, and for back() a non-empty one, is required.
    char const& front() const noexcept { return ZSTR_VAL(s_)[0]; }
    char const& back() const noexcept { return ZSTR_VAL(s_)[ZSTR_LEN(s_) - 1]; }
    ///@}
    /// The engine hash, computed and stored in the string on first use; 0 when null.
    zend_ulong hash() const noexcept { return s_ ? (ZSTR_H(s_) ? ZSTR_H(s_) : zend_string_hash_func(s_)) : 0; }

    ///@{
    /// Three-way byte comparison, ordered as ZendString::compare (null first).
    int compare(std::string_view s) const noexcept {
        if (s_ == nullptr || s.data() == nullptr) {
            return (s_ != nullptr) - (s.data() != nullptr);
        }
        size_t len = ZSTR_LEN(s_);
        size_t n = s.size();
        if (int r = std::memcmp(ZSTR_VAL(s_), s.data(), len < n ? len : n)) {
            return r;  // memcmp's own value, as ZendString::compare gives it
        }
        return len < n ? -1 : (len > n ? 1 : 0);
    }
    int compare(BorrowedString other) const noexcept { return compare(other.view()); }
    int compare(ZendString const& other) const noexcept { return compare(other.view()); }
    int compare(char const* s) const noexcept { return compare(viewOf(s)); }
    ///@}

    ///@{
    /// First position at or after `pos` where `s` occurs, or npos; an empty or
    /// null needle is never found.
    size_t find(std::string_view s, size_t pos = 0) const noexcept { return s.empty() ? npos : view().find(s, pos); }
    size_t find(BorrowedString s, size_t pos = 0) const noexcept { return find(s.view(), pos); }
    size_t find(ZendString const& s, size_t pos = 0) const noexcept { return find(s.view(), pos); }
    size_t find(char const* s, size_t pos = 0) const noexcept { return find(viewOf(s), pos); }
    ///@}
    ///@{
    /// Whether `s` occurs; false for an empty or null needle.
    bool contains(std::string_view s) const noexcept { return find(s) != npos; }
    bool contains(BorrowedString s) const noexcept { return find(s) != npos; }
    bool contains(ZendString const& s) const noexcept { return find(s) != npos; }
    bool contains(char const* s) const noexcept { return find(s) != npos; }
    ///@}
    /// First position at or after `pos` holding the byte `c`, or npos.
    size_t find_first_of(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
    ///@{
    /// Suffix tests, as ZendString's: false when null and for a null suffix.
    bool ends_with(char c) const noexcept { return !empty() && back() == c; }
    bool ends_with(std::string_view s) const noexcept {
        std::string_view self = view();
        return s_ != nullptr && s.data() != nullptr && s.size() <= self.size() &&
               self.substr(self.size() - s.size()) == s;
    }
    bool ends_with(char const* s) const noexcept { return ends_with(viewOf(s)); }
    ///@}

    /// ZendString's text dump, `string(LEN) "TEXT"` or `string(null)`; returns the stream.
    std::ostream& dump(std::ostream& os, int level) const {
        return (*zhandles::detail::Lent<ZendString>(s_)).dump(os, level);
    }

private:
    static std::string_view viewOf(char const* s) noexcept {
        return s ? std::string_view(s, std::strlen(s)) : std::string_view();
    }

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
