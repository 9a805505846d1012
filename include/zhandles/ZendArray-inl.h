/// \file
/// ZendArray's inline members that need the complete ZVal and the borrowed
/// views: the element operations, and the ones that take or give the views.
/// The last of the headers (zhandles.h includes it after Borrowed.h).
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include <zend.h>
#include <zend_hash.h>

#include "Borrowed.h"
#include "ZVal.h"
#include "ZendArray.h"

// Members that need the complete ZVal. ---------------------------------------

inline ZVal ZendArray::Entry::value() const { return ZVal(*val); }

// The element operations are defined here, in the header: each is the
// library's checks around one engine call, and inline they cost what the
// checks cost, not a call across the library boundary on top.

/// Whether edits may write: the handle holds a table at count 1 that it
/// counts (the engine's HT_ASSERT_RC1 rule). Immutability is the table's own
/// flag, so the test needs no virtual call: an immutable table's count is
/// never 1 as the engine stores it (2) and counts() is false for it anyway.
[[gnu::always_inline]] inline bool ZendArray::writable() const noexcept {
    zend_array* table = get();
    return table != nullptr && GC_REFCOUNT(table) == 1 && zhandles::detail::counts(table);
}

[[gnu::always_inline]] inline bool ZendArray::acceptsKey(zend_string const* s) const noexcept {
    if (s == nullptr) {
        return false;
    }
    // Two tests, not one of the flags or'ed together: after writable() the
    // compiler knows the table's flags and drops the second.
    if (EXPECTED(!(GC_FLAGS(s) & GC_PERSISTENT)) && EXPECTED(!(GC_FLAGS(get()) & GC_PERSISTENT))) {
        return true;  // a request string, interned or not, into a request table
    }
    if (ZSTR_IS_INTERNED(s)) {
        // Interned strings are never freed with a table; one interned for the
        // request only (not IS_STR_PERMANENT) still goes when the request ends.
        return !(GC_FLAGS(get()) & GC_PERSISTENT) || (GC_FLAGS(s) & IS_STR_PERMANENT);
    }
    // The engine keeps a stored key and frees it with the table: a request
    // table with efree(), and a persistent one outlives the request's strings.
    return ((GC_FLAGS(s) & IS_STR_PERSISTENT) != 0) == ((GC_FLAGS(get()) & GC_PERSISTENT) != 0);
}

/// Whether the value may go into this (writable) table at all.
[[gnu::always_inline]] inline bool ZendArray::acceptsValue(zval const* value) const noexcept {
    if (static_cast<uint8_t>(Z_TYPE_P(value) - IS_NULL) <= IS_DOUBLE - IS_NULL) {
        return true;  // null, false, true, an int or a float: no memory of its own
    }
    if (EXPECTED(Z_REFCOUNTED_P(value))) {
        // The common case first: a counted request value into a request
        // table (neither is persistent; for an object the bit would mean
        // "weakly referenced", which is fine anywhere either way).
        uint32_t flags = GC_FLAGS(Z_COUNTED_P(value));
        if (EXPECTED(!((flags | GC_FLAGS(get())) & GC_PERSISTENT))) {
            return true;
        }
        if (GC_FLAGS(get()) & GC_PERSISTENT) {
            // Request memory is gone when the request ends; the table is not.
            // An object's bit means "weakly referenced", not persistent; a
            // nested table is freed only by the library's element destructor.
            return (flags & GC_PERSISTENT) != 0 &&
                   (Z_TYPE_P(value) == IS_STRING ||
                    (Z_TYPE_P(value) == IS_ARRAY && get()->pDestructor == &persistentElementDestructor));
        }
        // The table's destructor (zval_ptr_dtor) frees strings and tables
        // with the request allocator.
        return Z_TYPE_P(value) != IS_STRING && Z_TYPE_P(value) != IS_ARRAY;
    }
    if (Z_TYPE_P(value) == IS_UNDEF || Z_TYPE_P(value) == IS_INDIRECT) {
        // The engine would count a slot that holds nothing, or keep a
        // pointer into another table or an object as if it were a value.
        return false;
    }
    // Scalars, interned strings and immutable tables go anywhere, but for
    // a string interned for the request only, in a persistent table.
    // Start-up data held uncounted (a string that is not interned, a table
    // that is not immutable) goes nowhere: a table would hand it on to
    // engine code that counts it.
    if (Z_TYPE_P(value) == IS_STRING) {
        uint32_t flags = GC_FLAGS(Z_STR_P(value));
        return (flags & IS_STR_INTERNED) && (!(GC_FLAGS(get()) & GC_PERSISTENT) || (flags & IS_STR_PERMANENT));
    }
    return Z_TYPE_P(value) != IS_ARRAY || (GC_FLAGS(Z_ARR_P(value)) & GC_IMMUTABLE);
}

