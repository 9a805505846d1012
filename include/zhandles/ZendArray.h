/// \file
/// A counted handle on an engine hash table (zend_array), and its in-place writer.
///
/// The common misuse: `ZendArray t(Z_ARRVAL_P(arg));` shares the caller's table
/// (count 2), and every edit through `t` is refused. To edit the caller's
/// variable, write through `ZendArray::separateIn(*arg)`; a table inside a
/// table, through `outer.nested(key)`; to read, use `BorrowedArray(Z_ARRVAL_P(arg))`.
///
/// | kind | class | its reference | edits |
/// |---|---|---|---|
/// | owner | ZendArray | one of its own (a pointer is shared; take() adopts) | accepted while the count is 1 |
/// | view | BorrowedArray (Borrowed.h) | none | none: it reads |
/// | in-place writer | ZendArray::InPlace | the slot's, borrowed | accepted: the count stays 1 |
///
/// docs/arrays.md has the write rule, separation and the refusals in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string_view>
#include <type_traits>
#include <utility>
// std::bidirectional_iterator_tag, for the positions' iterator_category: from
// libstdc++'s own header for the iterator types, which <string_view> already
// includes, rather than all of <iterator> (stream iterators among it).
#if defined(__GLIBCXX__) && __has_include(<bits/stl_iterator_base_types.h>)
#  include <bits/stl_iterator_base_types.h>
#else
#  include <iterator>
#endif

#include <zend.h>
#include <zend_gc.h>
#include <zend_hash.h>

#include "ZendRefCounted.h"
#include "BorrowedString.h"
#include "ZendString.h"

class ZVal;
class BorrowedArray;
class BorrowedValue;

namespace zhandles::detail {
/// A request-memory copy of persistent data, as the engine's ZVAL_COPY_OR_DUP
/// makes one: a new table whose counted persistent strings (values and keys)
/// are request copies and whose persistent nested tables are copied the same
/// way; interned strings, immutable tables and scalars are kept as they are, a
/// reference gives the value it holds. `out` adopts the copy's reference.
ZHANDLES_API void requestCopy(zval& out, zval const& in) noexcept;
/// The same for a table: the new table's one reference goes to the caller.
ZHANDLES_API zend_array* requestCopy(zend_array* table) noexcept;

/// gc_check_possible_root() with the offer of possibleRoot(): a reference
/// offers the collectable value it holds, anything else itself, when
/// GC_MAY_LEAK says it may be garbage (collectable, not yet in the buffer).
[[gnu::always_inline]] inline void checkPossibleRoot(zend_refcounted* p) noexcept {
    if (EXPECTED(GC_TYPE_INFO(p) == GC_REFERENCE)) {
        zval* inner = &reinterpret_cast<zend_reference*>(p)->val;
        if (!Z_COLLECTABLE_P(inner)) {
            return;
        }
        p = Z_COUNTED_P(inner);
    }
    if (UNEXPECTED(GC_MAY_LEAK(p))) {
        possibleRoot(p);
    }
}

/// Picks the integer-key overloads for every integer type but bool (no key)
/// and size_t (the form they forward to).
template <class Int>
using IntegerKey =
    std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool> && !std::is_same_v<Int, size_t>, int>;

/// A new empty request table from zend_new_array(), with the low 32 bits of
/// `size` as the hint. Never null: the engine's allocator ends the request
/// rather than return nothing, and saying so lets the compiler drop the tests.
inline zend_array* newTable(size_t size) {
    zend_array* table = zend_new_array(static_cast<uint32_t>(size));
    ZEND_ASSUME(table != nullptr);
    return table;
}

/// The persistent half of destroyTable, out of line: zend_hash_destroy, then
/// pefree(table, 1).
[[gnu::cold]] ZHANDLES_API void destroyPersistentTable(zend_array* table) noexcept;
/// Frees a counted table whose last reference went: a request table with
/// zend_array_destroy, a persistent one (GC_PERSISTENT, built at module
/// start-up) as the engine frees its own, with zend_hash_destroy (the
/// elements go through the table's destructor, ZVAL_INTERNAL_PTR_DTOR for
/// such tables) and the persistent free (pefree(table, 1)):
/// zend_array_destroy would give it to the request allocator.
inline void destroyTable(zend_array* table) noexcept {
    if (UNEXPECTED(GC_FLAGS(table) & GC_PERSISTENT)) {
        destroyPersistentTable(table);
    } else {
        zend_array_destroy(table);
    }
}
}  // namespace zhandles::detail

/// Whether a refused table edit is reported (1) or only answered with false
/// (0). Reported, a refusal raises an engine warning (E_WARNING, "zhandles:
/// VERB refused: REASON") naming why: a null table, held more than once,
/// immutable, start-up data during a request, a value or key the table may
/// not hold (request memory into a persistent table, say), an element of
/// another kind for nested(). The report is one out-of-line cold call on the
/// refusal's path alone; at 0 the edits compile to exactly the code without
/// it. Defaults to 1 without NDEBUG (Debug builds) and to 0 with it; define
/// it (before including the headers, the same in every file of a module) to
/// choose either way.
#ifndef ZHANDLES_REPORT_REFUSALS
#  ifdef NDEBUG
#    define ZHANDLES_REPORT_REFUSALS 0
#  else
#    define ZHANDLES_REPORT_REFUSALS 1
#  endif
#endif

class ZendArray;

namespace zhandles::detail {
/// The edit that was refused, for the report.
enum class Refused : uint8_t { Add, Insert, Remove, RemoveIf, Nested, AddNew, AddNewPresent, Slot, Assign };
/// The engine family of a store: zend_hash_*_add (Add), zend_hash_*_add_new
/// (AddNew), zend_hash_*_update (Update).
enum class StoreHow : uint8_t { Add, AddNew, Update };
/// Reports a refused edit of `table` (null: a null handle or writer) as an
/// engine warning that names the reason, found again here from the table's
/// count and flags and from `value` (the value the edit would have stored,
/// or null for removals and nested()). Cold and out of line: the edits call
/// it only on their refusal path, and only when ZHANDLES_REPORT_REFUSALS is 1.
/// AddNewPresent is addNew's present key, which only builds without NDEBUG look for.
[[gnu::cold, gnu::noinline]] ZHANDLES_API void reportRefusal(Refused edit, zend_array const* table,
                                                             zval const* value) noexcept;

/// A key as a table stores it (ZendArray::TableKey): a walk's entry key, an
/// engine string or an integer index, already in PHP's form (the engine never
/// stores a canonical integer as a string key through the PHP-key calls, and
/// a table's string keys are the ones it keeps). An edit or lookup of
/// another table takes it as the engine's own key: the string to the
/// zend_hash_* family (kept, counted, as the stored key), the index to the
/// zend_hash_index_* family, with no numeric test and no temporary. It
/// borrows the string: valid while the entry's table keeps the key.
///
/// A table built with the plain text forms may hold a string key "7" (see
/// docs/arrays.md): its TableKey is that string key, as the engine stores it.
struct TableKey {
    zend_string* key;  ///< the string key, borrowed, or null for an integer key
    zend_ulong index;  ///< the integer key (meaningful when key is null)
};

/// One element seen through a walk or an iterator: borrowed pointers into
/// the table (ZendArray::Entry).
struct TableEntry {
    zval* val;  ///< the element's value, borrowed (not IS_UNDEF)
    zend_string* key;  ///< its string key, borrowed, or null for an integer key
    zend_ulong index;  ///< its integer key (meaningful when key is null)

    bool hasStringKey() const noexcept { return key != nullptr; }  ///< whether the key is a string key
    /// The key as the table stores it, for an edit or a lookup of another
    /// table with no numeric test (see TableKey).
    TableKey tableKey() const noexcept { return TableKey{key, index}; }
    /// A ZVal that shares the element's value.
    ZVal value() const;
};

// PHP's array keys -----------------------------------------------------------

/// A key for the PHP-key forms of add, insert, at, contains and remove: text or
/// an engine string, read by the engine's array-key rule (ZEND_HANDLE_NUMERIC_STR,
/// as zend_symtable_* read it) where it is used: an edit reads it once,
/// first, and is then the edit of the form it reads as (an integer key, or
/// the engine string or text), with that form's checks; making the key costs
/// nothing. It borrows the text or the string: make it in the call, as a
/// temporary, and let the text outlive it.
///
/// A null char const*, a view with null data and a null handle are no key at
/// all: edits refuse them, lookups find nothing. The empty text is a key.
class PhpKey {
public:
    /// Borrows the view's bytes, NULs included; null data is no key.
    explicit PhpKey(std::string_view text) noexcept
        : text_(text.data()), length_(text.size()), valid_(text.data() != nullptr) {}
    /// Borrows the text up to its first NUL; null is no key.
    explicit PhpKey(char const* text) noexcept
        : PhpKey(text ? std::string_view(text, std::strlen(text)) : std::string_view()) {}
    /// Borrows the string, which becomes the stored key (the table counts its
    /// own reference) only when it is not a canonical integer.
    explicit PhpKey(ZendString const& key) noexcept : PhpKey(key.get()) {}
    /// Borrows the borrowed string, as the handle form does; null is no key.
    explicit PhpKey(BorrowedString key) noexcept;
    /// Borrows the engine string, as the handle form does; null is no key.
    explicit PhpKey(zend_string* key) noexcept : string_(key), text_(nullptr), length_(0), valid_(key != nullptr) {}

