/// \file
/// One walk over any iterable value: an array, or a Traversable object through its class's iterator.
#pragma once

#include <type_traits>
#include <utility>

#include <zend.h>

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

/// Owns an engine iterator and destroys it on every path (zend_iterator_dtor).
class IteratorHold {
public:
    explicit IteratorHold(zend_object_iterator* iterator) noexcept : iterator_(iterator) {}
    ~IteratorHold() { zend_iterator_dtor(iterator_); }
    IteratorHold(IteratorHold const&) = delete;
    IteratorHold& operator=(IteratorHold const&) = delete;
    zend_object_iterator* get() const noexcept { return iterator_; }

private:
    zend_object_iterator* iterator_;
};

/// Whether the visitor takes the key (visit(key, value)) rather than the value alone (visit(value)).
template <class Visit>
constexpr bool takesKey() noexcept {
    return std::is_invocable_v<Visit&, BorrowedValue, BorrowedValue>;
}

// Calls the visitor; false when it asks to stop (a visitor that returns bool).
template <class Visit>
bool visitOne(Visit& visit, BorrowedValue key, BorrowedValue value) {
    if constexpr (takesKey<Visit>()) {
        if constexpr (std::is_same_v<std::invoke_result_t<Visit&, BorrowedValue, BorrowedValue>, bool>) {
            return visit(key, value);
        } else {
            visit(key, value);
            return true;
        }
    } else if constexpr (std::is_same_v<std::invoke_result_t<Visit&, BorrowedValue>, bool>) {
        return visit(value);
    } else {
        visit(value);
        return true;
    }
}

}  // namespace detail

/// Walks `iterable` as `foreach ($iterable as $key => $value)` does, calling
/// visit(BorrowedValue key, BorrowedValue value) for each element; a visitor
/// that returns bool stops the walk by returning false (a generator left
/// unfinished). The value is what foreach by value gives (a reference read
/// through); both are borrowed for the call. A visitor that takes the value
/// alone, visit(BorrowedValue value), walks as `foreach ($iterable as
/// $value)` does: an iterator is not asked for its keys.
///
/// - An array (or a reference to one) is walked over a shared reference, as
///   foreach by value walks it: a visitor that runs PHP code which edits the
///   array (appends, unsets, through a reference or a global) edits a
///   separated copy, and the walk goes on over the elements the array had
///   when it began, without reading a freed or moved slot.
/// - A Traversable object (a generator, ArrayObject, ArrayIterator, an
///   Iterator or IteratorAggregate) is walked with its class's iterator
///   (get_iterator, then rewind, valid, current, key, next as foreach calls
///   them); the value is shared for the visit, as foreach copies it.
///
/// An exception thrown by the iterator (a generator that throws midway)
/// leaves as a PhpException; the iterator is destroyed (zend_iterator_dtor)
/// on every path, a C++ exception from the visitor included. Anything else
/// is refused with std::runtime_error("Not iterable").
template <class Visit>
void iterate(BorrowedValue iterable, Visit&& visit) {
    iterable = iterable.deref();
    if (iterable.isArray()) {
        ZendArray held = iterable.asArray().share();  // the walk's own reference: edits separate
        zval key;
        ZVAL_UNDEF(&key);
        for (ZendArray::Entry entry : held.indirect()) {
            if constexpr (!detail::takesKey<Visit>()) {
                // the value alone
            } else if (entry.key != nullptr) {
                ZVAL_STR(&key, entry.key);
            } else {
                ZVAL_LONG(&key, static_cast<zend_long>(entry.index));
            }
            if (!detail::visitOne(visit, BorrowedValue(&key), BorrowedValue(entry.val).deref())) {
                return;
            }
        }
        return;
    }
    if (!iterable.isObject() || Z_OBJCE_P(iterable.get())->get_iterator == nullptr) {
        detail::throwNotA("Not iterable");
    }
    detail::IteratorHold hold(detail::openIterator(Z_OBJ_P(iterable.get())));
    zend_object_iterator* iterator = hold.get();
    zend_object_iterator_funcs const* funcs = iterator->funcs;
    for (;;) {
        if (++iterator->index > 0) {  // foreach's FE_FETCH: next, then valid, from the second element on
            funcs->move_forward(iterator);
            detail::throwIfPending();
        }
        if (funcs->valid(iterator) != SUCCESS) {
            detail::throwIfPending();
            return;
        }
        zval* current = funcs->get_current_data(iterator);
        detail::throwIfPending();
        if (current == nullptr) {
            return;
        }
        ZVal value = BorrowedValue(current).deref().share();
        ZVal key;
        if constexpr (!detail::takesKey<Visit>()) {
            // foreach without a key asks for none
        } else if (funcs->get_current_key != nullptr) {
            funcs->get_current_key(iterator, key.get());
            detail::throwIfPending();
        } else {
            key = ZVal(static_cast<zend_long>(iterator->index));
        }
        if (!detail::visitOne(visit, key.borrow(), value.borrow())) {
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