namespace zhandles::detail {
/// The key string the engine made for a text key in a persistent table during
/// a request (that table is then this thread's own) is marked as the thread's
/// too, so that it is counted and freed like the table; returns `slot`.
[[gnu::cold]] ZHANDLES_API void markKeyOwnedByThread(zval* slot) noexcept;
inline zval* keptTextKey(zend_array* table, zval* slot) noexcept {
    if (UNEXPECTED(GC_FLAGS(table) & GC_PERSISTENT) && slot != nullptr) {
        markKeyOwnedByThread(slot);
    }
    return slot;
}
/// A value the engine gave no slot for, or a refused edit's, is released;
/// kept out of the edit's path. The caller then writes IS_UNDEF itself (as
/// release() leaves it), so that the compiler sees the argument empty on every
/// path and its destructor costs nothing.
[[gnu::noinline, gnu::cold]] inline void releaseUnstored(ZVal& value) noexcept { value.release(); }
inline bool refused(ZVal& value) noexcept {
    releaseUnstored(value);
    Z_TYPE_INFO_P(value.get()) = IS_UNDEF;
    return false;
}
}  // namespace zhandles::detail

/// Moves the argument into the table: the engine copies the value word and
/// type info out of the argument's own zval (ZVAL_COPY_VALUE), which then
/// holds nothing; when the engine gives no slot, the value is released.
template <class Call>
inline bool ZendArray::moveInto(ZVal& value, Call&& call) {
    if (__builtin_expect(call(value.get()) != nullptr, 1)) {
        Z_TYPE_INFO_P(value.get()) = IS_UNDEF;
        return true;
    }
    return zhandles::detail::refused(value);
}

// Every add and insert is one of these: the key's own check and its engine
// call, around store(), which checks the table and the value and moves or
// shares the value in. Update picks insert (zend_hash_update and friends)
// over add (zend_hash_add).

template <bool Update, class Value>
[[gnu::always_inline]] inline bool ZendArray::storeString(zend_string* key, Value&& value) {
    return store(
        value, [&] { return acceptsKey(key); },
        [&](zval* v) { return Update ? zend_hash_update(get(), key, v) : zend_hash_add(get(), key, v); });
}

template <bool Update, class Value>
[[gnu::always_inline]] inline bool ZendArray::storeText(std::string_view key, Value&& value) {
    return store(
        value, [&] { return !key.empty(); },
        [&](zval* v) {
            return zhandles::detail::keptTextKey(get(), Update ? zend_hash_str_update(get(), key.data(), key.size(), v)
                                                               : zend_hash_str_add(get(), key.data(), key.size(), v));
        });
}

template <bool Update, class Value>
[[gnu::always_inline]] inline bool ZendArray::storeIndex(size_t index, Value&& value) {
    return store(
        value, [] { return true; },
        [&](zval* v) {
            return Update ? zend_hash_index_update(get(), index, v) : zend_hash_index_add(get(), index, v);
        });
}

template <class Value>
[[gnu::always_inline]] inline bool ZendArray::storeNext(Value&& value) {
    return store(value, [] { return true; }, [&](zval* v) { return zend_hash_next_index_insert(get(), v); });
}