    /// Whether there is a key at all.
    bool isValid() const noexcept { return valid_; }
    /// Whether the key is an integer key; if so, `index` is set to it. The
    /// engine's test, made on each call (the edits and lookups call it once).
    bool readIndex(zend_ulong& index) const noexcept {
        if (!valid_) {
            return false;
        }
        return string_ != nullptr ? ZEND_HANDLE_NUMERIC(string_, index)
                                  : ZEND_HANDLE_NUMERIC_STR(text_, length_, index);
    }
    /// Whether the key is an integer key.
    bool isIndex() const noexcept {
        zend_ulong index = 0;
        return readIndex(index);
    }
    /// The integer key (meaningful when isIndex()).
    zend_ulong index() const noexcept {
        zend_ulong index = 0;
        return readIndex(index) ? index : 0;
    }
    /// The text of a string key (and of an integer key as written).
    std::string_view text() const noexcept {
        return string_ != nullptr ? std::string_view(ZSTR_VAL(string_), ZSTR_LEN(string_))
                                  : std::string_view(text_, length_);
    }
    /// The engine string it was made from, borrowed; null when made from text.
    zend_string* string() const noexcept { return string_; }

private:
    zend_string* string_ = nullptr;  // when made from an engine string, which holds the text
    char const* text_;  // else the text (null and 0 when string_ is set)
    size_t length_;
    bool valid_;
};

/// The key forms of the table operations, each the engine's own family:
/// an integer (zend_hash_index_*), text (zend_hash_str_*), an engine string
/// (zend_hash_*, the string kept as the stored key), a PHP key (the
/// zend_symtable_* rule, ZendArray::PhpKey) and a table's own key (TableKey:
/// the string or the index family, as the key is stored).
enum class KeyForm { None, Index, Text, String, Php, Table };

/// Whether `Key` has a get() that gives an engine string (ZendString, BorrowedString).
template <class Key, class = void>
struct HoldsString : std::false_type {};
template <class Key>
struct HoldsString<Key, std::void_t<decltype(std::declval<Key const&>().get())>>
    : std::is_convertible<decltype(std::declval<Key const&>().get()), zend_string*> {};

/// The form of a key type: every integer type but bool (no key) is an
/// integer key; an engine string, a handle or a view on one is a string key;
/// anything that converts to std::string_view (char const*, std::string,
/// literals) is text; nullptr is no key.
template <class Key>
constexpr KeyForm keyFormOf() noexcept {
    if constexpr (std::is_same_v<Key, std::nullptr_t>) {
        return KeyForm::None;  // it converts to zend_string*, but is no key
    }
    if constexpr (std::is_integral_v<Key> && !std::is_same_v<Key, bool>) {
        return KeyForm::Index;
    } else if constexpr (std::is_same_v<Key, PhpKey>) {
        return KeyForm::Php;
    } else if constexpr (std::is_same_v<Key, TableKey>) {
        return KeyForm::Table;
    } else if constexpr (std::is_convertible_v<Key const&, zend_string*> || HoldsString<Key>::value) {
        return KeyForm::String;
    } else if constexpr (std::is_convertible_v<Key const&, std::string_view>) {
        return KeyForm::Text;
    } else {
        return KeyForm::None;
    }
}

/// The key-traits table: read() gives the key in its engine form, the
/// argument of the engine family the operation calls (size_t, text as a
/// std::string_view whose null data is no key, zend_string* where null is no
/// key, the PhpKey itself). Inline: it costs what the key's own read costs.
template <class Key, KeyForm = keyFormOf<Key>()>
struct KeyTraits {};
template <class Key>
struct KeyTraits<Key, KeyForm::Index> {
    static size_t read(Key key) noexcept { return static_cast<size_t>(key); }
};
template <class Key>
struct KeyTraits<Key, KeyForm::Text> {
    static std::string_view read(Key const& key) noexcept {
        if constexpr (std::is_convertible_v<Key const&, char const*>) {
            char const* text = key;
            return text ? std::string_view(text, std::strlen(text)) : std::string_view();
        } else {
            return static_cast<std::string_view>(key);
        }
    }
};
template <class Key>
struct KeyTraits<Key, KeyForm::String> {
    static zend_string* read(Key const& key) noexcept {
        if constexpr (std::is_convertible_v<Key const&, zend_string*>) {
            return key;
        } else {
            return key.get();
        }
    }
};
template <class Key>
struct KeyTraits<Key, KeyForm::Php> {
    // The caller's own argument, read within the call that was given it.
    static Key const& read(Key const& key) noexcept {
        return key;  // NOLINT(bugprone-return-const-ref-from-parameter)
    }
};
template <class Key>
struct KeyTraits<Key, KeyForm::Table> {
    static TableKey read(TableKey key) noexcept { return key; }
};
/// Picks the keyed members for the key forms above.
template <class Key>
using KeyArg = std::enable_if_t<keyFormOf<Key>() != KeyForm::None, int>;
/// Picks the value parameter of the edits: a ZVal (moved in when it is a
/// temporary or std::move'd, shared when the caller keeps it), a
/// BorrowedValue (stored as ZVAL_COPY stores it), or anything a ZVal is made
/// from implicitly (made into a temporary, then moved in).
template <class Value>
using ValueArg = std::enable_if_t<std::is_same_v<std::remove_cv_t<std::remove_reference_t<Value>>, BorrowedValue> ||
                                      std::is_convertible_v<Value&&, ZVal>,
                                  int>;

/// A writable slot of a table, from slot(key) (ZendArray::Slot): the value
/// under a key, found or inserted as null, for `$t[$k] = ($t[$k] ?? 0) + 1`
/// in one lookup. It borrows the slot as the borrowed views borrow: valid
/// until the next edit of the table (an insert may move the slots) and while
/// the table lives. Null when slot() was refused. Two pointers. nested()
/// turns it into the nested writer, once value() has told what it holds.
class TableSlot {
public:
    /// A null slot.
    TableSlot() noexcept = default;
    /// Whether there is a slot.
    explicit operator bool() const noexcept { return slot_ != nullptr; }
    /// Whether there is none (slot() was refused).
    bool isNull() const noexcept { return slot_ == nullptr; }
    /// The slot's value, borrowed (IS_UNDEF for a null slot); null when just inserted.
    BorrowedValue value() const noexcept;
    /// The slot itself, for writes in place that keep the table's rules:
    /// the bits of a scalar (`++Z_LVAL_P(slot.get())` on an IS_LONG), never
    /// a counted value the checks of assign() have not seen. Null for a null slot.
    zval* get() const noexcept { return slot_; }
    /// Stores the value in the slot, releasing what it held (through the
    /// table's element destructor, as zend_hash_update replaces a value):
    /// the value parameter of the edits, with their value checks (request
    /// memory into a persistent table, IS_UNDEF and IS_INDIRECT refused).
    /// Refused (false, the slot unchanged, an owned value released) for a
    /// null slot and for a value the table may not hold.
    template <class Value, ValueArg<Value> = 0>
    [[nodiscard]] bool assign(Value&& value);
    /// The slot fetched for writing as a nested table, nested()'s rule on
    /// the slot found: an array there (a reference is followed) is separated
    /// in the slot when shared, a null (the key was missing, or held null)
    /// gets a new empty table, and the result (a ZendArray::InPlace) borrows
    /// the slot's reference. A null writer for a null slot and for any other
    /// value (false included: nothing is converted), and in a persistent
    /// table for anything but a nested table held once. With value(), "descend
    /// if it holds a table, else store" is one lookup:
    ///
    ///     ZendArray::Slot dest = out.slot(entry.tableKey());
    ///     if (value.isArray() && dest.value().deref().isArray()) {
    ///         merge(dest.nested(), value.asArray());  // the table in the slot, held once
    ///     } else {
    ///         (void)dest.assign(value);  // stored over what was there, or over the null inserted
    ///     }
    auto nested() const;

private:
    template <class>
    friend class TableEdits;
    TableSlot(zend_array* table, zval* slot) noexcept : table_(table), slot_(slot) {}
    bool assignOwned(ZVal& value);

