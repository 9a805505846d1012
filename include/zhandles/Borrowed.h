/// \file
/// Borrowed views of engine values and tables: reads that count nothing (BorrowedString.h has strings').
#pragma once

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string_view>
#include <type_traits>

#include <zend.h>
#include <zend_hash.h>

#include "BorrowedString.h"
#include "ValueQueries.h"
#include "ZVal.h"

class BorrowedValue;
class BorrowedArray;
class BorrowedObject;

// The borrowed family. Each one is a single pointer into engine memory that
// some owner keeps: an argument the engine passes, a slot of a table, a
// handle or a ZVal. Making, copying and dropping one, and every query, leave
// the engine's state as it is: no count, no flag, no entry in the cycle
// collector's buffer changes. The owner's rule is the rule of iterator
// positions: a borrowed one is valid while its owner keeps the object and,
// for what lives in a table's slots (values, keys, nested tables reached
// through them), while that table is not edited. Reading one after its owner
// let go, or after an edit that moved or emptied its slot, reads freed or
// moved memory: the library's own paths do not catch it, as the engine's do
// not. To keep one past that, or to store it, share() it: that makes an owner.

namespace zhandles::detail {
/// The IS_UNDEF value a lookup that finds nothing borrows: zero-filled, as the
/// engine's IS_UNDEF (type info 0) is. Hidden: each module that uses it has
/// its own copy, and a module linked with the static archive exports nothing.
[[gnu::visibility("hidden")]] inline zval const undefValue{};

/// The policy of BorrowedArray's reads: at() and the walks borrow (defined
/// below, with the family).
struct BorrowedReads;
}  // namespace zhandles::detail

/// A borrowed engine value: every const query of ZVal, with strings and tables
/// as borrowed views. Never null: one made from nothing, or a lookup that finds
/// nothing, borrows an IS_UNDEF value. One pointer, trivially copyable.
class ZHANDLES_API BorrowedValue : public zhandles::detail::ValueQueries<BorrowedValue> {
public:
    /// Borrows an IS_UNDEF value.
    BorrowedValue() noexcept = default;
    /// Borrows `z`, e.g. what Z_PARAM_ZVAL gives or a slot of a table; null borrows IS_UNDEF.
    explicit BorrowedValue(zval const* z) noexcept : z_(z ? z : &zhandles::detail::undefValue) {}
    /// Borrows the value of a walk's entry.
    explicit BorrowedValue(ZendArray::Entry const& entry) noexcept : z_(entry.val) {}

    /// The borrowed zval (never null).
    zval const* get() const noexcept { return z_; }
    /// Shares: a ZVal that holds the value with a reference of its own (ZVAL_COPY).
    ZVal share() const noexcept { return ZVal(*z_); }

    /// Borrows the string; std::runtime_error for any other type.
    BorrowedString asString() const;
    /// Borrows the table; std::runtime_error for any other type.
    BorrowedArray asArray() const;
    /// Borrows the object; std::runtime_error for any other type (ZendObject.h).
    BorrowedObject asObject() const;

    /// Borrows what a script reads from the value: the value a reference
    /// stands for (ZVAL_DEREF), or the value itself.
    BorrowedValue deref() const noexcept {
        zval const* z = z_;
        ZVAL_DEREF(z);
        ZEND_ASSUME(z != nullptr);  // a reference's value, or z_ itself
        return BorrowedValue(z);
    }
    /// Borrows what an array copy stores for the value, as the engine's
    /// array functions copy an element (zval_add_ref): a reference that
    /// nothing else holds (count 1) is no binding to keep, so the value it
    /// stands for; a reference held more than once, or any other value, itself.
    BorrowedValue derefUnshared() const noexcept {
        if (Z_ISREF_P(z_) && Z_REFCOUNT_P(z_) == 1) {
            return BorrowedValue(Z_REFVAL_P(z_));
        }
        return *this;
    }