template <bool Update, class Value>
[[gnu::always_inline]] inline bool ZendArray::storePhpKey(PhpKey const& key, Value&& value) {
    // A PHP key made from an engine string is checked as that string, with
    // no handle of its own. The key is read (integer or string) in the key
    // check, which store() makes after the table's and the value's.
    zend_ulong index;  // set when the key is an integer key
    bool numeric = false;
    return store(
        value,
        [&] {
            numeric = key.readIndex(index);
            return key.isValid() && (numeric || key.string() == nullptr || acceptsKey(key.string()));
        },
        [&](zval* v) {
            if (numeric) {
                return Update ? zend_hash_index_update(get(), index, v) : zend_hash_index_add(get(), index, v);
            }
            if (key.string() != nullptr) {
                return Update ? zend_hash_update(get(), key.string(), v) : zend_hash_add(get(), key.string(), v);
            }
            std::string_view text = key.text();
            return zhandles::detail::keptTextKey(get(), Update
                                                            ? zend_hash_str_update(get(), text.data(), text.size(), v)
                                                            : zend_hash_str_add(get(), text.data(), text.size(), v));
        });
}

/// The owned value is moved in: refused, it is released.
template <class KeyOk, class Call>
[[gnu::always_inline]] inline bool ZendArray::store(ZVal& value, KeyOk&& keyOk, Call&& call) {
    // The value first: a value the caller has just made is still known to
    // the compiler there, before the key check calls into the engine.
    if (!writable() || !acceptsValue(value.get()) || !keyOk()) {
        return zhandles::detail::refused(value);
    }
    return moveInto(value, call);
}

[[gnu::always_inline]] inline bool ZendArray::add(ZendString const& key, ZVal&& value) {
    return storeString<false>(key.get(), value);
}
[[gnu::always_inline]] inline bool ZendArray::add(std::string_view key, ZVal&& value) {
    return storeText<false>(key, value);
}
[[gnu::always_inline]] inline bool ZendArray::add(size_t index, ZVal&& value) {
    return storeIndex<false>(index, value);
}
[[gnu::always_inline]] inline bool ZendArray::add(ZVal&& value) { return storeNext(value); }
[[gnu::always_inline]] inline bool ZendArray::insert(ZendString const& key, ZVal&& value) {
    return storeString<true>(key.get(), value);
}
[[gnu::always_inline]] inline bool ZendArray::insert(std::string_view key, ZVal&& value) {
    return storeText<true>(key, value);
}
[[gnu::always_inline]] inline bool ZendArray::insert(size_t index, ZVal&& value) {
    return storeIndex<true>(index, value);
}

inline ZVal ZendArray::at(ZendString const& key) const {
    if (get() == nullptr || key.get() == nullptr) {
        return ZVal();
    }
    zval* found = zend_hash_find(get(), key.get());
    return found ? ZVal(*found) : ZVal();
}

inline ZVal ZendArray::at(std::string_view key) const {
    if (get() == nullptr || key.empty()) {
        return ZVal();
    }
    zval* found = zend_hash_str_find(get(), key.data(), key.size());
    return found ? ZVal(*found) : ZVal();
}

inline ZVal ZendArray::at(size_t index) const {
    if (get() == nullptr) {
        return ZVal();
    }
    zval* found = zend_hash_index_find(get(), index);
    return found ? ZVal(*found) : ZVal();
}

inline bool ZendArray::contains(ZendString const& key) const noexcept {
    return get() != nullptr && key.get() != nullptr && zend_hash_find(get(), key.get()) != nullptr;
}

inline bool ZendArray::contains(std::string_view key) const noexcept {
    return get() != nullptr && !key.empty() && zend_hash_str_find(get(), key.data(), key.size()) != nullptr;
}

inline bool ZendArray::contains(size_t index) const noexcept {
    return get() != nullptr && zend_hash_index_find(get(), index) != nullptr;
}

inline bool ZendArray::remove(ZendString const& key) {
    return writable() && key.get() != nullptr && zend_hash_del(get(), key.get()) == SUCCESS;
}

inline bool ZendArray::remove(std::string_view key) {
    return writable() && !key.empty() && zend_hash_str_del(get(), key.data(), key.size()) == SUCCESS;
}

inline bool ZendArray::remove(size_t index) { return writable() && zend_hash_index_del(get(), index) == SUCCESS; }

[[gnu::always_inline]] inline bool ZendArray::add(char const* key, ZVal&& value) {
    return add(textKey(key), std::move(value));
}
[[gnu::always_inline]] inline bool ZendArray::insert(char const* key, ZVal&& value) {
    return insert(textKey(key), std::move(value));
}
inline ZVal ZendArray::at(char const* key) const { return at(textKey(key)); }