    zend_array* table_ = nullptr;
    zval* slot_ = nullptr;
};

/// The policy of the owners' reads (ZendArray, ZendArray::InPlace): at()
/// gives an owning ZVal, the walks give ZendArray's entries and positions.
struct OwnerReads {
    /// A ZVal that shares the slot's value (ZVAL_COPY), or IS_UNDEF for none.
    static ZVal element(zval const* slot);
    /// The walk's position as it is.
    template <class Position>
    static Position position(Position p) noexcept {
        return p;
    }
    /// The visitor as it is: it takes ZendArray::Entry.
    template <class Visit>
    static Visit& visitor(Visit& visit) noexcept {
        return visit;
    }
    /// The indirect walk over `table`.
    static auto indirect(HashTable* table) noexcept;
};

/// The table reads that ZendArray, ZendArray::InPlace and BorrowedArray
/// share, on the table that `Derived::get()` gives (null: empty, finds
/// nothing): one implementation, so that the view answers as the owner and
/// the writer do. `Access` says what a read gives: an owning ZVal and the
/// owner's entries (OwnerReads), or borrowed ones (BorrowedArray's). Empty:
/// it adds nothing to the size of any of them.
///
/// Each keyed read takes one key parameter, of every form KeyForm names,
/// and dispatches at compile time to the engine family of the form: an
/// integer to zend_hash_index_find, text to zend_hash_str_find (the empty
/// text is never found: "5" is not 5), an engine string to zend_hash_find,
/// a PHP key by the engine's array-key rule (zend_symtable_find).
template <class Derived, class Access>
class TableReads {
public:
    /// The element count (zend_array_count, which leaves out the emptied
    /// indirect slots of symbol and property tables); 0 when null.
    size_t size() const noexcept { return table() ? zend_array_count(table()) : 0; }
    /// size() == 0.
    bool empty() const noexcept { return size() == 0; }

    /// The stored element under `key`: an owner's at() gives a ZVal that
    /// shares it (ZVAL_COPY), a view's borrows it; IS_UNDEF when there is
    /// none. References and indirect slots come back as stored.
    template <class Key, KeyArg<Key> = 0>
    auto at(Key const& key) const;
    /// Whether the engine finds a slot for `key`; counts nothing.
    template <class Key, KeyArg<Key> = 0>
    bool contains(Key const& key) const noexcept;

    /// Iteration over the table's used slots, holes (deleted slots) skipped.
    /// Positions borrow the table: they hold no reference and are invalidated
    /// when the slot array moves (the table grows or is packed/unpacked).
    ///
    /// A position is the address of a slot: a 32-byte Bucket in a hash table,
    /// a bare 16-byte zval in a packed one (HASH_FLAG_PACKED), so every
    /// position lies between slot -1 and slot nNumUsed of the table's own slot
    /// array. begin() stands on slot 0 and rbegin() on slot n-1 even when those
    /// are holes; reading and comparing go to the nearest live slot within
    /// `limit`, so a walk never meets a hole and never reads past nNumUsed.
    /// A null table's positions are all equal (an empty walk). A step skips
    /// the holes after it, so a range-for costs what ZEND_HASH_FOREACH costs
    /// per element. A position whose own slot is removed reads the next
    /// element, which its step then passes over: a range-for must not remove
    /// the entry it visits (a forEach visitor may).
    auto begin() const noexcept;
    auto end() const noexcept;     ///< one slot past the last used one (slot nNumUsed)
    auto rbegin() const noexcept;  ///< the last used slot (slot nNumUsed-1), walking back
    auto rend() const noexcept;    ///< one slot before the first (slot -1)

    ///@{
    /// The same walk as a call: visit(entry) for every used slot in storage
    /// order (forEach) or against it (forEachReverse), holes skipped, nothing
    /// on a null table. It costs what the engine's ZEND_HASH_FOREACH costs
    /// per element (the packed test is made once per walk, not per step), so
    /// it is the one for hot loops. The rule for positions holds for the
    /// entry pointers: an edit that moves the slot array ends the walk's
    /// validity, as it does for ZEND_HASH_FOREACH. So a visitor may remove
    /// the entry it visits (remove(entry)) and add nothing to the table it
    /// walks: an add may grow it, and the walk would read the freed slots
    /// (add after the walk).
    ///
    /// A visitor that returns bool stops the walk by returning false, after
    /// the entry it visits (as a break ends ZEND_HASH_FOREACH, and as
    /// zhandles::iterate's visitor stops): a search ends where it finds. For
    /// a visitor that returns anything else the test is not compiled in.
    template <class Visit>
    void forEach(Visit&& visit) const;
    template <class Visit>
    void forEachReverse(Visit&& visit) const;
    ///@}

    /// A walk through indirect slots: the table's elements as the engine's
    /// ZEND_HASH_FOREACH_*_IND walks give them (see ZendArray::IndirectIterator).
    /// Borrows the table as the plain iterators do.
    auto indirect() const noexcept;

private:
    // Made only by the type it serves, directly or through its edits.
    TableReads() noexcept = default;
    friend Derived;
    template <class>
    friend class TableEdits;
    zend_array* table() const noexcept { return static_cast<Derived const*>(this)->get(); }
};

/// The table edits that ZendArray and ZendArray::InPlace share, on the table
/// that `Derived::get()` gives: one implementation, so that every edit of
/// the owner is the writer's too. Edits are the engine's writes and follow
/// its rule (HT_ASSERT_RC1): they go in only while the table is held once
/// and counted; refused, they answer false and change nothing.
///
/// Each takes one key parameter, dispatched as the reads' are (an integer,
/// text, an engine string, a PHP key), and one value parameter: a temporary
/// or std::move'd ZVal is moved in, and the argument is left empty whether it
/// was stored or not (refused, its value is released); a ZVal the caller
/// keeps is shared (one reference more, as ZVAL_COPY); a BorrowedValue is
/// stored with one reference added, as ZVAL_COPY stores it (without a
/// temporary); anything else a ZVal is made from implicitly is made into a
/// temporary and moved in.
template <class Derived>
class TableEdits : public TableReads<Derived, OwnerReads> {
public:
    /// Appends under the next free integer key (zend_hash_next_index_insert).
    template <class Value, ValueArg<Value> = 0>
    [[nodiscard]] bool add(Value&& value);
    /// Stores only where the key is absent (zend_hash_*_add). A string key
    /// goes to the engine as the engine string (it keeps it, counted, as the
    /// element's key); text keys go as pointer and length and stay string
    /// keys ("5" is not 5); the empty text is refused (a PHP key takes it).
    template <class Key, class Value, KeyArg<Key> = 0, ValueArg<Value> = 0>
    [[nodiscard]] bool add(Key const& key, Value&& value);
    /// add() for a key the caller knows is absent (a key of another table
    /// whose keys are all new here, say: a map that keeps its keys), with
    /// the engine's zend_hash_add_new family, which does not look the key up
    /// first: zend_hash_index_add_new, zend_hash_add_new, zend_hash_str_add_new,
    /// and for a PHP key the symbol-table form (zend_symtable_add_new's rule).
    /// The same checks and refusals as add(). A present key is the caller's
    /// error: with NDEBUG (Release builds) the engine stores a second element
    /// under it, which no lookup then tells from the first; without NDEBUG
    /// (Debug builds) addNew makes add()'s lookup and refuses it (false,
    /// reported as ZHANDLES_REPORT_REFUSALS says, the table unchanged).
    template <class Key, class Value, KeyArg<Key> = 0, ValueArg<Value> = 0>
    [[nodiscard]] bool addNew(Key const& key, Value&& value);
    /// add(value) where the next free integer key is known to be free (a
    /// table the caller is building, whose integer keys it gave itself), with
    /// zend_hash_next_index_insert_new, which does not look that key up in a
    /// hash table. The same checks and refusals as add(value). The key is
    /// taken only when the table's last integer key is ZEND_LONG_MAX: the
    /// caller's error, as a present key is for addNew(key, value) (NDEBUG:
    /// a second element under it; else refused as add() refuses it).
    template <class Value, ValueArg<Value> = 0>
    [[nodiscard]] bool addNew(Value&& value);
    /// Stores under the key, replacing (and releasing) what was there
    /// (zend_hash_*_update); a replaced element keeps its place in the order.
    template <class Key, class Value, KeyArg<Key> = 0, ValueArg<Value> = 0>
    [[nodiscard]] bool insert(Key const& key, Value&& value);
    /// Removes the element under the key (zend_hash_*_del): true when it was
    /// present; the engine releases the element.
    template <class Key, KeyArg<Key> = 0>
    [[nodiscard]] bool remove(Key const& key);
    /// Removes the element a walk stands on (zend_hash_del_bucket, or
    /// zend_hash_packed_del_val in a packed table): the one edit that a
    /// forEach visitor may make to the table it walks, as zend_hash_del may
    /// inside ZEND_HASH_FOREACH, for the entry it is visiting (the slot becomes
    /// a hole that the walk skips; no slot moves). `entry` must be a live
    /// element of this table. Refused (false) as the other removals are.
    /// The removed value's destructor runs before this returns: where it may
    /// run PHP code that adds to the array (an object's __destruct), the
    /// slots may move under the walk, as under ZEND_HASH_FOREACH; removeIf()
    /// stops its walk then.
    [[nodiscard]] bool remove(TableEntry const& entry);
    /// Removes, in one walk in storage order, every element for which
    /// `test(entry)` is true: an in-place array_filter with the test turned
    /// round, and what forEach with remove(entry) does, with the table
    /// checked once before the walk (the count again before each removal).
    /// `test` reads; it must not edit the table (a walk's rule), nor call
    /// code that may (a PHP callable that reaches the array: filter a copy
    /// then, as array_filter does). Refused (false, nothing removed) as the
    /// other removals are. The walk stops, giving false, when the table
    /// becomes shared during it (the test shares it: nothing more is
    /// removed) and when a removed value's destructor moves the table's
    /// slots (PHP code that adds to the array): what was removed stays
    /// removed, the rest stays. A destructor that releases the table itself
    /// (assigns the variable that holds it) ends it under the walk, as it
    /// does under the engine's own walks: such values need a walk over a copy.
    ///
    ///     list.removeIf([](ZendArray::Entry e) { return BorrowedValue(e).deref().isNull(); });
    template <class Test>
    [[nodiscard]] bool removeIf(Test&& test);

