/// \file
/// One walk over any iterable value: an array, or a Traversable object through its class's iterator.
#pragma once

#include <type_traits>
#include <utility>

#include <zend.h>
#include <zend_hash.h>
#include <zend_variables.h>

#include "Borrowed.h"
#include "ZVal.h"
#include "ZendArray.h"
#include "ZendObject.h"

namespace zhandles {

namespace detail {

/// The class's iterator of a Traversable object, rewound, as foreach's
/// FE_RESET makes it (zend_fe_reset_iterator); a PhpException when the class
/// makes none or rewinding throws. Destroyed by IteratorHold.
ZHANDLES_API zend_object_iterator* openIterator(zend_object* object);

/// The key an odd iterator key (neither an int nor a string: null, a bool,
/// a float, a resource, or an array or object the engine refuses) is
/// stored under by array_set_zval_key, the engine's own rule for
/// iterator_to_array, with its diagnostics; a PhpException for its refusal
/// (TypeError) and for what an error handler throws. Cold: out of line.
[[gnu::cold]] ZHANDLES_API TableKey oddIterationKey(zval const* key);

}  // namespace detail

/// A key an iterate() walk gives: the key foreach gives, with every query of
/// a BorrowedValue (a visitor may take it as one), and tableKey(), the key as
/// iterator_to_array($iterable, true) stores it. Borrowed for the visit.
class ZHANDLES_API IterationKey : public BorrowedValue {
public:
    /// Borrows `key`; `stored` says it is an array's own key, in the form
    /// its table stores it (a walk over an array gives those).
    IterationKey(zval const* key, bool stored) noexcept : BorrowedValue(key), stored_(stored) {}