template <class Int, zhandles::detail::IntegerKey<Int>>
[[gnu::always_inline]] inline bool ZendArray::add(Int index, ZVal&& value) {
    return add(static_cast<size_t>(index), std::move(value));
}
template <class Int, zhandles::detail::IntegerKey<Int>>
[[gnu::always_inline]] inline bool ZendArray::insert(Int index, ZVal&& value) {
    return insert(static_cast<size_t>(index), std::move(value));
}
template <class Int, zhandles::detail::IntegerKey<Int>>
inline ZVal ZendArray::at(Int index) const {
    return at(static_cast<size_t>(index));
}

// PHP keys and borrowed keys. The checks are inline as the other forms' are:
// a PHP key made from an engine string is checked as that string, with no
// handle of its own.

[[gnu::always_inline]] inline bool ZendArray::add(PhpKey const& key, ZVal&& value) {
    return storePhpKey<false>(key, value);
}
[[gnu::always_inline]] inline bool ZendArray::insert(PhpKey const& key, ZVal&& value) {
    return storePhpKey<true>(key, value);
}

inline bool ZendArray::remove(PhpKey const& key) {
    zend_ulong index;  // set when the key is an integer key
    if (!writable() || !key.isValid()) {
        return false;
    }
    if (key.readIndex(index)) {
        return zend_hash_index_del(get(), index) == SUCCESS;
    }
    if (key.string() != nullptr) {
        return zend_hash_del(get(), key.string()) == SUCCESS;
    }
    return zend_hash_str_del(get(), key.text().data(), key.text().size()) == SUCCESS;
}

[[gnu::always_inline]] inline bool ZendArray::add(BorrowedString key, ZVal&& value) {
    return storeString<false>(key.get(), value);
}
[[gnu::always_inline]] inline bool ZendArray::insert(BorrowedString key, ZVal&& value) {
    return storeString<true>(key.get(), value);
}

inline bool ZendArray::remove(BorrowedString key) {
    return writable() && key && zend_hash_del(get(), key.get()) == SUCCESS;
}

inline bool ZendArray::remove(Entry const& entry) {
    if (!writable()) {
        return false;
    }
    if (HT_IS_PACKED(get())) {
        zend_hash_packed_del_val(get(), entry.val);
    } else {
        zend_hash_del_bucket(get(), reinterpret_cast<Bucket*>(entry.val));  // the value is a Bucket's first member
    }
    return true;
}

// A value the caller keeps is shared, then moved in.
[[gnu::always_inline]] inline bool ZendArray::add(ZendString const& key, ZVal const& value) {
    return add(key, ZVal(value));
}
[[gnu::always_inline]] inline bool ZendArray::add(std::string_view key, ZVal const& value) {
    return add(key, ZVal(value));
}
[[gnu::always_inline]] inline bool ZendArray::add(size_t index, ZVal const& value) { return add(index, ZVal(value)); }
[[gnu::always_inline]] inline bool ZendArray::add(ZVal const& value) { return add(ZVal(value)); }
[[gnu::always_inline]] inline bool ZendArray::insert(ZendString const& key, ZVal const& value) {
    return insert(key, ZVal(value));
}
[[gnu::always_inline]] inline bool ZendArray::insert(std::string_view key, ZVal const& value) {
    return insert(key, ZVal(value));
}
[[gnu::always_inline]] inline bool ZendArray::insert(size_t index, ZVal const& value) {
    return insert(index, ZVal(value));
}
[[gnu::always_inline]] inline bool ZendArray::add(char const* key, ZVal const& value) { return add(key, ZVal(value)); }
[[gnu::always_inline]] inline bool ZendArray::insert(char const* key, ZVal const& value) {
    return insert(key, ZVal(value));
}
template <class Int, zhandles::detail::IntegerKey<Int>>
[[gnu::always_inline]] inline bool ZendArray::add(Int index, ZVal const& value) {
    return add(index, ZVal(value));
}
template <class Int, zhandles::detail::IntegerKey<Int>>
[[gnu::always_inline]] inline bool ZendArray::insert(Int index, ZVal const& value) {
    return insert(index, ZVal(value));
}
[[gnu::always_inline]] inline bool ZendArray::add(PhpKey const& key, ZVal const& value) {
    return add(key, ZVal(value));
}
[[gnu::always_inline]] inline bool ZendArray::insert(PhpKey const& key, ZVal const& value) {
    return insert(key, ZVal(value));
}
[[gnu::always_inline]] inline bool ZendArray::add(BorrowedString key, ZVal const& value) {
    return add(key, ZVal(value));
}
[[gnu::always_inline]] inline bool ZendArray::insert(BorrowedString key, ZVal const& value) {
    return insert(key, ZVal(value));
}