    /// The table under `key`, fetched for writing as `$table[$key][] = ...`
    /// fetches it: an array there is separated in its slot when shared (a
    /// reference is followed), a missing key or a null gets a new empty table;
    /// the result (a ZendArray::InPlace) borrows the slot's reference, so
    /// edits through it land in the nested table at count 1. A null writer
    /// when this table is not writable (see the edits), for refused keys, and
    /// when the element is another kind of value (false included: nothing is
    /// converted). To learn what the key holds before a table is made there
    /// ("descend if it is a table, else store"), take slot(key), read its
    /// value() and make the writer from it with Slot::nested(): one lookup.
    ///
    ///     // $groups[$row['city']][] = $row, once per row:
    ///     (void)groups.nested(ZendArray::PhpKey(city)).add(row);  // row: a BorrowedValue
    template <class Key, KeyArg<Key> = 0>
    auto nested(Key const& key);

    /// The writable slot under `key`, found or inserted as null when the key
    /// is missing (zend_hash_lookup, zend_hash_index_lookup; a PHP key by the
    /// engine's array-key rule; text with zend_hash_str_find, then
    /// zend_hash_str_add_new): `$t[$k] = ($t[$k] ?? 0) + 1` as one lookup
    /// and an increment in place. An indirect slot (a symbol or property
    /// table's) gives the zval it points at, a null there when it was
    /// IS_UNDEF. A null slot (reported as ZHANDLES_REPORT_REFUSALS says)
    /// where the edits are refused: the table not writable, a refused key.
    ///
    ///     ZendArray::Slot count = counts.slot(ZendArray::PhpKey(word));
    ///     if (count.value().isLong()) { ++Z_LVAL_P(count.get()); } else { (void)count.assign(ZVal(1)); }
    template <class Key, KeyArg<Key> = 0>
    [[nodiscard, gnu::always_inline]] TableSlot slot(Key const& key);

private:
    TableEdits() noexcept = default;  // made only by the type it serves
    friend Derived;
    zend_array* table() const noexcept { return static_cast<Derived const*>(this)->get(); }
    /// The write rule of the element operations, defined in ZendArray-inl.h
    /// beside them (with the checks of keys and values, zhandles::detail's
    /// keyFits and valueFits): inline, so that an edit costs the engine call
    /// plus a few tests.
    /// always_inline here, on the declaration: on a member of a class
    /// template the definition's attribute alone does not reach the early
    /// inliner, and a refusal path then loses its "never taken" estimate
    /// (one jump more in every edit's loop).
    [[gnu::always_inline]] bool writable() const noexcept;
    template <class Call>
    static bool moveInto(ZVal& value, Call&& call);
    ///@{
    /// The bodies of add, addNew and insert (`How` names the engine family),
    /// one per key form, for an owned or a borrowed value; store() does the
    /// table's and the value's part of every one.
    template <StoreHow How, class Value>
    bool storeAt(zend_string* key, Value&& value);
    template <StoreHow How, class Value>
    bool storeAt(std::string_view key, Value&& value);
    template <StoreHow How, class Value>
    bool storeAt(size_t index, Value&& value);
    template <StoreHow How, class Value>
    bool storeAt(PhpKey const& key, Value&& value);
    template <StoreHow How, class Value>
    bool storeAt(TableKey key, Value&& value);
    template <class Value>
    bool storeNext(Value&& value);
    template <StoreHow How, class Key, class Value>
    bool put(Key const& key, Value&& value);
    template <class KeyOk, class Call>
    bool store(Refused edit, ZVal& value, KeyOk&& keyOk, Call&& call);
    template <class KeyOk, class Call>
    bool store(Refused edit, BorrowedValue value, KeyOk&& keyOk, Call&& call);
    ///@}
    ///@{
    /// The write rule of the removals: true (and reported, see
    /// ZHANDLES_REPORT_REFUSALS) when the table may not be written.
    [[gnu::always_inline]] bool refusesRemoval(Refused edit = Refused::Remove) const noexcept;
    /// The bodies of remove and nested, one per key form.
    bool removeAt(size_t index);
    bool removeAt(std::string_view key);
    bool removeAt(zend_string* key);
    bool removeAt(PhpKey const& key);
    bool removeAt(TableKey key);
    zend_array* nestedAt(size_t index);
    zend_array* nestedAt(std::string_view key);
    zend_array* nestedAt(zend_string* key);
    zend_array* nestedAt(PhpKey const& key);
    zend_array* nestedAt(TableKey key);
    [[gnu::always_inline]] zval* slotAt(size_t index);
    zval* slotAt(std::string_view key);
    [[gnu::always_inline]] zval* slotAt(zend_string* key);
    [[gnu::always_inline]] zval* slotAt(PhpKey const& key);
    [[gnu::always_inline]] zval* slotAt(TableKey key);
    ///@}
};

///@{
/// nested() past its inline case: makes or separates the nested table of
/// `outer` (the edited table). On the table pointer, so that a handle that
/// is a local of the caller's stays in registers.
[[gnu::noinline]] ZHANDLES_API zend_array* nestedSlow(zend_array* outer, size_t index);
[[gnu::noinline]] ZHANDLES_API zend_array* nestedSlow(zend_array* outer, zend_string* key);
[[gnu::noinline]] ZHANDLES_API zend_array* nestedSlowText(zend_array* outer, std::string_view key);  // "" included
/// TableSlot::nested() past its inline case: the slot of `outer` found or
/// inserted by slot().
[[gnu::noinline]] ZHANDLES_API zend_array* nestedSlowIn(zend_array* outer, zval* slot);
///@}
}  // namespace zhandles::detail

/// A handle on one engine table, or on none (a null handle): the owner of the
/// trio above.
///
/// A handle on a counted table owns exactly one reference; an immutable table,
/// and start-up data during a request, are held without one and never written.
/// Copying a handle shares the table; only separate() and dup() copy one.
///
/// Edits are the engine's writes and follow its rule (HT_ASSERT_RC1): they go
/// in only while the table is held once, so an edit through a handle on a
/// table with a count above 1 is refused (false, nothing changed, the value
/// released), as it is on an immutable table, for an IS_UNDEF or IS_INDIRECT
/// value, and for a key or value in the other kind of memory (request data in
/// a persistent table, a counted persistent string in a request table).
/// Every drop that is not the last offers the table to the cycle collector,
/// as zval_ptr_dtor does. See docs/arrays.md.
class ZHANDLES_API ZendArray : public ZendRefCounted, public zhandles::detail::TableEdits<ZendArray> {
public:
    /// One element seen through an iterator: borrowed pointers into the table.
    using Entry = zhandles::detail::TableEntry;
    class Iterator;
    class RIterator;
    /// A key for the PHP-key forms of the keyed operations (see zhandles::detail::PhpKey).
    using PhpKey = zhandles::detail::PhpKey;
    /// A key as a table stores it, from Entry::tableKey() (see zhandles::detail::TableKey).
    using TableKey = zhandles::detail::TableKey;
    /// A writable slot, from slot(key) (see zhandles::detail::TableSlot).
    using Slot = zhandles::detail::TableSlot;
    class IndirectIterator;
    class IndirectRange;
    class InPlace;
    class ListFill;

    /// A null handle.
    ZendArray() noexcept = default;
    /// A new empty table from zend_new_array(); the hint is the low 32 bits of
    /// `size`. The handle adopts the new table's one reference. The engine
    /// applies its own limits to the hint (one above its maximum table size is
    /// a fatal engine error).
    /// Inline, so that a handle made in a function may live in registers.
    explicit ZendArray(size_t size) : ZendRefCounted(zhandles::detail::newTable(size)) {}
    /// The same from any other integer type (bool excluded), as a size_t.
    template <class Int, zhandles::detail::IntegerKey<Int> = 0>
    explicit ZendArray(Int size) : ZendArray(static_cast<size_t>(size)) {}
    /// Shares `array` (adds a reference unless immutable); null gives a null handle.
    /// Inline: sharing is one increment.
    ZendArray(zend_array* array) noexcept : ZendRefCounted(copy(array)) {}
    /// Shares the source's table.
    /// Inline, like the destructor: sharing is one increment.
    ZendArray(ZendArray const& other) noexcept : ZendRefCounted(copy(other.get())) {}
    /// Takes the source's table and reference; the source becomes null.
    ZendArray(ZendArray&& other) noexcept : ZendRefCounted(std::move(other)) {}

    /// Releases as release() does. Inline: a handle that was moved from
    /// costs one test, a drop one decrement and one test.
    ~ZendArray() override {
        zend_array* table = get();
        if (table != nullptr) {
            if (EXPECTED(zhandles::detail::plainlyCounted(table))) {
                drop(table);
            } else {
                dropRare(table);
            }
        }
    }