    /// ZVal::dump of the value; returns the stream.
    std::ostream& dump(std::ostream& os, int level) const;

private:
    zval const* z_ = &zhandles::detail::undefValue;
};

/// A borrowed engine table: its size, lookups in every key form (giving
/// BorrowedValue), contains, and the walks (giving borrowed entries).
/// Null when made from a null pointer: empty, finds nothing. One pointer,
/// trivially copyable. Nothing it does writes the table.
class ZHANDLES_API BorrowedArray : public zhandles::detail::TableReads<BorrowedArray, zhandles::detail::BorrowedReads> {
public:
    class Entry;
    template <class Position>
    class Iterator;

    /// Borrows no table.
    BorrowedArray() noexcept = default;
    /// Borrows `table`, e.g. what Z_PARAM_ARRAY_HT gives or Z_ARRVAL_P(z); null is allowed.
    explicit BorrowedArray(HashTable* table) noexcept : t_(table) {}

    /// The borrowed pointer.
    zend_array* get() const noexcept { return t_; }
    /// Whether it borrows a table.
    explicit operator bool() const noexcept { return t_ != nullptr; }
    /// Whether it borrows none.
    bool isNull() const noexcept { return t_ == nullptr; }
    /// Shares: a handle that adds a reference (none for an immutable table).
    ZendArray share() const noexcept { return ZendArray(t_); }

    ///@{
    /// The table's GC_IMMUTABLE and GC_PERSISTENT bits; false when null.
    bool isImmutable() const noexcept { return t_ != nullptr && (GC_FLAGS(t_) & GC_IMMUTABLE); }
    bool isPersistent() const noexcept { return t_ != nullptr && (GC_FLAGS(t_) & GC_PERSISTENT); }
    ///@}
    /// The stored count; 0 when null.
    unsigned int refCount() const noexcept { return t_ ? GC_REFCOUNT(t_) : 0; }
    // The reads (size, empty, at, contains, forEach, forEachReverse, the
    // iterators and indirect()) are zhandles::detail::TableReads', the
    // owners' own: at() borrows the stored element (an IS_UNDEF value when
    // there is none), the walks give borrowed entries, and the rule of
    // positions holds: an edit of the table that moves its slot array ends
    // their validity.
    class IndirectRange;

    /// ZendArray::dump of the table; returns the stream.
    std::ostream& dump(std::ostream& os, int level) const {
        return (*zhandles::detail::Lent<ZendArray>(t_)).dump(os, level);
    }

private:
    zend_array* t_ = nullptr;
};

/// One element of a borrowed walk: its value and key, borrowed.
class BorrowedArray::Entry {
public:
    /// Borrows the element a ZendArray walk gives.
    Entry(ZendArray::Entry const& e) noexcept
        : val_(e.val), key_(e.key), index_(e.index) {}  // NOLINT(google-explicit-constructor)

    BorrowedValue value() const noexcept {
        return BorrowedValue(ZendArray::Entry{val_, key_, index_});
    }  ///< the value, borrowed
    BorrowedString key() const noexcept {
        return BorrowedString(key_);
    }  ///< the string key, borrowed; null for an integer key
    zend_ulong index() const noexcept { return index_; }                  ///< the integer key (when key() is null)
    bool hasStringKey() const noexcept { return key_ != nullptr; }        ///< whether the key is a string key
    /// The key as the table stores it, for an edit or a lookup of another
    /// table with no numeric test (see ZendArray::TableKey).
    ZendArray::TableKey tableKey() const noexcept { return ZendArray::TableKey{key_, index_}; }
    /// The slot itself, for code that writes it in place (under the slot's owner's rules).
    zval* slot() const noexcept { return val_; }

private:
    zval* val_;
    zend_string* key_;
    zend_ulong index_;
};