// The borrowed views: borrow(), and the lookups and edits that take them. -----

inline BorrowedArray ZendArray::borrow() const& noexcept { return BorrowedArray(get()); }
inline ZendArray::PhpKey::PhpKey(BorrowedString key) noexcept : PhpKey(key.get()) {}
inline ZVal ZendArray::at(PhpKey const& key) const { return borrow().at(key).share(); }
inline bool ZendArray::contains(PhpKey const& key) const noexcept { return borrow().contains(key); }
inline ZVal ZendArray::at(BorrowedString key) const { return borrow().at(key).share(); }
inline bool ZendArray::contains(BorrowedString key) const noexcept { return borrow().contains(key); }

// nested() finds a table of its own in place inline, the common case of a
// group-by; making or separating it, or refusing, goes out of line (nestedSlow).
namespace zhandles::detail {
/// The table in `slot` when it is a request table held once, else null (the
/// slow part then looks again, for every other kind of slot).
inline zend_array* ownTableIn(zval const* slot) noexcept {
    if (slot == nullptr || Z_TYPE_P(slot) != IS_ARRAY) {
        return nullptr;
    }
    zend_array* table = Z_ARR_P(slot);  // an array value always has its table
    return GC_REFCOUNT(table) == 1 && plainlyCounted(table) ? table : nullptr;
}
}  // namespace zhandles::detail
// Inline, so that the writer lives in a register of the caller's.
inline ZendArray::InPlace ZendArray::separateIn(zval& slot) {
    zval* variable = &slot;
    ZVAL_DEREF(variable);
    if (Z_TYPE_P(variable) != IS_ARRAY) {
        return InPlace();
    }
    SEPARATE_ARRAY(variable);
    return InPlace(Z_ARR_P(variable));
}
inline ZendArray::InPlace ZendArray::separateIn(ZVal& value) { return separateIn(*value.get()); }