    ///@{
    /// Each assignment takes its new table (shares it, or takes the source's
    /// reference) before it releases the held one, so assigning a table that
    /// only the held one keeps alive (cur = Z_ARR_P(zend_hash_find(cur.get(),
    /// key))) is safe; self-assignments and assigning the pointer already held
    /// change nothing.
    ZendArray& operator=(ZendArray const& other);       ///< shares
    ZendArray& operator=(ZendArray&& other) noexcept;   ///< takes the source's reference
    ZendArray& operator=(zend_array* array);            ///< shares; null leaves a null handle
    ///@}

    /// Drops the handle's reference, destroying the table at zero
    /// (zend_array_destroy, or the persistent free) and offering it to the
    /// cycle collector otherwise; immutable tables are left alone. The handle
    /// becomes null.
    void release() override;
    /// The var_dump-style text dump (see ZVal::dump for how it differs from
    /// var_dump); returns the stream. Although const, it raises the count of
    /// each mutable table it is inside and marks it with GC_PROTECTED, the
    /// engine's own recursion guard (var_dump, print_r, json_encode and the
    /// like, which may call extension code that dumps): every mark is left as
    /// the dump found it, on return and when an exception leaves it. A table
    /// that already carries the mark keeps it, and the dump clears only the
    /// marks it set. The table the dump starts from is always written in full;
    /// a nested table found marked is written as *RECURSION*. Immutable tables
    /// are never marked or tested and always written in full. Nested tables
    /// are walked without recursion (the walk's place in each is kept on the
    /// stack for 16 levels, in request memory beyond), so a table nested as
    /// deep as the engine can build it is written without exhausting the
    /// thread's stack.
    std::ostream& dump(std::ostream& os, int level) const override;

    /// Borrows: the reference stays with the handle.
    zend_array* get() const noexcept { return reinterpret_cast<zend_array*>(ZendRefCounted::get()); }
    /// Hands over: returns the pointer with the handle's reference; the handle becomes null.
    zend_array* detach() noexcept { return reinterpret_cast<zend_array*>(ZendRefCounted::detach()); }

    // The reads (size, empty, at, contains, the walks) and the edits (add,
    // insert, remove, removeIf, nested) are zhandles::detail::TableEdits',
    // which ZendArray::InPlace shares, and the reads BorrowedArray too.

    /// zend_new_array(size) as it comes: a new table whose one reference the caller owns.
    static zend_array* zendNewArray(unsigned int size) { return zend_new_array(size); }
    /// A new empty persistent table (GC_PERSISTENT), as a module builds one
    /// with pemalloc() and zend_hash_init(..., 1), with
    /// persistentElementDestructor as its element destructor, so that it
    /// may hold persistent tables too; the hint is the low 32 bits of `size`.
    /// The handle adopts its one reference, so its edits are accepted, and
    /// they refuse request memory as every persistent table's do. Made
    /// during a request it is this thread's own (GC_PERSISTENT_LOCAL, as
    /// ZendString::persistent marks its strings): counted, and freed when
    /// its last reference goes; made during start-up it is start-up data,
    /// read-only while requests run and freed by its owner at shutdown.
    static ZendArray persistent(size_t size);
    /// The element destructor of persistent tables that hold persistent
    /// tables (a dtor_func_t, for zend_hash_init): drops the element's
    /// reference as ZVAL_INTERNAL_PTR_DTOR does, and at zero frees a
    /// persistent string with free() and a persistent table as destroy()
    /// does (its own elements through its own destructor). The engine's
    /// ZVAL_INTERNAL_PTR_DTOR stops the process with a fatal error on a
    /// table, so a persistent table takes a nested table only when its
    /// destructor is this one.
    static void persistentElementDestructor(zval* element) noexcept;

    /// zend_array_release(): drops one reference, destroying the table at zero;
    /// immutable tables are untouched. A null pointer does nothing. As the
    /// engine's function, it does not offer a surviving table to the cycle
    /// collector; a handle's drop does.
    static void zendArrayRelease(zend_array* array) {
        if (array != nullptr) {
            zend_array_release(array);
        }
    }

    // Copy-on-write ---------------------------------------------------------
    //
    // The handles write a table only while it is held once: a table that PHP
    // code can see (an argument, an element, a property, one kept between
    // calls and returned) is a value there, and a table with a count above 1
    // belongs to every holder. Edits through a handle on it are refused until
    // the handle has a table of its own:
    //
    //     ZendArray table(Z_ARRVAL_P(arg));  // shared with the caller's variable: edits refused
    //     table.separate();                  // now a copy of its own, if the caller's was shared
    //     (void)table.insert("seen", ZVal(true));
    //
    // To edit the caller's variable itself, separateIn() it; to edit a nested
    // table in place, nested(). A table the extension made itself and nobody
    // else holds needs nothing.

    /// Makes the table the handle's own, as SEPARATE_ARRAY does: a table that
    /// is shared (count above 1) or immutable is replaced by a duplicate
    /// (zend_array_dup) whose one reference the handle adopts, and the
    /// handle's reference on the old one is dropped (the others keep theirs).
    /// A handle that already holds the only reference, and a null handle, are
    /// left alone. A table in persistent memory is copied into request memory
    /// with its elements shared, as zend_array_dup copies it (its persistent
    /// strings then sit in a request table): separate only request tables.
    void separate();
    /// A new request table with the same elements (zend_array_dup: elements
    /// shared, a reference held only by this table becomes its value, an
    /// indirect slot of a hash table the value it leads to); the new handle
    /// adopts its one reference, this one is unchanged. Null gives a null handle.
    ZendArray dup() const;
    /// Adopts the caller's reference on `array` (e.g. from zend_array_dup() or
    /// zend_new_array()); an immutable table is held uncounted. Null gives a
    /// null handle. Adopting a borrowed table (a function's argument) drops a
    /// reference its real owner still counts on.
    static ZendArray take(zend_array* array) noexcept {
        ZendArray handle;
        handle.set(array);
        return handle;
    }
    /// Separates the array a variable holds, in place: follows a reference
    /// (ZVAL_DEREF), then, as SEPARATE_ARRAY does, puts a duplicate into the
    /// slot when the table is shared or immutable, so that edits reach this
    /// variable (and the references bound to it) and no other copy. Returns an
    /// InPlace writer that borrows the slot's reference (the count stays 1, so
    /// its edits are accepted), or a null one when the slot holds no array.
    ///
    ///     PHP_FUNCTION(push) {  // function push(array &$list, mixed $value): void
    ///         zval* list; zval* value;
    ///         ZEND_PARSE_PARAMETERS_START(2, 2) Z_PARAM_ZVAL(list) Z_PARAM_ZVAL(value) ZEND_PARSE_PARAMETERS_END();
    ///         (void)ZendArray::separateIn(*list).add(ZVal(*value));
    ///     }
    static InPlace separateIn(zval& slot);
    /// The same for the value a ZVal holds (a reference made with
    /// ZVal::makeRef(), say: edits land in the table inside it).
    static InPlace separateIn(ZVal& value);

    // Borrowing -------------------------------------------------------------

    /// Borrows the table as a BorrowedArray (no count change) for reading;
    /// valid while this handle keeps the table. Not on a temporary handle.
    BorrowedArray borrow() const& noexcept;
    BorrowedArray borrow() const&& = delete;  ///< a temporary's table may go with it

protected:
    /// The share step: adds a reference unless null or held uncounted
    /// (immutable, or start-up data during a request); returns `array`.
    static zend_array* copy(zend_array* array) noexcept {
        if (array != nullptr) {
            if (EXPECTED(zhandles::detail::plainlyCounted(array))) {
                GC_ADDREF(array);
            } else {
                zhandles::detail::shareRare(reinterpret_cast<zend_refcounted*>(array));
            }
        }
        return array;
    }
    /// The drop step of a counted table (see zhandles::detail::counts): destroys it at zero
    /// (zhandles::detail::destroyTable), else offers it to the cycle collector as zval_ptr_dtor does. The test is
    /// inline; the engine registers the root out of line, once per table until
    /// the collector runs (GC_INFO is then set and GC_MAY_LEAK is false).
    static void drop(zend_array* table) noexcept {
        if (GC_DELREF(table) == 0) {
            zhandles::detail::destroyTable(table);
        } else if (UNEXPECTED(GC_MAY_LEAK(table))) {
            zhandles::detail::possibleRoot(reinterpret_cast<zend_refcounted*>(table));
        }
    }

    /// The drop step of an immutable or persistent table, out of line: drop()
    /// when counts() says so.
    [[gnu::cold]] static void dropRare(zend_array* table) noexcept;
};