/// A position of a borrowed walk: a ZendArray position whose elements come borrowed.
template <class Position>
class BorrowedArray::Iterator {
public:
    ///@{
    /// The standard iterator types: the elements come by value, as Entry.
    using iterator_category = typename Position::iterator_category;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;
    ///@}

    Iterator() noexcept = default;
    /// Stands where `position` stands.
    explicit Iterator(Position position) noexcept : position_(position) {}
    /// The element the position stands on.
    Entry operator*() const noexcept { return Entry(*position_); }
    ///@{
    /// As the ZendArray position's steps.
    Iterator& operator++() noexcept {
        ++position_;
        return *this;
    }
    Iterator operator++(int) noexcept {
        Iterator before = *this;
        ++position_;
        return before;
    }
    Iterator& operator--() noexcept {
        --position_;
        return *this;
    }
    Iterator operator--(int) noexcept {
        Iterator before = *this;
        --position_;
        return before;
    }
    ///@}
    ///@{
    /// As the ZendArray position's comparison.
    bool operator==(Iterator const& other) const noexcept { return position_ == other.position_; }
    bool operator!=(Iterator const& other) const noexcept { return position_ != other.position_; }
    ///@}

private:
    Position position_{};
};

/// The indirect walk as a range with borrowed entries.
class BorrowedArray::IndirectRange {
public:
    /// Borrows `table`; null gives an empty walk.
    explicit IndirectRange(HashTable* table) noexcept : range_(table) {}
    /// The first slot the walk shows.
    Iterator<ZendArray::IndirectIterator> begin() const noexcept { return Iterator(range_.begin()); }
    /// Slot nNumUsed, where the walk ends.
    Iterator<ZendArray::IndirectIterator> end() const noexcept { return Iterator(range_.end()); }

private:
    ZendArray::IndirectRange range_;
};

// Definitions that need the whole family. ------------------------------------

/// The policy of BorrowedArray's reads: at() borrows the slot (IS_UNDEF
/// for none), the walks give BorrowedArray's entries and positions.
struct zhandles::detail::BorrowedReads {
    /// Borrows the slot's value; IS_UNDEF for none.
    static BorrowedValue element(zval const* slot) noexcept { return BorrowedValue(slot); }
    /// The walk's position, its elements borrowed.
    template <class Position>
    static BorrowedArray::Iterator<Position> position(Position p) noexcept {
        return BorrowedArray::Iterator<Position>(p);
    }
    /// The visitor, given borrowed entries; what it returns comes back (false stops a walk).
    template <class Visit>
    static auto visitor(Visit& visit) noexcept {
        return [&visit](ZendArray::Entry e) -> decltype(auto) { return visit(BorrowedArray::Entry(e)); };
    }
    /// The indirect walk over `table`, its elements borrowed.
    static BorrowedArray::IndirectRange indirect(HashTable* table) noexcept {
        return BorrowedArray::IndirectRange(table);
    }
};

inline BorrowedString BorrowedValue::asString() const {
    if (!isString()) {
        zhandles::detail::throwNotA("Not a string");
    }
    ZEND_ASSUME(Z_STR_P(z_) != nullptr);  // a string value always has its string
    return BorrowedString(Z_STR_P(z_));
}
inline BorrowedArray BorrowedValue::asArray() const {
    if (!isArray()) {
        zhandles::detail::throwNotA("Not an array");
    }
    ZEND_ASSUME(Z_ARR_P(z_) != nullptr);  // an array value always has its table
    return BorrowedArray(Z_ARR_P(z_));
}

// ZVal's borrow(). --------------------------------------------------------------

inline BorrowedValue ZVal::borrow() const& noexcept { return BorrowedValue(&value_); }

static_assert(sizeof(BorrowedValue) == sizeof(void*) && std::is_trivially_copyable_v<BorrowedValue>,
              "a borrowed value is one pointer");
static_assert(sizeof(BorrowedArray) == sizeof(void*) && std::is_trivially_copyable_v<BorrowedArray>,
              "a borrowed table is one pointer");
