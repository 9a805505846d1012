/// \file
/// A counted handle on an engine string (zend_string).
#pragma once

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string_view>
#include <utility>
// std::unique_ptr, for ZendStringPtr: from libstdc++'s own header for it
// rather than all of <memory> (shared pointers and atomics among it).
#if defined(__GLIBCXX__) && __has_include(<bits/unique_ptr.h>)
#  include <bits/unique_ptr.h>
#else
#  include <memory>
#endif

#include <zend.h>
#include <zend_smart_str.h>

#include "StringQueries.h"
#include "ZendRefCounted.h"

class BorrowedString;

namespace zhandles::detail {
/// Marks a counted persistent string made during a request as this thread's
/// own (GC_PERSISTENT_LOCAL, as the engine marks its request-time persistent
/// data), so that handles count and free it like a request string; made during
/// start-up or shutdown it stays shared start-up data. Other strings are left
/// as they are. Returns `s`.
ZHANDLES_API zend_string* ownedByThread(zend_string* s) noexcept;
}  // namespace zhandles::detail

namespace zhandles::detail {
/// The drop step of an interned or persistent string, out of line: one
/// reference less when counts() says so, and free() at zero.
[[gnu::cold]] ZHANDLES_API void dropStringRare(zend_string* s) noexcept;
/// The drop step of every string the library holds: one reference less
/// (nothing for uncounted strings), and the block freed at zero by the
/// allocator it came from, efree() for request strings and free() for
/// persistent ones. Inline, the common case is the engine's own test.
inline void dropString(zend_string* s) noexcept {
    if (EXPECTED(plainlyCounted(s))) {
        if (GC_DELREF(s) == 0) {
            efree(s);
        }
    } else {
        dropStringRare(s);
    }
}
}  // namespace zhandles::detail

/// Deleter of the owning pointer that ZendString::smartStrExtract returns:
/// drops one reference (nothing for null or interned strings) and frees the
/// block at zero, with free() for a persistent string and efree() otherwise.
struct ZendStringPtrDestructor {
    /// Drops the owning pointer's reference on `s`.
    void operator()(zend_string* s) const noexcept {
        if (s != nullptr) {
            zhandles::detail::dropString(s);
        }
    }
};

/// An owning pointer on one reference of an engine string.
using ZendStringPtr = std::unique_ptr<zend_string, ZendStringPtrDestructor>;

/// A handle on one engine string, or on none (a null handle).
///
/// A handle on a counted string owns exactly one reference; a handle on an
/// interned string owns none and never counts it. Every string the library
/// creates is laid out as zend_string_init() lays it out: one block of
/// ZEND_MM_ALIGNED_SIZE(_ZSTR_STRUCT_SIZE(len)) bytes, count 1, hash 0, the text
/// and a NUL. Strings made from text live in request memory (emalloc); a
/// persistent string (GC_PERSISTENT) goes back with free(), any other with efree().
///
/// The verbs below ("borrows", "shares", "adopts", "hands over") are those of
/// docs/ownership.md, which maps each to the engine's.
///
/// The queries (size, view, compare, find, ends_with...) are those of
/// zhandles::detail::StringQueries, which BorrowedString shares: they follow
/// std::string_view, and a null handle is the null view.
class ZHANDLES_API ZendString : public ZendRefCounted, public zhandles::detail::StringQueries<ZendString> {
public:
    /// The not-found position of the searches (all 64 bits set).
    static constexpr size_t npos = StringQueries::npos;

    /// A null handle.
    ZendString() noexcept = default;
    /// A null handle, so that nullptr reads as no string.
    ZendString(std::nullptr_t) noexcept {}
    /// A new request-memory string with the text up to its first NUL; null gives a null handle.
    ZendString(char const* text);
    /// A new request-memory string with the view's bytes, NULs included; a view
    /// with null data gives a null handle whatever its length.
    /// Inline: it costs what zend_string_init costs.
    [[gnu::always_inline]] ZendString(std::string_view text)
        : ZendRefCounted(text.data() ? zend_string_init(text.data(), text.size(), false) : nullptr) {}
    /// Holds `s`. adopt=false shares (adds a reference unless interned);
    /// adopt=true adopts the caller's reference. Null gives a null handle.
    ZendString(zend_string* s, bool adopt);
    /// Shares the source's string (adds a reference unless interned).
    /// Inline, like the destructor: sharing is one increment.
    ZendString(ZendString const& other) noexcept : ZendRefCounted(copy(other.get())) {}
    /// Takes the source's string and reference; the source becomes null.
    ZendString(ZendString&& other) noexcept : ZendRefCounted(std::move(other)) {}
    /// Adopts the owning pointer's reference; the owning pointer becomes empty.
    ZendString(ZendStringPtr&& owned) noexcept;

    /// Releases the string exactly as release() does. Inline: a handle that
    /// was moved from costs one test, a drop one decrement. (While an object
    /// is being destroyed its dynamic type is ZendString, so reading the flags
    /// directly is what the virtual isPersistent() would answer.)
    ~ZendString() override {
        zend_string* s = get();
        if (s != nullptr) {
            zhandles::detail::dropString(s);
        }
    }