namespace zhandles::detail {
/// Slot arithmetic over a table's own slot array: the stride is one Bucket in
/// a hash table and one zval in a packed table. Positions one slot before the
/// array are formed through integers, never by pointer arithmetic.
///
/// The stride is the engine's own branch-free form (its optimized
/// ZEND_HASH_ELEMENT_SIZE): the compiler keeps it in a register through a
/// loop of steps, where a conditional form is computed again at every step.
inline size_t slotStride(HashTable const* t) noexcept {
    return sizeof(zval) + (~HT_FLAGS(t) & HASH_FLAG_PACKED) * ((sizeof(Bucket) - sizeof(zval)) / HASH_FLAG_PACKED);
}
inline Bucket* slotAt(HashTable const* t, std::ptrdiff_t i) noexcept {
    return reinterpret_cast<Bucket*>(reinterpret_cast<std::uintptr_t>(t->arData) +
                                     static_cast<std::uintptr_t>(i * static_cast<std::ptrdiff_t>(slotStride(t))));
}
inline Bucket* step(Bucket* p, std::ptrdiff_t bytes) noexcept {
    return reinterpret_cast<Bucket*>(reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(bytes));
}
/// The slot's value: the first member of a Bucket, the whole of a packed slot.
inline zval* slotValue(Bucket* p) noexcept { return reinterpret_cast<zval*>(p); }

/// The slots of the plain walks: every used slot, holes (IS_UNDEF) skipped,
/// each value as stored.
struct UsedSlots {
    /// Whether the walk passes over the slot holding `val`.
    static bool skipped(zval const* val) noexcept { return Z_TYPE_P(val) == IS_UNDEF; }
    /// The value the walk gives for the slot holding `val`.
    static zval* read(zval* val) noexcept { return val; }
    /// Whether a position moves onto a shown slot when made (else when read).
    static constexpr bool kSettles = false;
};
/// The slots of the indirect walk, as ZEND_HASH_FOREACH_*_IND shows them: an
/// IS_INDIRECT slot is read through to the zval it points at and skipped when
/// that is IS_UNDEF (an unset declared property); holes are skipped too.
struct IndirectSlots {
    /// Whether the walk passes over the slot holding `val`.
    static bool skipped(zval const* val) noexcept {
        return Z_TYPE_P(val) == IS_UNDEF || (Z_TYPE_P(val) == IS_INDIRECT && Z_TYPE_P(Z_INDIRECT_P(val)) == IS_UNDEF);
    }
    /// The value the walk gives for the slot holding `val`.
    static zval* read(zval* val) noexcept { return Z_TYPE_P(val) == IS_INDIRECT ? Z_INDIRECT_P(val) : val; }
    /// Whether a position moves onto a shown slot when made (else when read).
    static constexpr bool kSettles = true;
};

/// The element in slot `p` as the walk over `Slots` gives it.
template <class Slots>
inline ZendArray::Entry entryAt(HashTable const* t, Bucket* p) noexcept {
    zval* val = Slots::read(slotValue(p));
    if (HT_IS_PACKED(t)) {
        return {val, nullptr, static_cast<zend_ulong>(slotValue(p) - t->arPacked)};
    }
    return {val, p->key, p->h};
}
/// Steps from `p` by `direction` (+1 towards the end of the slot array, -1
/// towards its start) until the walk shows the slot or it is `limit`; `p`
/// itself is not looked at. Kept out of the inlined path, which on a shown
/// slot is then two tests that one step's calls share. It only reads (pure),
/// so a walk's loop can keep the table's fields in registers.
template <class Slots>
[[gnu::noinline, gnu::pure]] inline Bucket* pastHoles(HashTable const* t, Bucket* p, Bucket* limit,
                                                      std::ptrdiff_t direction) noexcept {
    std::ptrdiff_t stride = direction * static_cast<std::ptrdiff_t>(slotStride(t));
    do {
        p = step(p, stride);
    } while (p != limit && Slots::skipped(slotValue(p)));
    return p;
}
/// The first slot from `p` on, by `direction`, that the walk shows, or `limit`:
/// `p` itself when it is shown or is `limit`. A null handle's positions have
/// no table and `p` equal to `limit`, so nothing is read for them.
template <class Slots>
inline Bucket* liveFrom(HashTable const* t, Bucket* p, Bucket* limit, std::ptrdiff_t direction) noexcept {
    return p != limit && Slots::skipped(slotValue(p)) ? pastHoles<Slots>(t, p, limit, direction) : p;
}
/// The nearest shown slot before `p`, going against `direction`, stopping at `bound`.
template <class Slots>
inline Bucket* previousLive(HashTable const* t, Bucket* p, Bucket* bound, std::ptrdiff_t direction) noexcept {
    std::ptrdiff_t stride = -direction * static_cast<std::ptrdiff_t>(slotStride(t));
    do {
        p = step(p, stride);
    } while (p != bound && Slots::skipped(slotValue(p)));
    return p;
}

/// The one position type of the table walks, behind ZendArray::Iterator,
/// RIterator and IndirectIterator (`Self`, which it returns from its steps).
/// `Direction` is +1 (storage order, from slot 0 to the limit slot nNumUsed)
/// or -1 (from slot nNumUsed-1 to the limit slot -1); `Slots` says which
/// slots the walk shows and what it reads from them (UsedSlots,
/// IndirectSlots). A position is the address of a slot in the table's own
/// slot array; it may stand on a slot the walk skips (begin() on a hole),
/// and reading, stepping and comparing go to the nearest shown slot within
/// `limit`, so a walk never shows a skipped slot and never reads past
/// nNumUsed. With Slots::kSettles the position moves there when it is made,
/// and each step starts from the slot it stands on.
template <class Self, int Direction, class Slots>
class SlotPosition {
public:
    ///@{
    /// The standard iterator types: the elements come by value, as Entry.
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = ZendArray::Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ZendArray::Entry;
    ///@}

    HashTable* table = nullptr;  ///< the table walked, borrowed; null for a null handle's positions
    Bucket* current = nullptr;  ///< the slot the position stands on (may be one the walk skips)
    Bucket* limit = nullptr;  ///< the slot where the walk ends: nNumUsed forward, -1 in reverse

    /// The walk's first slot in `table` (slot 0 forward, nNumUsed-1 in
    /// reverse), or a null handle's position for a null table.
    static Self startOf(HashTable* table) noexcept {
        return table ? standingOn(table, Direction > 0 ? 0 : static_cast<std::ptrdiff_t>(table->nNumUsed) - 1) : Self();
    }
    /// The walk's limit slot in `table`, or a null handle's position for a null table.
    static Self endOf(HashTable* table) noexcept {
        return table ? standingOn(table, Direction > 0 ? static_cast<std::ptrdiff_t>(table->nNumUsed) : -1) : Self();
    }

    /// The nearest shown slot from `current` on, or `limit`.
    Bucket* position() const noexcept { return liveFrom<Slots>(table, current, limit, Direction); }
    /// The element at position(); the position must not be `limit`.
    ZendArray::Entry operator*() const noexcept { return entryAt<Slots>(table, position()); }

    ///@{
    /// To the next shown slot in the walk's direction, or to `limit`.
    // The holes after the slot left are skipped here, inline: in a loop of
    // steps the test of the slot reached is then the one the next compare and
    // read make, and the loop is laid out as ZEND_HASH_FOREACH's.
    Self& operator++() noexcept {
        Bucket* p = Slots::kSettles ? current : position();
        std::ptrdiff_t const stride = Direction * static_cast<std::ptrdiff_t>(slotStride(table));
        do {
            p = step(p, stride);
        } while (p != limit && Slots::skipped(slotValue(p)));
        current = p;
        return self();
    }
    Self operator++(int) noexcept {
        Self before = self();
        ++*this;
        return before;
    }
    ///@}
    ///@{
    /// To the previous shown slot in the walk's direction; there must be one.
    Self& operator--() noexcept {
        Bucket* first = slotAt(table, Direction > 0 ? 0 : static_cast<std::ptrdiff_t>(table->nNumUsed) - 1);
        current = previousLive<Slots>(table, current, first, Direction);
        return self();
    }
    Self operator--(int) noexcept {
        Self before = self();
        --*this;
        return before;
    }
    ///@}

    ///@{
    /// Two positions are equal when they reach the same shown slot (or both the limit).
    friend bool operator==(Self const& a, Self const& b) noexcept { return a.position() == b.position(); }
    friend bool operator!=(Self const& a, Self const& b) noexcept { return !(a == b); }
    ///@}

private:
    friend Self;  // the one type that makes these positions
    SlotPosition() noexcept = default;
    // Stands on `current` in `table` (not null), with the walk's limit slot.
    SlotPosition(HashTable* table, Bucket* current) noexcept
        : table(table), current(current),
          limit(slotAt(table, Direction > 0 ? static_cast<std::ptrdiff_t>(table->nNumUsed) : -1)) {
        if constexpr (Slots::kSettles) {
            this->current = position();
        }
    }

    Self& self() noexcept { return static_cast<Self&>(*this); }
    // A `Self` on slot number `slot` of `table`, whatever constructors `Self` offers.
    static Self standingOn(HashTable* table, std::ptrdiff_t slot) noexcept {
        Self position;
        static_cast<SlotPosition&>(position) = SlotPosition(table, slotAt(table, slot));
        return position;
    }
};
}  // namespace zhandles::detail