// The slow part gives the table as a pointer, so that the writer is made
// here, where the compiler keeps it in a register and sees the checks the
// edit on it repeats. The inline part takes only the common case, an
// existing request table held once in the slot of a table held once, and
// leaves everything else to the slow part, which checks it all again. It
// stores nothing under the key, so the key's memory is not asked; and the
// outer table's own flags need no test of their own: an immutable table's
// count is never 1, and a persistent table holds no request tables (the
// edits refuse to put one in), so a request table found in a table held
// once is in a request table.
inline ZendArray::InPlace ZendArray::nested(size_t index) {
    zend_array* outer = get();
    zend_array* inner = outer != nullptr && GC_REFCOUNT(outer) == 1
                            ? zhandles::detail::ownTableIn(zend_hash_index_find(outer, index))
                            : nullptr;
    return InPlace(inner != nullptr ? inner : nestedSlow(outer, index));
}
// The key's parts go out of line by value, so that a key made in the call
// stays in registers.
inline ZendArray::InPlace ZendArray::nested(PhpKey const& key) {
    zend_ulong index;  // set when the key is an integer key
    if (!key.isValid()) {
        return InPlace();
    }
    if (key.readIndex(index)) {
        return nested(static_cast<size_t>(index));
    }
    zend_array* outer = get();
    bool const heldOnce = outer != nullptr && GC_REFCOUNT(outer) == 1;
    if (zend_string* s = key.string()) {
        zend_array* inner = heldOnce ? zhandles::detail::ownTableIn(zend_hash_find(outer, s)) : nullptr;
        return InPlace(inner != nullptr ? inner : nestedSlow(outer, s));
    }
    std::string_view text = key.text();
    zend_array* inner =
        heldOnce ? zhandles::detail::ownTableIn(zend_hash_str_find(outer, text.data(), text.size())) : nullptr;
    return InPlace(inner != nullptr ? inner : nestedSlowText(outer, text));
}
// The edits with a borrowed value. A counted request value going into a
// request table is ZVAL_COPY'd into the slot: the reference is added before
// the engine call, since an update destroys the slot's old value first and
// that may be this very value, and the zval is copied out first, since an
// insert that grows the table may move the slot it points at. Everything
// else goes as the owned value value.share() would.
template <class KeyOk, class Call>
[[gnu::always_inline]] inline bool ZendArray::store(BorrowedValue value, KeyOk&& keyOk, Call&& call) {
    if (!writable() || !keyOk()) {
        return false;
    }
    // The table's test first, next to writable()'s, which the compiler then
    // keeps: a request table is known to be one here.
    zval copy;
    ZVAL_COPY_VALUE(&copy, value.get());
    if (EXPECTED(!(GC_FLAGS(get()) & GC_PERSISTENT)) && EXPECTED(Z_REFCOUNTED(copy)) &&
        EXPECTED(!(GC_FLAGS(Z_COUNTED(copy)) & GC_PERSISTENT))) {
        GC_ADDREF(Z_COUNTED(copy));
        if (EXPECTED(call(&copy) != nullptr)) {
            return true;
        }
        GC_DELREF(Z_COUNTED(copy));  // borrowed: another reference remains
        return false;
    }
    // Anything else goes as its owned form, the table and the key checked.
    ZVal owned = value.share();
    if (!acceptsValue(owned.get())) {
        return zhandles::detail::refused(owned);
    }
    return moveInto(owned, call);
}
[[gnu::always_inline]] inline bool ZendArray::add(BorrowedValue value) { return storeNext(value); }
[[gnu::always_inline]] inline bool ZendArray::add(ZendString const& key, BorrowedValue value) {
    return storeString<false>(key.get(), value);
}
[[gnu::always_inline]] inline bool ZendArray::add(char const* key, BorrowedValue value) {
    return storeText<false>(textKey(key), value);
}
[[gnu::always_inline]] inline bool ZendArray::add(std::string_view key, BorrowedValue value) {
    return storeText<false>(key, value);
}
[[gnu::always_inline]] inline bool ZendArray::add(size_t index, BorrowedValue value) {
    return storeIndex<false>(index, value);
}
[[gnu::always_inline]] inline bool ZendArray::add(PhpKey const& key, BorrowedValue value) {
    return storePhpKey<false>(key, value);
}
[[gnu::always_inline]] inline bool ZendArray::add(BorrowedString key, BorrowedValue value) {
    return storeString<false>(key.get(), value);
}
[[gnu::always_inline]] inline bool ZendArray::insert(ZendString const& key, BorrowedValue value) {
    return storeString<true>(key.get(), value);
}
[[gnu::always_inline]] inline bool ZendArray::insert(char const* key, BorrowedValue value) {
    return storeText<true>(textKey(key), value);
}
[[gnu::always_inline]] inline bool ZendArray::insert(std::string_view key, BorrowedValue value) {
    return storeText<true>(key, value);
}
[[gnu::always_inline]] inline bool ZendArray::insert(size_t index, BorrowedValue value) {
    return storeIndex<true>(index, value);
}
[[gnu::always_inline]] inline bool ZendArray::insert(PhpKey const& key, BorrowedValue value) {
    return storePhpKey<true>(key, value);
}
[[gnu::always_inline]] inline bool ZendArray::insert(BorrowedString key, BorrowedValue value) {
    return storeString<true>(key.get(), value);
}
template <class Int, zhandles::detail::IntegerKey<Int>>
[[gnu::always_inline]] inline bool ZendArray::add(Int index, BorrowedValue value) {
    return add(static_cast<size_t>(index), value);
}
template <class Int, zhandles::detail::IntegerKey<Int>>
[[gnu::always_inline]] inline bool ZendArray::insert(Int index, BorrowedValue value) {
    return insert(static_cast<size_t>(index), value);
}