    /// The key as iterator_to_array($iterable, true) stores it (the engine's
    /// array_set_zval_key, the rule of `$array[$key] = $value` too), as a key
    /// that edits and lookups of a table take directly (ZendArray::TableKey):
    /// an int as it is; a string by PHP's array-key rule ("5" is 5, "05"
    /// stays a string), with no numeric test for an array's own keys, which
    /// its table holds in that form already; null as "", false and true as
    /// 0 and 1, a float and a resource as the engine converts them, with the
    /// engine's own deprecations and warnings (out of line). An array or an
    /// object is the engine's TypeError, and what an error handler throws on
    /// a diagnostic, thrown as a PhpException. Borrows the key's string:
    /// valid during the visit.
    [[gnu::always_inline]] ZendArray::TableKey tableKey() const {
        zval const* key = get();
        if (EXPECTED(Z_TYPE_P(key) == IS_STRING)) {
            zend_ulong index;
            if (!stored_ && ZEND_HANDLE_NUMERIC(Z_STR_P(key), index)) {
                return ZendArray::TableKey{nullptr, index};
            }
            return ZendArray::TableKey{Z_STR_P(key), 0};
        }
        if (EXPECTED(Z_TYPE_P(key) == IS_LONG)) {
            return ZendArray::TableKey{nullptr, static_cast<zend_ulong>(Z_LVAL_P(key))};
        }
        return detail::oddIterationKey(key);
    }

private:
    bool stored_;
};

namespace detail {

/// Whether the visitor takes the value to keep (a ZVal&& it may move into a
/// table) rather than borrowed (a BorrowedValue, which a visitor that takes
/// either is given).
/// Whether the visitor takes the key (visit(key, value)) rather than the
/// value alone (visit(value)).
template <class Visit>
inline constexpr bool takesKey =
    std::is_invocable_v<Visit&, IterationKey, BorrowedValue> || std::is_invocable_v<Visit&, IterationKey, ZVal&&>;

/// Whether the visitor takes the value to keep (a ZVal&& it may move into a
/// table) rather than borrowed (a BorrowedValue, which a visitor that takes
/// either is given).
template <class Visit>
inline constexpr bool keepsValue =
    takesKey<Visit>
        ? !std::is_invocable_v<Visit&, IterationKey, BorrowedValue> && std::is_invocable_v<Visit&, IterationKey, ZVal&&>
        : !std::is_invocable_v<Visit&, BorrowedValue> && std::is_invocable_v<Visit&, ZVal&&>;

// Calls the visitor; false when it asks to stop (a visitor that returns bool).
template <class Visit, class Value>
[[gnu::always_inline]] inline bool visitOne(Visit& visit, IterationKey key, Value&& value) {
    if constexpr (!takesKey<Visit>) {
        if constexpr (std::is_same_v<std::invoke_result_t<Visit&, Value&&>, bool>) {
            return visit(std::forward<Value>(value));
        } else {
            visit(std::forward<Value>(value));
            return true;
        }
    } else if constexpr (std::is_same_v<std::invoke_result_t<Visit&, IterationKey, Value&&>, bool>) {
        // A visitor may take the key as a BorrowedValue: slicing it off is meant.
        return visit(key, std::forward<Value>(value));  // NOLINT(cppcoreguidelines-slicing)
    } else {
        visit(key, std::forward<Value>(value));  // NOLINT(cppcoreguidelines-slicing)
        return true;
    }
}

/// Owns an engine iterator and destroys it on every path (zend_iterator_dtor).
class IteratorHold {
public:
    explicit IteratorHold(zend_object_iterator* iterator) noexcept : iterator_(iterator) {}
    ~IteratorHold() {
        if (iterator_ != nullptr) {
            zend_iterator_dtor(iterator_);
        }
    }
    IteratorHold(IteratorHold const&) = delete;
    IteratorHold& operator=(IteratorHold const&) = delete;

private:
    zend_object_iterator* iterator_;
};

/// A value an iterator's step gives, the step's own (get_current_key's
/// copy of the key, a copy of the current value as foreach makes it):
/// released at the next step, and when the walk leaves.
struct StepHold {
    zval z;
    StepHold() noexcept : z{} {}  // IS_UNDEF, the value word too
    ~StepHold() { i_zval_ptr_dtor(&z); }
    StepHold(StepHold const&) = delete;
    StepHold& operator=(StepHold const&) = delete;
    [[gnu::always_inline]] void release() noexcept {
        i_zval_ptr_dtor(&z);
        ZVAL_UNDEF(&z);
    }
};

/// The next slot of `table` from `position` on that holds a value (read
/// through an indirect slot and a reference), its key in `key` as the table
/// stores it (uncounted); null at the end.
[[gnu::always_inline]] inline zval const* nextSlot(zend_array* table, uint32_t& position, zval& key) noexcept {
    while (position < table->nNumUsed) {
        uint32_t i = position++;
        zval* slot;
        if (HT_IS_PACKED(table)) {
            slot = &table->arPacked[i];
            ZVAL_LONG(&key, static_cast<zend_long>(i));
        } else {
            Bucket* bucket = &table->arData[i];
            slot = &bucket->val;
            if (bucket->key != nullptr) {
                ZVAL_STR(&key, bucket->key);
            } else {
                ZVAL_LONG(&key, static_cast<zend_long>(bucket->h));
            }
        }
        if (UNEXPECTED(Z_TYPE_P(slot) == IS_INDIRECT)) {
            slot = Z_INDIRECT_P(slot);  // a symbol table's, or an object's property table's
        }
        if (Z_TYPE_P(slot) != IS_UNDEF) {
            ZVAL_DEREF(slot);
            return slot;
        }
    }
    return nullptr;
}

}  // namespace detail

/// Walks `iterable` as `foreach ($iterable as $key => $value)` does, calling
/// visit(IterationKey key, BorrowedValue value) for each element (a visitor
/// may take the key as a BorrowedValue); a visitor that returns bool stops
/// the walk by returning false (a generator left unfinished). The value is
/// what foreach by value gives (a reference read through); both are borrowed
/// for the call, and key.tableKey() is the key as iterator_to_array stores it.
/// A visitor that takes the value alone, visit(BorrowedValue value) (or
/// ZVal&&), walks as `foreach ($iterable as $value)` does: an iterator is
/// not asked for its keys.
///
/// - An array (or a reference to one) is walked over a shared reference, as
///   foreach by value walks it: a visitor that runs PHP code which edits the
///   array (appends, unsets, through a reference or a global) edits a
///   separated copy, and the walk goes on over the elements the array had
///   when it began, without reading a freed or moved slot.
/// - A Traversable object (a generator, ArrayObject, ArrayIterator, an
///   Iterator or IteratorAggregate) is walked with its class's iterator
///   (get_iterator, then rewind, valid, current, key, next as foreach calls
///   them, with foreach's exception test after each); the value is shared
///   for the visit, as foreach copies it, so that PHP code the visitor runs
///   may move the iterator on.
///
/// An exception thrown by the iterator (a generator that throws midway)
/// leaves as a PhpException; the iterator is destroyed (zend_iterator_dtor)
/// on every path, a C++ exception from the visitor included. Anything else
/// is refused with std::runtime_error("Not iterable").
template <class Visit>
void iterate(BorrowedValue iterable, Visit&& visit) {
    iterable = iterable.deref();
    ZendArray held;  // an array's: the walk's own reference, so that edits separate
    zend_object_iterator* iterator = nullptr;
    if (iterable.isArray()) {
        held = iterable.asArray().share();
    } else if (iterable.isObject() && Z_OBJCE_P(iterable.get())->get_iterator != nullptr) {
        iterator = detail::openIterator(Z_OBJ_P(iterable.get()));
    } else {
        detail::throwNotA("Not iterable");
    }
    detail::IteratorHold hold(iterator);
    zend_array* table = held.get();
    zend_object_iterator_funcs const* funcs = iterator != nullptr ? iterator->funcs : nullptr;
    uint32_t position = 0;
    // One loop for both kinds, so that the visitor has one call site (and
    // is inlined there). An array's key is a copy of the slot's, uncounted;
    // an iterator's key and value are the step's own (StepHold).
    zval tableKey;
    detail::StepHold stepKey;
    detail::StepHold stepValue;  // for a visitor that borrows the value
    for (;;) {
        zval const* key;
        zval const* value;
        if (table != nullptr) {
            value = detail::nextSlot(table, position, tableKey);
            if (value == nullptr) {
                return;
            }
            key = &tableKey;
        } else {
            // foreach's FE_FETCH: next (from the second element on), valid,
            // current, key, then one exception test for all four: a step
            // that throws makes the next ones do nothing (an Iterator's
            // methods are not called while an exception is pending, as
            // zend_call_function refuses to; a generator that threw is
            // finished, and not valid), and nothing is visited.
            stepKey.release();  // the last step's
            if constexpr (!detail::keepsValue<Visit>) {
                stepValue.release();
            }
            if (++iterator->index > 0) {
                funcs->move_forward(iterator);
            }
            if (funcs->valid(iterator) != SUCCESS) {
                detail::throwIfPending();
                return;
            }
            zval* current = funcs->get_current_data(iterator);
            if (current == nullptr) {
                detail::throwIfPending();
                return;
            }
            if constexpr (detail::keepsValue<Visit>) {
                ZVAL_DEREF(current);  // shared below, for the visitor to keep
                value = current;
            } else {
                ZVAL_COPY_DEREF(&stepValue.z, current);  // as foreach copies it: PHP code may move the iterator on
                value = &stepValue.z;
            }
            if constexpr (!detail::takesKey<Visit>) {
                // foreach without a key asks for none
            } else if (funcs->get_current_key != nullptr) {
                funcs->get_current_key(iterator, &stepKey.z);
            } else {
                ZVAL_LONG(&stepKey.z, static_cast<zend_long>(iterator->index));
            }
            detail::throwIfPending();
            key = &stepKey.z;
        }
        if constexpr (detail::keepsValue<Visit>) {
            if (!detail::visitOne(visit, IterationKey(key, table != nullptr), ZVal(*value))) {
                return;
            }
        } else if (!detail::visitOne(visit, IterationKey(key, table != nullptr), BorrowedValue(value))) {
            return;
        }
    }
}

/// The same walk over a value held by a ZVal.
template <class Visit>
void iterate(ZVal const& iterable, Visit&& visit) {
    iterate(iterable.borrow(), std::forward<Visit>(visit));
}

}  // namespace zhandles