/// Forward position: from slot 0 towards `limit`, one slot past the last used one.
class ZendArray::Iterator : public zhandles::detail::SlotPosition<Iterator, +1, zhandles::detail::UsedSlots> {
public:
    Iterator() noexcept = default;
    /// Stands on `current` in `table` (not null), with slot nNumUsed as the limit.
    Iterator(HashTable* table, Bucket* current) noexcept : SlotPosition(table, current) {}
};

/// Reverse position: from slot nNumUsed-1 towards `limit`, slot -1; its
/// steps go against storage order.
class ZendArray::RIterator : public zhandles::detail::SlotPosition<RIterator, -1, zhandles::detail::UsedSlots> {
public:
    RIterator() noexcept = default;
    /// Stands on `current` in `table` (not null), with slot -1 as the limit.
    RIterator(HashTable* table, Bucket* current) noexcept : SlotPosition(table, current) {}
};

template <class Derived, class Access>
inline auto zhandles::detail::TableReads<Derived, Access>::begin() const noexcept {
    return Access::position(ZendArray::Iterator::startOf(table()));
}
template <class Derived, class Access>
inline auto zhandles::detail::TableReads<Derived, Access>::end() const noexcept {
    return Access::position(ZendArray::Iterator::endOf(table()));
}
template <class Derived, class Access>
inline auto zhandles::detail::TableReads<Derived, Access>::rbegin() const noexcept {
    return Access::position(ZendArray::RIterator::startOf(table()));
}
template <class Derived, class Access>
inline auto zhandles::detail::TableReads<Derived, Access>::rend() const noexcept {
    return Access::position(ZendArray::RIterator::endOf(table()));
}

namespace zhandles::detail {
/// Visits `entry` and says whether the walk goes on: what a visitor that
/// returns bool answers (false stops), else always (the test folds away).
template <class Visit>
[[gnu::always_inline]] inline bool visitGoesOn(Visit& visit, ZendArray::Entry entry) {
    if constexpr (std::is_same_v<decltype(visit(entry)), bool>) {
        return visit(entry);
    } else {
        visit(entry);
        return true;
    }
}

/// The walk behind forEach and forEachReverse, laid out as ZEND_HASH_FOREACH
/// lays it out: the packed test once, then one bound test and one test of
/// the slot (Slots::skipped) per slot. `Direction` is +1 (storage order) or
/// -1. A visitor that returns false ends it.
template <int Direction, class Slots, class Visit>
inline void walk(HashTable* t, Visit& visit) {
    uint32_t const used = t->nNumUsed;
    if (HT_IS_PACKED(t)) {
        zval* const first = t->arPacked;
        if (Direction > 0) {
            zval* z = first;
            for (uint32_t i = 0; i != used; ++i, ++z) {
                if (EXPECTED(!Slots::skipped(z)) && !visitGoesOn(visit, ZendArray::Entry{Slots::read(z), nullptr, i})) {
                    return;
                }
            }
        } else {
            for (zval* z = first + used; z != first;) {
                --z;
                if (EXPECTED(!Slots::skipped(z)) &&
                    !visitGoesOn(visit,
                                 ZendArray::Entry{Slots::read(z), nullptr, static_cast<zend_ulong>(z - first)})) {
                    return;
                }
            }
        }
    } else {
        Bucket* const first = t->arData;
        if (Direction > 0) {
            for (Bucket *b = first, *end = first + used; b != end; ++b) {
                if (EXPECTED(!Slots::skipped(&b->val)) &&
                    !visitGoesOn(visit, ZendArray::Entry{Slots::read(&b->val), b->key, b->h})) {
                    return;
                }
            }
        } else {
            for (Bucket* b = first + used; b != first;) {
                --b;
                if (EXPECTED(!Slots::skipped(&b->val)) &&
                    !visitGoesOn(visit, ZendArray::Entry{Slots::read(&b->val), b->key, b->h})) {
                    return;
                }
            }
        }
    }
}
}  // namespace zhandles::detail

// Flattened: the visitor and what it calls inline are laid into the loop, as
// the body of a ZEND_HASH_FOREACH is, whatever size the compiler would stop at.
template <class Derived, class Access>
template <class Visit>
[[gnu::flatten]] inline void zhandles::detail::TableReads<Derived, Access>::forEach(Visit&& visit) const {
    if (zend_array* t = table()) {
        auto&& visitor = Access::visitor(visit);
        walk<+1, UsedSlots>(t, visitor);
    }
}
template <class Derived, class Access>
template <class Visit>
[[gnu::flatten]] inline void zhandles::detail::TableReads<Derived, Access>::forEachReverse(Visit&& visit) const {
    if (zend_array* t = table()) {
        auto&& visitor = Access::visitor(visit);
        walk<-1, UsedSlots>(t, visitor);
    }
}

template <class Derived>
template <class Test>
inline bool zhandles::detail::TableEdits<Derived>::removeIf(Test&& test) {
    if (refusesRemoval(Refused::RemoveIf)) {
        return false;
    }
    // A table's flags (immutable, persistent, the thread's own) stay as they
    // are while it lives: only the count can change during the walk. A
    // removed value's destructor runs PHP code, which may write the table in
    // place (its count is 1) and move its slots (a growth, a conversion to a
    // hash): the walk then stops, since its positions are gone. While the
    // slots stay where they were, the table keeps its layout (packed or not);
    // a packed table's slots are not rearranged where they are but with what
    // they held cleared (a growth reallocates, array_shift clears what it
    // moves), a hash table's may be (below).
    zend_array* const t = table();
    Bucket* const data = t->arData;
    uint32_t const used = t->nNumUsed;
    if (HT_IS_PACKED(t)) {
        zval* z = t->arPacked;
        for (uint32_t i = 0; i != used; ++i, ++z) {
            if (Z_TYPE_P(z) == IS_UNDEF || !test(static_cast<TableEntry const&>(TableEntry{z, nullptr, i}))) {
                continue;
            }
            if (UNEXPECTED(GC_REFCOUNT(t) != 1)) {
                return false;  // shared by the test: nothing more is removed
            }
            zend_hash_packed_del_val(t, z);
            if (UNEXPECTED(t->arData != data)) {
                return false;
            }
        }
    } else {
        for (Bucket *b = data, *end = data + used; b != end; ++b) {
            if (Z_TYPE(b->val) == IS_UNDEF ||
                !test(static_cast<TableEntry const&>(TableEntry{&b->val, b->key, b->h}))) {
                continue;
            }
            if (UNEXPECTED(GC_REFCOUNT(t) != 1)) {
                return false;
            }
            uint32_t const last = t->nNumUsed;
            zend_hash_del_bucket(t, b);
            // A hash table is also compacted where it is (a growth that finds
            // holes rehashes instead), which leaves stale copies past its new
            // end: the walk stops when the end comes before where it was, but
            // where this removal took the last element (the rest are holes).
            if (UNEXPECTED(t->arData != data || t->nNumUsed < last)) {
                return t->arData == data && static_cast<uint32_t>(b - data) == last - 1;
            }
        }
    }
    return true;
}

// Indirect slots --------------------------------------------------------------

/// Forward position of the indirect walk. Property tables (zend_std_get_properties,
/// Z_OBJPROP) and the symbol table hold declared properties and compiled
/// variables as IS_INDIRECT slots that point at the real zval, and an unset
/// declared property is an indirect slot to IS_UNDEF. This walk reads the slot
/// an indirect one points at (Entry::val is that zval, borrowed) and skips the
/// ones that lead to IS_UNDEF, as ZEND_HASH_FOREACH_*_IND does; holes are
/// skipped as by the plain iterators, and other slots come as stored. A
/// position moves onto a slot the walk shows when it is made, and each step
/// starts from there.
class ZendArray::IndirectIterator
    : public zhandles::detail::SlotPosition<IndirectIterator, +1, zhandles::detail::IndirectSlots> {
public:
    IndirectIterator() noexcept = default;
    /// Stands on the first slot from slot number `slot` on that the walk
    /// shows, or on nNumUsed; `table` is not null.
    IndirectIterator(HashTable* table, uint32_t slot) noexcept
        : SlotPosition(table, zhandles::detail::slotAt(table, slot)) {}
};

/// The walk as a range for a range-for loop: for (ZendArray::Entry e : table.indirect()).
class ZendArray::IndirectRange {
public:
    /// Borrows `table`; null gives an empty walk.
    explicit IndirectRange(HashTable* table) noexcept : table_(table) {}
    /// The first slot the walk shows.
    IndirectIterator begin() const noexcept { return IndirectIterator::startOf(table_); }
    /// Slot nNumUsed, where the walk ends.
    IndirectIterator end() const noexcept { return IndirectIterator::endOf(table_); }

private:
    HashTable* table_;
};

inline auto zhandles::detail::OwnerReads::indirect(HashTable* table) noexcept {
    return ZendArray::IndirectRange(table);
}
template <class Derived, class Access>
inline auto zhandles::detail::TableReads<Derived, Access>::indirect() const noexcept {
    return Access::indirect(table());
}

