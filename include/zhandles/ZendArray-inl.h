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

inline ZVal zhandles::detail::TableEntry::value() const { return ZVal(*val); }
inline ZVal zhandles::detail::OwnerReads::element(zval const* slot) { return slot ? ZVal(*slot) : ZVal(); }

// The element operations are defined here, in the header: each is the
// library's checks around one engine call, and inline they cost what the
// checks cost, not a call across the library boundary on top.

namespace zhandles::detail {
/// Whether edits may write: the edit holds a table at count 1 that it
/// counts (the engine's HT_ASSERT_RC1 rule). Immutability is the table's own
/// flag, so the test needs no virtual call: an immutable table's count is
/// never 1 as the engine stores it (2) and counts() is false for it anyway.
[[gnu::always_inline]] inline bool writableTable(zend_array* table) noexcept {
    return table != nullptr && GC_REFCOUNT(table) == 1 && counts(table);
}
/// The common case of writableTable(), which every edit tests first: a
/// request table held once (count 1, neither immutable nor persistent), for
/// which the memory of keys and values needs only their own flags. Two
/// tests of the table's header, each expected true (an expectation on the
/// whole conjunction would not reach its parts); every other table is asked
/// the whole rule.
[[gnu::always_inline]] inline bool writableRequestTable(zend_array* table) noexcept {
    return EXPECTED(table != nullptr) && EXPECTED(GC_REFCOUNT(table) == 1) && EXPECTED(plainlyCounted(table));
}
/// Whether the (writable) table is persistent memory.
[[gnu::always_inline]] inline bool persistentTable(zend_array const* table) noexcept {
    return (GC_FLAGS(table) & GC_PERSISTENT) != 0;
}
/// Keeps a function out of its callers' interprocedural passes where the
/// compiler has them (GCC's noipa: no inlining, and no clone that takes the
/// fields a pointer argument leads to instead, which link-time optimization
/// would make of the rare checks below), else out of line.
#if defined(__clang__)
#  define ZHANDLES_OUT_OF_CALLERS gnu::noinline
#else
#  define ZHANDLES_OUT_OF_CALLERS gnu::noipa
#endif

/// What the write rule says of a table that writableRequestTable() does not
/// take: whether it may be written (writableTable()) and, if so, whether it
/// is persistent memory. Out of line: the edits ask it only past their
/// common case, which then keeps nothing of the table's flags for it.
enum class Writable : uint8_t { No, Request, Persistent };
[[gnu::cold, ZHANDLES_OUT_OF_CALLERS, gnu::pure]] ZHANDLES_API Writable writableRare(zend_array* table) noexcept;

/// keyFits() past its common case, a request string into a request table.
[[gnu::cold, ZHANDLES_OUT_OF_CALLERS, gnu::pure]] ZHANDLES_API bool keyFitsRare(zend_string const* s,
                                                                                bool persistent) noexcept;
/// Whether a writable table may keep the engine string `s` as a key; the
/// table is persistent memory when `persistent` says so. The common case
/// is one test of the string's flags: the rest goes out of line, so that
/// the compiler does not fold the rare cases into that test.
[[gnu::always_inline]] inline bool keyFits(zend_string const* s, bool persistent) noexcept {
    if (s == nullptr) {
        return false;
    }
    if (EXPECTED(!(GC_FLAGS(s) & GC_PERSISTENT)) && EXPECTED(!persistent)) {
        return true;  // a request string, interned or not, into a request table
    }
    return keyFitsRare(s, persistent);
}
/// Whether the (writable) table may keep the engine string `s` as a key.
[[gnu::always_inline]] inline bool tableAcceptsKey(zend_array* table, zend_string const* s) noexcept {
    return keyFits(s, persistentTable(table));
}

/// Whether the value may go into a writable table at all; the table is
/// persistent memory when `persistent` says so (its element destructor is
/// then asked too).
[[gnu::always_inline]] inline bool valueFits(zend_array const* table, bool persistent, zval const* value) noexcept {
    if (static_cast<uint8_t>(Z_TYPE_P(value) - IS_NULL) <= IS_DOUBLE - IS_NULL) {
        return true;  // null, false, true, an int or a float: no memory of its own
    }
    if (EXPECTED(Z_REFCOUNTED_P(value))) {
        // The common case first: a counted request value into a request
        // table (neither is persistent; for an object the bit would mean
        // "weakly referenced", which is fine anywhere either way).
        uint32_t flags = GC_FLAGS(Z_COUNTED_P(value));
        if (EXPECTED(!(flags & GC_PERSISTENT)) && EXPECTED(!persistent)) {
            return true;
        }
        if (persistent) {
            // Request memory is gone when the request ends; the table is not.
            // An object's bit means "weakly referenced", not persistent; a
            // nested table is freed only by the library's element destructor.
            return (flags & GC_PERSISTENT) != 0 &&
                   (Z_TYPE_P(value) == IS_STRING ||
                    (Z_TYPE_P(value) == IS_ARRAY && table->pDestructor == &ZendArray::persistentElementDestructor));
        }
        // The table's destructor (zval_ptr_dtor) frees strings and tables
        // with the request allocator: they go in as request copies
        // (takeRequestCopy, on the edits' refusal path).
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
    // that is not immutable) does not go in as it is: a table would hand it
    // on to engine code that counts it. A request table takes its request
    // copy (takeRequestCopy); a persistent one refuses it.
    if (Z_TYPE_P(value) == IS_STRING) {
        uint32_t flags = GC_FLAGS(Z_STR_P(value));
        return (flags & IS_STR_INTERNED) && (!persistent || (flags & IS_STR_PERMANENT));
    }
    return Z_TYPE_P(value) != IS_ARRAY || (GC_FLAGS(Z_ARR_P(value)) & GC_IMMUTABLE);
}
/// Whether the value may go into this (writable) table at all.
[[gnu::always_inline]] inline bool tableAcceptsValue(zend_array* table, zval const* value) noexcept {
    return valueFits(table, persistentTable(table), value);
}

}  // namespace zhandles::detail

template <class Derived>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::writable() const noexcept {
    return writableTable(table());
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
/// Start-up data into a request table, as the engine's ZVAL_COPY_OR_DUP
/// gives persistent data to request code: when `table` is a request table and
/// `value` holds, uncounted, a persistent string that is not interned or a
/// persistent table that is not immutable (start-up data read during a
/// request), `value` becomes its request copy (see requestCopy: the string's
/// text, the table with its persistent strings and tables copied) and the
/// answer is true; anything else is left alone (false: the edit refuses it),
/// a counted persistent string or table of this thread's own among it. The
/// edits ask it on their refusal path only; the copy is made out of line,
/// from the value's words, so that the caller's value need not live in
/// memory for it.
[[gnu::cold, gnu::noinline]] ZHANDLES_API bool requestCopyOf(zend_array const* table, zval value, zval* copy) noexcept;
inline bool takeRequestCopy(zend_array const* table, ZVal& value) noexcept {
    zval copy;
    if (Z_REFCOUNTED_P(value.get()) || !requestCopyOf(table, *value.get(), &copy)) {
        return false;
    }
    ZVAL_COPY_VALUE(value.get(), &copy);  // the original was held uncounted: nothing to give back
    return true;
}
}  // namespace zhandles::detail

/// Moves the argument into the table: the engine copies the value word and
/// type info out of the argument's own zval (ZVAL_COPY_VALUE), which then
/// holds nothing; when the engine gives no slot, the value is released.
template <class Derived>
template <class Call>
inline bool zhandles::detail::TableEdits<Derived>::moveInto(ZVal& value, Call&& call) {
    if (__builtin_expect(call(value.get()) != nullptr, 1)) {
        Z_TYPE_INFO_P(value.get()) = IS_UNDEF;
        return true;
    }
    return refused(value);
}

// Every add, addNew and insert is one of these: the key's own check and its
// engine call, around store(), which checks the table and the value and moves
// or shares the value in. How picks the engine family: add (zend_hash_add and
// friends), addNew (zend_hash_add_new and friends; the checking add without
// NDEBUG, so that a present key is refused) or insert (zend_hash_update).

namespace zhandles::detail {
/// The refusal an edit of kind `How` reports.
constexpr Refused refusalOf(StoreHow how) noexcept {
    return how == StoreHow::Update ? Refused::Insert : how == StoreHow::AddNew ? Refused::AddNew : Refused::Add;
}
/// Whether an edit of kind `How` calls the engine's _add_new family.
constexpr bool callsAddNew(StoreHow how) noexcept {
#ifdef NDEBUG
    return how == StoreHow::AddNew;
#else
    (void)how;
    return false;  // addNew checks as add does: a present key is refused
#endif
}
/// The checking add's answer for addNew without NDEBUG: a present key
/// (null: the engine gave no slot) is reported as addNew's refusal.
[[gnu::always_inline]] inline zval* checkedNew(zend_array const* t, zval* slot) {
    if constexpr (ZHANDLES_REPORT_REFUSALS) {
        if (UNEXPECTED(slot == nullptr)) {
            reportRefusal(Refused::AddNewPresent, t, nullptr);
        }
    }
    return slot;
}
/// The slot the engine's update and add-new calls give: never null (they
/// replace or append whatever the table holds), said to the compiler, so
/// that the edit's refusal path for a null slot goes away there.
[[gnu::always_inline]] inline zval* givenSlot(zval* slot) noexcept {
    ZEND_ASSUME(slot != nullptr);
    return slot;
}
/// The engine's store of `How` under an integer key. Not noexcept, as the
/// engine calls are not: a noexcept wrapper would add a terminate region
/// around each and change the code of every edit.
template <StoreHow How>
[[gnu::always_inline]] inline zval* storeIndex(zend_array* t, zend_ulong index, zval* v) {
    if constexpr (How == StoreHow::Update) {
        return givenSlot(zend_hash_index_update(t, index, v));
    } else if constexpr (callsAddNew(How)) {
        return givenSlot(zend_hash_index_add_new(t, index, v));
    } else if constexpr (How == StoreHow::AddNew) {
        return checkedNew(t, zend_hash_index_add(t, index, v));
    } else {
        return zend_hash_index_add(t, index, v);
    }
}
/// The engine's store of `How` under an engine string.
template <StoreHow How>
[[gnu::always_inline]] inline zval* storeString(zend_array* t, zend_string* key, zval* v) {
    if constexpr (How == StoreHow::Update) {
        return givenSlot(zend_hash_update(t, key, v));
    } else if constexpr (callsAddNew(How)) {
        return givenSlot(zend_hash_add_new(t, key, v));
    } else if constexpr (How == StoreHow::AddNew) {
        return checkedNew(t, zend_hash_add(t, key, v));
    } else {
        return zend_hash_add(t, key, v);
    }
}
/// The engine's store of `How` under a text key.
template <StoreHow How>
[[gnu::always_inline]] inline zval* storeText(zend_array* t, std::string_view key, zval* v) {
    if constexpr (How == StoreHow::Update) {
        return givenSlot(zend_hash_str_update(t, key.data(), key.size(), v));
    } else if constexpr (callsAddNew(How)) {
        return givenSlot(zend_hash_str_add_new(t, key.data(), key.size(), v));
    } else if constexpr (How == StoreHow::AddNew) {
        return checkedNew(t, zend_hash_str_add(t, key.data(), key.size(), v));
    } else {
        return zend_hash_str_add(t, key.data(), key.size(), v);
    }
}
}  // namespace zhandles::detail

// Each key check takes whether the table is persistent memory: store() asks
// it with false for a request table held once, where the checks of the
// key's memory are its own flags alone.

template <class Derived>
template <zhandles::detail::StoreHow How, class Value>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::storeAt(zend_string* key, Value&& value) {
    return store(
        refusalOf(How), value, [&](bool persistent) { return keyFits(key, persistent); },
        [&](zval* v) { return storeString<How>(table(), key, v); });
}

template <class Derived>
template <zhandles::detail::StoreHow How, class Value>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::storeAt(std::string_view key, Value&& value) {
    return store(
        refusalOf(How), value, [&](bool) { return !key.empty(); },
        [&](zval* v) { return keptTextKey(table(), storeText<How>(table(), key, v)); });
}

template <class Derived>
template <zhandles::detail::StoreHow How, class Value>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::storeAt(size_t index, Value&& value) {
    return store(
        refusalOf(How), value, [](bool) { return true; }, [&](zval* v) { return storeIndex<How>(table(), index, v); });
}

template <class Derived>
template <class Value>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::storeNext(Value&& value) {
    return store(
        Refused::Add, value, [](bool) { return true; },
        [&](zval* v) { return zend_hash_next_index_insert(table(), v); });
}

template <class Derived>
template <zhandles::detail::StoreHow How, class Value>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::storeAt(PhpKey const& key, Value&& value) {
    // The key is read first (integer or string, as zend_symtable_* read it),
    // so that the edit is the one of the form it reads as, with that form's
    // checks: a PHP key made from an engine string is checked as that
    // string, with no handle of its own. The empty text is a PHP key.
    zend_ulong index;  // set when the key is an integer key
    if (UNEXPECTED(!key.isValid())) {
        return store(refusalOf(How), value, [](bool) { return false; }, [](zval*) -> zval* { return nullptr; });
    }
    if (key.readIndex(index)) {
        return storeAt<How>(static_cast<size_t>(index), value);
    }
    if (zend_string* s = key.string()) {
        return storeAt<How>(s, value);
    }
    return store(
        refusalOf(How), value, [](bool) { return true; },
        [&](zval* v) { return keptTextKey(table(), storeText<How>(table(), key.text(), v)); });
}

template <class Derived>
template <zhandles::detail::StoreHow How, class Value>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::storeAt(TableKey key, Value&& value) {
    // A table's own key is in PHP's form already: the string goes as the
    // engine string (checked as one), the index as the index.
    return store(
        refusalOf(How), value, [&](bool persistent) { return key.key == nullptr || keyFits(key.key, persistent); },
        [&](zval* v) {
            return key.key != nullptr ? storeString<How>(table(), key.key, v) : storeIndex<How>(table(), key.index, v);
        });
}

// store() asks the common case first, a request table held once, where the
// checks of the value's and the key's memory are their own flags alone (the
// table's are known); every other table is asked the whole rule, on a path
// of its own that the compiler lays out of the way.

/// The owned value is moved in: refused, it is released.
template <class Derived>
template <class KeyOk, class Call>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::store(Refused edit, ZVal& value,
                                                                                KeyOk&& keyOk, Call&& call) {
    // The value first: a value the caller has just made is still known to
    // the compiler there, before the key check calls into the engine.
    zend_array* const t = table();
    bool accepted;
    // Start-up data goes into a request table as its request copy.
    if (EXPECTED(writableRequestTable(t))) {
        accepted = (valueFits(t, false, value.get()) || takeRequestCopy(t, value)) && keyOk(false);
    } else {
        Writable const w = writableRare(t);
        accepted = w != Writable::No &&
                   (valueFits(t, w == Writable::Persistent, value.get()) || takeRequestCopy(t, value)) &&
                   keyOk(w == Writable::Persistent);
    }
    if (UNEXPECTED(!accepted)) {
        if constexpr (ZHANDLES_REPORT_REFUSALS) {
            reportRefusal(edit, t, value.get());
        }
        return refused(value);
    }
    return moveInto(value, call);
}

namespace zhandles::detail {
/// A borrowed value's refused edit: reported, and nothing to release.
[[gnu::always_inline]] inline bool refuseBorrowed(Refused edit, zend_array const* t, BorrowedValue value) noexcept {
    if constexpr (ZHANDLES_REPORT_REFUSALS) {
        reportRefusal(edit, t, value.get());
    } else {
        (void)edit, (void)t, (void)value;
    }
    return false;
}
}  // namespace zhandles::detail

// The edits with a borrowed value. A counted request value going into a
// request table is ZVAL_COPY'd into the slot: the reference is added before
// the engine call, since an update destroys the slot's old value first and
// that may be this very value, and the zval is copied out first, since an
// insert that grows the table may move the slot it points at. A scalar is
// copied as it is. Everything else goes as the owned value value.share()
// would.
template <class Derived>
template <class KeyOk, class Call>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::store(Refused edit, BorrowedValue value,
                                                                                KeyOk&& keyOk, Call&& call) {
    zend_array* const t = table();
    bool persistent = false;  // the table's memory, known to be request memory in the common case
    if (UNEXPECTED(!writableRequestTable(t))) {
        Writable const w = writableRare(t);
        persistent = w == Writable::Persistent;
        if (w == Writable::No) {
            return refuseBorrowed(edit, t, value);
        }
    }
    if (UNEXPECTED(!keyOk(persistent))) {
        return refuseBorrowed(edit, t, value);
    }
    if (EXPECTED(!persistent)) {
        zval copy;
        ZVAL_COPY_VALUE(&copy, value.get());
        if (EXPECTED(Z_REFCOUNTED(copy))) {
            if (EXPECTED(!(GC_FLAGS(Z_COUNTED(copy)) & GC_PERSISTENT))) {
                GC_ADDREF(Z_COUNTED(copy));
                if (EXPECTED(call(&copy) != nullptr)) {
                    return true;
                }
                GC_DELREF(Z_COUNTED(copy));  // borrowed: another reference remains
                return false;
            }
        } else if (static_cast<uint8_t>(Z_TYPE(copy) - IS_NULL) <= IS_DOUBLE - IS_NULL) {
            return call(&copy) != nullptr;  // null, false, true, an int or a float
        }
    }
    // Anything else goes as its owned form, the value checked.
    ZVal owned = value.share();
    if (!valueFits(t, persistent, owned.get()) && !takeRequestCopy(t, owned)) {
        if constexpr (ZHANDLES_REPORT_REFUSALS) {
            reportRefusal(edit, t, owned.get());
        }
        return refused(owned);
    }
    return moveInto(owned, call);
}

// The value parameter: a BorrowedValue is stored as ZVAL_COPY stores it, a
// ZVal the caller lets go of (a temporary, std::move) is the stored zval
// itself, and anything else (a ZVal the caller keeps: one reference more)
// is made into a temporary ZVal first.
template <class Derived>
template <zhandles::detail::StoreHow How, class Key, class Value>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::put(Key const& key, Value&& value) {
    using Plain = std::remove_cv_t<std::remove_reference_t<Value>>;
    if constexpr (std::is_same_v<Plain, BorrowedValue>) {
        return storeAt<How>(KeyTraits<Key>::read(key), BorrowedValue(value));
    } else if constexpr (std::is_same_v<Value, ZVal>) {  // an rvalue ZVal: moved in
        return storeAt<How>(KeyTraits<Key>::read(key), static_cast<ZVal&>(value));
    } else {
        ZVal owned(std::forward<Value>(value));
        return storeAt<How>(KeyTraits<Key>::read(key), owned);
    }
}

template <class Derived>
template <class Value, zhandles::detail::ValueArg<Value>>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::add(Value&& value) {
    using Plain = std::remove_cv_t<std::remove_reference_t<Value>>;
    if constexpr (std::is_same_v<Plain, BorrowedValue>) {
        return storeNext(BorrowedValue(value));
    } else if constexpr (std::is_same_v<Value, ZVal>) {
        return storeNext(static_cast<ZVal&>(value));
    } else {
        ZVal owned(std::forward<Value>(value));
        return storeNext(owned);
    }
}
template <class Derived>
template <class Key, class Value, zhandles::detail::KeyArg<Key>, zhandles::detail::ValueArg<Value>>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::add(Key const& key, Value&& value) {
    return put<StoreHow::Add>(key, std::forward<Value>(value));
}
template <class Derived>
template <class Key, class Value, zhandles::detail::KeyArg<Key>, zhandles::detail::ValueArg<Value>>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::addNew(Key const& key, Value&& value) {
    return put<StoreHow::AddNew>(key, std::forward<Value>(value));
}
template <class Derived>
template <class Key, class Value, zhandles::detail::KeyArg<Key>, zhandles::detail::ValueArg<Value>>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::insert(Key const& key, Value&& value) {
    return put<StoreHow::Update>(key, std::forward<Value>(value));
}

// Removals: the write rule, then the key form's engine call.

template <class Derived>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::refusesRemoval(Refused edit) const noexcept {
    if (writable()) {
        return false;
    }
    if constexpr (ZHANDLES_REPORT_REFUSALS) {
        reportRefusal(edit, table(), nullptr);
    }
    return true;
}

template <class Derived>
inline bool zhandles::detail::TableEdits<Derived>::removeAt(size_t index) {
    return refusesRemoval() ? false : zend_hash_index_del(table(), index) == SUCCESS;
}
template <class Derived>
inline bool zhandles::detail::TableEdits<Derived>::removeAt(std::string_view key) {
    return refusesRemoval() ? false : !key.empty() && zend_hash_str_del(table(), key.data(), key.size()) == SUCCESS;
}
template <class Derived>
inline bool zhandles::detail::TableEdits<Derived>::removeAt(zend_string* key) {
    return refusesRemoval() ? false : key != nullptr && zend_hash_del(table(), key) == SUCCESS;
}
template <class Derived>
inline bool zhandles::detail::TableEdits<Derived>::removeAt(PhpKey const& key) {
    zend_ulong index;  // set when the key is an integer key
    if (refusesRemoval() || !key.isValid()) {
        return false;
    }
    if (key.readIndex(index)) {
        return zend_hash_index_del(table(), index) == SUCCESS;
    }
    if (key.string() != nullptr) {
        return zend_hash_del(table(), key.string()) == SUCCESS;
    }
    return zend_hash_str_del(table(), key.text().data(), key.text().size()) == SUCCESS;
}
template <class Derived>
inline bool zhandles::detail::TableEdits<Derived>::removeAt(TableKey key) {
    if (refusesRemoval()) {
        return false;
    }
    return (key.key != nullptr ? zend_hash_del(table(), key.key) : zend_hash_index_del(table(), key.index)) == SUCCESS;
}
template <class Derived>
template <class Key, zhandles::detail::KeyArg<Key>>
inline bool zhandles::detail::TableEdits<Derived>::remove(Key const& key) {
    return removeAt(KeyTraits<Key>::read(key));
}

template <class Derived>
inline bool zhandles::detail::TableEdits<Derived>::remove(TableEntry const& entry) {
    if (refusesRemoval()) {
        return false;
    }
    if (HT_IS_PACKED(table())) {
        zend_hash_packed_del_val(table(), entry.val);
    } else {
        zend_hash_del_bucket(table(), reinterpret_cast<Bucket*>(entry.val));  // the value is a Bucket's first member
    }
    return true;
}

// Find-or-insert: slot(key) and what its slot stores. -----------------------

namespace zhandles::detail {
/// The zval a found or inserted slot stands for: an indirect slot's target,
/// a null put there when it was IS_UNDEF (an unset compiled variable).
[[gnu::always_inline]] inline zval* writableSlot(zval* slot) {
    ZEND_ASSUME(slot != nullptr);  // the engine's lookups always give a slot: the slot's tests fold
    if (UNEXPECTED(Z_TYPE_P(slot) == IS_INDIRECT)) {
        slot = Z_INDIRECT_P(slot);
        if (Z_TYPE_P(slot) == IS_UNDEF) {
            ZVAL_NULL(slot);
        }
    }
    ZEND_ASSUME(slot != nullptr);
    return slot;
}
/// The text form's find-or-insert: the engine has no lookup by text.
inline zval* lookupText(zend_array* t, std::string_view key) {
    zval* slot = zend_hash_str_find(t, key.data(), key.size());
    if (slot != nullptr) {
        return writableSlot(slot);
    }
    zval null;
    ZVAL_NULL(&null);
    return keptTextKey(t, zend_hash_str_add_new(t, key.data(), key.size(), &null));
}
}  // namespace zhandles::detail

namespace zhandles::detail {
/// `lookup(persistent)` when the table may be written, else null: the
/// common case (a request table held once) asked first and given false,
/// which the compiler sees, so that the key's memory is its own flags alone.
template <class Lookup>
[[gnu::always_inline]] inline zval* whenWritable(zend_array* t, Lookup&& lookup) {
    if (EXPECTED(writableRequestTable(t))) {
        return lookup(false);
    }
    Writable const w = writableRare(t);
    return w != Writable::No ? lookup(w == Writable::Persistent) : nullptr;
}
}  // namespace zhandles::detail

template <class Derived>
inline zval* zhandles::detail::TableEdits<Derived>::slotAt(size_t index) {
    return writable() ? writableSlot(zend_hash_index_lookup(table(), index)) : nullptr;
}
template <class Derived>
inline zval* zhandles::detail::TableEdits<Derived>::slotAt(zend_string* key) {
    zend_array* const t = table();
    return whenWritable(t, [&](bool persistent) {
        return keyFits(key, persistent) ? writableSlot(zend_hash_lookup(t, key)) : nullptr;
    });
}
template <class Derived>
inline zval* zhandles::detail::TableEdits<Derived>::slotAt(std::string_view key) {
    return writable() && !key.empty() ? lookupText(table(), key) : nullptr;
}
template <class Derived>
inline zval* zhandles::detail::TableEdits<Derived>::slotAt(PhpKey const& key) {
    zend_array* const t = table();
    return whenWritable(t, [&](bool persistent) -> zval* {
        zend_ulong index;  // set when the key is an integer key
        if (UNEXPECTED(!key.isValid())) {
            return nullptr;
        }
        if (key.readIndex(index)) {
            return writableSlot(zend_hash_index_lookup(t, index));
        }
        if (zend_string* s = key.string()) {
            return keyFits(s, persistent) ? writableSlot(zend_hash_lookup(t, s)) : nullptr;
        }
        return lookupText(t, key.text());
    });
}
template <class Derived>
inline zval* zhandles::detail::TableEdits<Derived>::slotAt(TableKey key) {
    return key.key != nullptr ? slotAt(key.key) : slotAt(static_cast<size_t>(key.index));
}
template <class Derived>
template <class Key, zhandles::detail::KeyArg<Key>>
inline zhandles::detail::TableSlot zhandles::detail::TableEdits<Derived>::slot(Key const& key) {
    zval* slot = slotAt(KeyTraits<Key>::read(key));
    if constexpr (ZHANDLES_REPORT_REFUSALS) {
        if (slot == nullptr) {
            reportRefusal(Refused::Slot, table(), nullptr);
        }
    }
    return TableSlot(table(), slot);
}

inline BorrowedValue zhandles::detail::TableSlot::value() const noexcept { return BorrowedValue(slot_); }

inline bool zhandles::detail::TableSlot::assignOwned(ZVal& value) {
    if (UNEXPECTED(slot_ == nullptr) || (!tableAcceptsValue(table_, value.get()) && !takeRequestCopy(table_, value))) {
        if constexpr (ZHANDLES_REPORT_REFUSALS) {
            reportRefusal(Refused::Assign, slot_ != nullptr ? table_ : nullptr, value.get());
        }
        return refused(value);
    }
    zval old;
    ZVAL_COPY_VALUE(&old, slot_);
    ZVAL_COPY_VALUE(slot_, value.get());
    Z_TYPE_INFO_P(value.get()) = IS_UNDEF;
    if (Z_REFCOUNTED(old) && table_->pDestructor != nullptr) {
        table_->pDestructor(&old);  // after the store, as zend_hash_update releases what it replaced
    }
    return true;
}
template <class Value, zhandles::detail::ValueArg<Value>>
inline bool zhandles::detail::TableSlot::assign(Value&& value) {
    using Plain = std::remove_cv_t<std::remove_reference_t<Value>>;
    if constexpr (std::is_same_v<Plain, BorrowedValue>) {
        // A scalar, or a counted request value into a request table, is
        // ZVAL_COPY'd into the slot, as the edits store a borrowed value
        // (the zval copied and the reference added before what the slot
        // held is released: that may be the only other holder); anything
        // else goes as its owned form, checked.
        zval const* v = BorrowedValue(value).get();
        if (EXPECTED(slot_ != nullptr) &&
            (static_cast<uint8_t>(Z_TYPE_P(v) - IS_NULL) <= IS_DOUBLE - IS_NULL ||
             (Z_REFCOUNTED_P(v) && !((GC_FLAGS(Z_COUNTED_P(v)) | GC_FLAGS(table_)) & GC_PERSISTENT)))) {
            zval old;
            ZVAL_COPY_VALUE(&old, slot_);
            ZVAL_COPY(slot_, v);
            if (Z_REFCOUNTED(old) && table_->pDestructor != nullptr) {
                table_->pDestructor(&old);
            }
            return true;
        }
        ZVal owned = BorrowedValue(value).share();
        return assignOwned(owned);
    } else if constexpr (std::is_same_v<Value, ZVal>) {
        return assignOwned(static_cast<ZVal&>(value));
    } else {
        ZVal owned(std::forward<Value>(value));
        return assignOwned(owned);
    }
}

// The borrowed views: borrow(). -----------------------------------------------

inline BorrowedArray ZendArray::borrow() const& noexcept { return BorrowedArray(get()); }
inline BorrowedArray ZendArray::InPlace::borrow() const& noexcept { return BorrowedArray(table_); }
inline ZendArray::PhpKey::PhpKey(BorrowedString key) noexcept : PhpKey(key.get()) {}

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
template <class Derived>
inline zend_array* zhandles::detail::TableEdits<Derived>::nestedAt(size_t index) {
    zend_array* outer = table();
    zend_array* inner =
        outer != nullptr && GC_REFCOUNT(outer) == 1 ? ownTableIn(zend_hash_index_find(outer, index)) : nullptr;
    return inner != nullptr ? inner : nestedSlow(outer, index);
}
// The engine-string and text forms go out of line whole, as they always have.
template <class Derived>
inline zend_array* zhandles::detail::TableEdits<Derived>::nestedAt(zend_string* key) {
    return nestedSlow(table(), key);
}
// The plain text form refuses the empty text, as the other text edits do.
template <class Derived>
inline zend_array* zhandles::detail::TableEdits<Derived>::nestedAt(std::string_view key) {
    return key.empty() ? nullptr : nestedSlowText(table(), key);
}
// The key's parts go out of line by value, so that a key made in the call
// stays in registers.
template <class Derived>
inline zend_array* zhandles::detail::TableEdits<Derived>::nestedAt(PhpKey const& key) {
    zend_ulong index;  // set when the key is an integer key
    if (!key.isValid()) {
        return nullptr;
    }
    if (key.readIndex(index)) {
        return nestedAt(static_cast<size_t>(index));
    }
    zend_array* outer = table();
    bool const heldOnce = outer != nullptr && GC_REFCOUNT(outer) == 1;
    if (zend_string* s = key.string()) {
        zend_array* inner = heldOnce ? ownTableIn(zend_hash_find(outer, s)) : nullptr;
        return inner != nullptr ? inner : nestedSlow(outer, s);
    }
    std::string_view text = key.text();
    zend_array* inner = heldOnce ? ownTableIn(zend_hash_str_find(outer, text.data(), text.size())) : nullptr;
    return inner != nullptr ? inner : nestedSlowText(outer, text);
}
// A table's own key: the engine-string or the integer form.
template <class Derived>
inline zend_array* zhandles::detail::TableEdits<Derived>::nestedAt(TableKey key) {
    return key.key != nullptr ? nestedAt(key.key) : nestedAt(static_cast<size_t>(key.index));
}
// The slot's nested writer: a table of its own in the slot inline, the rest
// (made, separated, refused) out of line, as nested() splits it.
inline auto zhandles::detail::TableSlot::nested() const {
    zend_array* inner = nullptr;
    if (slot_ != nullptr) {
        inner = ownTableIn(slot_);
        if (inner == nullptr) {
            inner = nestedSlowIn(table_, slot_);
        }
    }
    if constexpr (ZHANDLES_REPORT_REFUSALS) {
        if (inner == nullptr) {
            reportRefusal(Refused::Nested, slot_ != nullptr ? table_ : nullptr, nullptr);
        }
    }
    return ZendArray::InPlace(inner);
}
template <class Derived>
template <class Key, zhandles::detail::KeyArg<Key>>
inline auto zhandles::detail::TableEdits<Derived>::nested(Key const& key) {
    zend_array* inner = nestedAt(KeyTraits<Key>::read(key));
    if constexpr (ZHANDLES_REPORT_REFUSALS) {
        if (inner == nullptr) {
            reportRefusal(Refused::Nested, table(), nullptr);
        }
    }
    return ZendArray::InPlace(inner);
}

template <class Derived>
template <class Value, zhandles::detail::ValueArg<Value>>
[[gnu::always_inline]] inline bool zhandles::detail::TableEdits<Derived>::addNew(Value&& value) {
    // The checking append without NDEBUG: a taken key is refused.
    auto call = [&](zval* v) {
#ifdef NDEBUG
        return givenSlot(zend_hash_next_index_insert_new(table(), v));
#else
        return checkedNew(table(), zend_hash_next_index_insert(table(), v));
#endif
    };
    using Plain = std::remove_cv_t<std::remove_reference_t<Value>>;
    if constexpr (std::is_same_v<Plain, BorrowedValue>) {
        return store(Refused::AddNew, BorrowedValue(value), [](bool) { return true; }, call);
    } else if constexpr (std::is_same_v<Value, ZVal>) {
        return store(Refused::AddNew, static_cast<ZVal&>(value), [](bool) { return true; }, call);
    } else {
        ZVal owned(std::forward<Value>(value));
        return store(Refused::AddNew, owned, [](bool) { return true; }, call);
    }
}

inline ZendArray::ListFill::ListFill(ZendArray& list) : owner_(&list) {
    zend_array* t = list.get();
    // A request table held once, with no element and no integer key used yet.
    if (zhandles::detail::writableRequestTable(t) && t->nNumUsed == 0 && t->nNextFreeElement <= 0) {
        if (HT_FLAGS(t) & HASH_FLAG_UNINITIALIZED) {
            zend_hash_real_init_packed(t);
        }
        if (HT_IS_PACKED(t)) {
            table_ = t;
            next_ = t->arPacked;
            end_ = t->arPacked + t->nTableSize;
        }
    }
}

template <class Value, zhandles::detail::ValueArg<Value>>
[[gnu::always_inline]] inline bool ZendArray::ListFill::add(Value&& value) {
    using Plain = std::remove_cv_t<std::remove_reference_t<Value>>;
    if constexpr (std::is_same_v<Plain, BorrowedValue>) {
        zval const* v = value.get();
        if (EXPECTED(next_ != end_)) {  // no room in a null filler
            if (EXPECTED(Z_REFCOUNTED_P(v))) {
                if (EXPECTED(!(GC_FLAGS(Z_COUNTED_P(v)) & GC_PERSISTENT))) {
                    GC_ADDREF(Z_COUNTED_P(v));
                    ZVAL_COPY_VALUE(next_, v);
                    ++next_;
                    return true;
                }
            } else if (EXPECTED(zhandles::detail::valueFits(table_, false, v))) {
                ZVAL_COPY_VALUE(next_, v);
                ++next_;
                return true;
            }
        }
        return addRare(BorrowedValue(value));
    } else if constexpr (std::is_same_v<Value, ZVal>) {  // an rvalue ZVal: moved in
        // Taken out of the argument first, so that the argument's address
        // reaches no call and the compiler keeps the value in registers.
        zval taken;
        ZVAL_COPY_VALUE(&taken, value.get());
        Z_TYPE_INFO_P(value.get()) = IS_UNDEF;
        if (EXPECTED(next_ != end_) && EXPECTED(zhandles::detail::valueFits(table_, false, &taken))) {
            ZVAL_COPY_VALUE(next_, &taken);
            ++next_;
            return true;
        }
        return addRare(ZVal::take(taken));
    } else {
        ZVal owned(std::forward<Value>(value));
        return add(std::move(owned));
    }
}

inline bool ZendArray::ListFill::addCopies(BorrowedValue value, uint32_t count) {
    zval const* v = value.get();
    // Within the room, a counted request value or one without memory of its
    // own: one count change, then the copies (the value read once, before
    // the writes, which the compiler cannot tell from it).
    if (count <= static_cast<size_t>(end_ - next_) &&
        (Z_REFCOUNTED_P(v) ? !(GC_FLAGS(Z_COUNTED_P(v)) & GC_PERSISTENT)
                           : zhandles::detail::valueFits(table_, false, v))) {
        zval const copy = *v;
        if (Z_REFCOUNTED(copy)) {
            GC_ADDREF_EX(Z_COUNTED(copy), count);
        }
        zval* slot = next_;
        for (uint32_t i = 0; i < count; ++i, ++slot) {
            ZVAL_COPY_VALUE(slot, &copy);
        }
        next_ = slot;
        return true;
    }
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        all = add(value) && all;
    }
    return all;
}

template <class Value>
bool ZendArray::ListFill::addRare(Value&& value) {
    if (table_ == nullptr) {
        if constexpr (ZHANDLES_REPORT_REFUSALS) {
            zhandles::detail::reportRefusal(zhandles::detail::Refused::Add, owner_->get(), value.get());
        }
        if constexpr (!std::is_same_v<std::remove_cv_t<std::remove_reference_t<Value>>, BorrowedValue>) {
            ZVal dropped(std::forward<Value>(value));  // refused: released
        }
        return false;
    }
    // The edits' own append on the table as the counts leave it: it grows
    // the table, takes start-up data's request copy, refuses what no table
    // takes; the table stays packed (the append is at nNumUsed).
    ZEND_ASSERT(owner_->get() == table_);
    finish();
    bool const added = owner_->add(std::forward<Value>(value));
    next_ = table_->arPacked + table_->nNumUsed;
    end_ = table_->arPacked + table_->nTableSize;
    return added;
}