    ///@{
    /// Each assignment takes its new string (shares it, takes the source's
    /// reference, or makes it from the text) before it releases the held one,
    /// so a string that only the held one keeps alive, or text that lives
    /// inside the held string, is still there to take; self-assignments and
    /// assigning the pointer already held change nothing.
    ZendString& operator=(ZendString&& other) noexcept;       ///< takes the source's reference
    ZendString& operator=(ZendString const& other);           ///< shares
    ZendString& operator=(zend_string* s);                    ///< shares; null leaves a null handle
    ZendString& operator=(char const* text);                  ///< new string; null leaves a null handle
    ZendString& operator=(std::string_view text);             ///< new string, read before the old one goes
    ZendString& operator=(std::nullptr_t) noexcept {
        release();
        return *this;
    }
    ///@}

    /// Drops the handle's reference (freeing the string at zero) and makes the handle null.
    void release() override;
    /// The text dump: `string(LEN) "TEXT"`, or `string(null)`; returns the stream.
    std::ostream& dump(std::ostream& os, int level) const override;

    /// Borrows: the reference stays with the handle.
    zend_string* get() const noexcept { return reinterpret_cast<zend_string*>(ZendRefCounted::get()); }
    /// Hands over: returns the pointer with the handle's reference; the handle becomes null.
    zend_string* detach() noexcept { return reinterpret_cast<zend_string*>(ZendRefCounted::detach()); }

    /// Adopts the caller's reference on `s`; the same as ZendString(s, true).
    static ZendString take(zend_string* s) noexcept { return ZendString(s, true); }
    /// A new string with a copy of `s`'s text, in persistent memory when
    /// `persistent` is set; `s` is not counted. Null gives a null handle.
    static ZendString deep_copy(zend_string* s, bool persistent);
    /// Finishes the builder as smart_str_extract_ex() does: NUL-terminates and
    /// trims the string to its length, and hands over the builder's reference.
    /// `persistent` must name the memory the builder was allocated from. A
    /// builder without a string gives the engine's empty (interned) string.
    static ZendStringPtr smartStrExtract(smart_str& builder, bool persistent) {
        if (builder.s == nullptr) {
            return ZendStringPtr(ZSTR_EMPTY_ALLOC());
        }
        zend_string* s = builder.s;
        if (persistent) {
            zhandles::detail::ownedByThread(s);  // the builder's own string: this thread's
        }
        ZSTR_VAL(s)[ZSTR_LEN(s)] = '\0';
        if (builder.a > ZSTR_LEN(s)) {
            s = trimmed(s, persistent);
            builder.s = s;
            builder.a = ZSTR_LEN(s);
        }
        builder.s = nullptr;
        if (persistent) {
            zhandles::detail::ownedByThread(s);  // a copy made by trimmed()
        }
        return ZendStringPtr(s);
    }

    // Strings for the module's lifetime ------------------------------------

    /// A new counted string in persistent memory (malloc) with the view's
    /// bytes, laid out as zend_string_init(..., 1) lays it out; the handle
    /// adopts its one reference and frees it with free(). A view with null data gives
    /// a null handle. Request tables refuse it (they would efree it): keep it in
    /// the module and copy it, or use interned() for strings that go into them.
    static ZendString persistent(std::string_view text);
    /// The engine's interned string with the text (zend_string_init_interned),
    /// held uncounted; a view with null data gives a null handle. During module
    /// start-up (MINIT, before the engine finishes starting) it is a permanent
    /// string: it lives until the engine shuts down, and may go into every
    /// request's tables and values, as the engine's own names do. Made during a
    /// request, it lasts until the request ends (with the opcode cache it may
    /// instead be a fresh counted request string, whose one reference the
    /// handle then adopts).
    ///
    ///     static ZendString greeting;  // PHP_MINIT: greeting = ZendString::interned("hello");
    ///     // any request: (void)table.add("greeting", ZVal(greeting));
    static ZendString interned(std::string_view text);

    // Borrowing ---------------------------------------------------------------

    /// Borrows the string as a BorrowedString (no count change); valid while
    /// this handle keeps it. Not on a temporary handle, whose string may go with it.
    BorrowedString borrow() const& noexcept;
    BorrowedString borrow() const&& = delete;  ///< a temporary's string may go with it
private:
    friend class BorrowedString;
    /// BorrowedString::share(): adds a reference unless interned; null gives a null handle.
    explicit ZendString(BorrowedString s) noexcept;

    /// Step 3 of smartStrExtract: reallocates a string that only the builder
    /// holds, or copies one that others hold too.
    static zend_string* trimmed(zend_string* s, bool persistent);

protected:
    /// The share step: adds a reference unless null or held uncounted
    /// (interned, or start-up data during a request); returns `s`.
    static zend_string* copy(zend_string* s) noexcept {
        if (s != nullptr) {
            if (EXPECTED(zhandles::detail::plainlyCounted(s))) {
                GC_ADDREF(s);
            } else {
                zhandles::detail::shareRare(reinterpret_cast<zend_refcounted*>(s));
            }
        }
        return s;
    }
};