/// The in-place writer of the trio above: a writer on a table that a slot
/// holds (a variable, an element), which borrows the slot's reference, so
/// the table stays held once and its edits land there. Made by separateIn()
/// and nested(); it offers the reads and edits of ZendArray (the same core,
/// zhandles::detail::TableEdits), and share() for an owner (after which the
/// count is 2 and edits through either are refused). Valid while the slot
/// keeps the table, as an iterator is. One pointer.
class ZendArray::InPlace : public zhandles::detail::TableEdits<InPlace> {
public:
    /// A null writer.
    InPlace() noexcept = default;
    /// Borrows the same table as `other`.
    InPlace(InPlace const& other) noexcept = default;
    /// Takes over what `other` borrows; `other` becomes null.
    InPlace(InPlace&& other) noexcept : table_(other.table_) { other.table_ = nullptr; }
    /// Borrows the same table as `other`; nothing is released.
    InPlace& operator=(InPlace const& other) noexcept = default;
    /// Takes over what `other` borrows; nothing is released.
    InPlace& operator=(InPlace&& other) noexcept {
        zend_array* table = other.table_;
        other.table_ = nullptr;
        table_ = table;
        return *this;
    }
    /// Gives nothing back: the slot keeps its reference.
    ~InPlace() = default;

    /// Borrows: the reference stays with the slot.
    zend_array* get() const noexcept { return table_; }
    /// Whether it writes a table.
    explicit operator bool() const noexcept { return table_ != nullptr; }
    /// Whether it writes none.
    bool isNull() const noexcept { return table_ == nullptr; }
    /// The stored 32-bit count; 0 when null.
    unsigned int refCount() const noexcept { return table_ ? GC_REFCOUNT(table_) : 0; }
    /// Shares: an owning handle on the table (one reference more).
    ZendArray share() const { return ZendArray(table_); }
    /// Borrows the table as a BorrowedArray (no count change), as ZendArray::borrow.
    BorrowedArray borrow() const& noexcept;
    BorrowedArray borrow() const&& = delete;  ///< a temporary writer's table may go with the slot
    /// ZendArray::dump of the table; returns the stream.
    std::ostream& dump(std::ostream& os, int level) const {
        return (*zhandles::detail::Lent<ZendArray>(table_)).dump(os, level);
    }

private:
    friend class ZendArray;
    friend class zhandles::detail::TableEdits<ZendArray>;
    friend class zhandles::detail::TableEdits<InPlace>;
    friend class zhandles::detail::TableSlot;
    /// Borrows `table` (no count change).
    explicit InPlace(zend_array* table) noexcept : table_(table) {}

    zend_array* table_ = nullptr;
};

/// A new list filled in place, as the engine's ZEND_HASH_FILL_PACKED loop
/// fills one: add() writes the next slot of the packed table and counts it
/// in the filler (no lookup, no engine call), and the filler's end sets the
/// table's counts (ZEND_HASH_FILL_FINISH: nNumUsed, nNumOfElements and
/// nNextFreeElement the number added). Made on a ZendArray that holds a
/// request table once with nothing in it (a new ZendArray(n), or one made
/// packed by the caller): an uninitialised table is made packed with room
/// for its size hint (zend_hash_real_init_packed). Any other table (a
/// shared, immutable or persistent one, one with elements or with a hash)
/// gives a null filler, whose adds are refused (false, reported as
/// ZHANDLES_REPORT_REFUSALS says).
///
/// The table stays the handle's (the filler borrows it and owns nothing);
/// until the filler ends, its counts are the filler's, so the table is read
/// and edited through nothing else meanwhile (the handle included), and
/// the handle outlives the filler. Call no PHP code while it fills, as the
/// engine's own fills do not: a fatal error there ends the request with the
/// added elements uncounted (the request's end frees their memory). add() takes its value as the edits do
/// (a borrowed value gets one reference more, as ZVAL_COPY; a ZVal let go
/// of is moved in) with their checks: a counted request value and a value
/// without memory of its own go straight into the slot; anything else,
/// and an add past the room, take the edits' own add() out of line (the
/// table grown as ZEND_HASH_FILL_GROW grows it, start-up data stored as
/// its request copy, a refused value released).
///
///     ZendArray list(n);
///     {
///         ZendArray::ListFill fill(list);
///         for (size_t i = 0; i < n; ++i) { (void)fill.add(BorrowedValue(value)); }
///     }  // the counts set: list holds n elements, 0 to n - 1
class ZendArray::ListFill {
public:
    /// Starts filling `list`'s table (see the class).
    explicit ListFill(ZendArray& list);
    ListFill(ListFill const&) = delete;
    ListFill& operator=(ListFill const&) = delete;
    /// Sets the table's counts (ZEND_HASH_FILL_FINISH).
    ~ListFill() {
        if (table_ != nullptr) {
            finish();
        }
    }
    /// Appends `value` under the next integer key (ZEND_HASH_FILL_ADD).
    template <class Value, zhandles::detail::ValueArg<Value> = 0>
    [[nodiscard, gnu::always_inline]] bool add(Value&& value);
    /// Appends `count` copies of the borrowed `value` (array_fill's and
    /// array_pad's fill): the value's count raised by `count` at once
    /// (GC_ADDREF_EX), then plain copies; false when one was refused (add()'s
    /// path then, copy by copy).
    [[nodiscard]] bool addCopies(BorrowedValue value, uint32_t count);
    /// Whether it fills a table.
    explicit operator bool() const noexcept { return table_ != nullptr; }
    /// The number of elements added so far.
    uint32_t size() const noexcept { return table_ ? static_cast<uint32_t>(next_ - table_->arPacked) : 0; }

private:
    void finish() noexcept {
        uint32_t const used = size();
        table_->nNumUsed = used;
        table_->nNumOfElements = used;
        table_->nNextFreeElement = static_cast<zend_long>(used);
        table_->nInternalPointer = 0;
    }
    /// The add that takes the edits' path: the counts set, the edits' add,
    /// the filler's place read back.
    template <class Value>
    [[gnu::noinline]] bool addRare(Value&& value);

    ZendArray* owner_;
    zend_array* table_ = nullptr;
    zval* next_ = nullptr;  // the slot the next add writes
    zval* end_ = nullptr;  // past the table's last slot
};

// The keyed reads: one lookup per key form. -----------------------------------

namespace zhandles::detail {
/// What the engine's finds give: null, or a slot that holds a value (they
/// never give a hole: a removal takes the slot out of the hash chain, and
/// a packed table's find tests it), said to the compiler, so that a test
/// for a missing element after the lookup is the null test alone.
[[gnu::always_inline]] inline zval* foundSlot(zval* slot) noexcept {
    if (slot != nullptr) {
        ZEND_ASSUME(Z_TYPE_P(slot) != IS_UNDEF);
    }
    return slot;
}
/// The slot under an integer key, or null (a null table finds nothing).
inline zval* slotOf(zend_array* table, size_t index) noexcept {
    return table ? foundSlot(zend_hash_index_find(table, index)) : nullptr;
}
/// The slot under a text key, or null; the empty text and null data find nothing.
inline zval* slotOf(zend_array* table, std::string_view key) noexcept {
    return table && !key.empty() ? foundSlot(zend_hash_str_find(table, key.data(), key.size())) : nullptr;
}
/// The slot under an engine string, or null; a null string finds nothing.
inline zval* slotOf(zend_array* table, zend_string* key) noexcept {
    if (table == nullptr) {
        return nullptr;
    }
    if (key == nullptr) {
        return nullptr;
    }
    return foundSlot(zend_hash_find(table, key));
}
/// The slot of a PHP-key lookup (zend_symtable_find's rule), or null.
inline zval* slotOf(zend_array* table, PhpKey const& key) noexcept {
    // Two expected-false tests, not one: the compiler would otherwise
    // compute both as flags and combine them on every lookup.
    if (UNEXPECTED(table == nullptr) || UNEXPECTED(!key.isValid())) {
        return nullptr;
    }
    zend_ulong index;  // set when the key is an integer key
    if (key.readIndex(index)) {
        return foundSlot(zend_hash_index_find(table, index));
    }
    if (key.string() != nullptr) {
        return foundSlot(zend_hash_find(table, key.string()));
    }
    return foundSlot(zend_hash_str_find(table, key.text().data(), key.text().size()));
}
/// The slot under a table's own key, or null: the key's own family, no numeric test.
inline zval* slotOf(zend_array* table, TableKey key) noexcept {
    if (UNEXPECTED(table == nullptr)) {
        return nullptr;
    }
    return foundSlot(key.key != nullptr ? zend_hash_find(table, key.key) : zend_hash_index_find(table, key.index));
}
}  // namespace zhandles::detail

template <class Derived, class Access>
template <class Key, zhandles::detail::KeyArg<Key>>
inline auto zhandles::detail::TableReads<Derived, Access>::at(Key const& key) const {
    return Access::element(slotOf(table(), KeyTraits<Key>::read(key)));
}
template <class Derived, class Access>
template <class Key, zhandles::detail::KeyArg<Key>>
inline bool zhandles::detail::TableReads<Derived, Access>::contains(Key const& key) const noexcept {
    return slotOf(table(), KeyTraits<Key>::read(key)) != nullptr;
}
