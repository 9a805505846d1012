/// \file
/// One engine value (zval) held by value, with the reference it carries.
#pragma once

#include <cstdlib>
#include <cstring>
#include <iosfwd>
#include <string_view>
#include <type_traits>
#include <utility>

#include <zend.h>
#include <zend_API.h>
#include <zend_variables.h>

#include "BorrowedString.h"
#include "ValueQueries.h"
#include "ZendArray.h"
#include "ZendString.h"

class BorrowedValue;
class ZendObject;

/// A ZVal is exactly one zval (16 bytes) and owns the reference that a
/// counted value carries: a value is counted when its type flags byte
/// (type info & 0xff00) is non-zero. Interned strings and immutable tables are
/// held uncounted (type info 6 and 7) and no ZVal ever changes their counts.
/// So is start-up data read during a request (a persistent string or table
/// without GC_PERSISTENT_LOCAL, see zhandles::detail::counts): a ZVal made
/// from it then holds it as an interned string is held (type info 6 or 7),
/// its copies and drops never count it, tables refuse it as a value, and
/// detach() hands it over as a request copy.
///
/// The verbs ("adopts", "shares", "hands over") are those of
/// docs/ownership.md, which maps each to the engine's. Copies, moves, take()
/// and detach() transfer the value word and the type info only (the
/// ZVAL_COPY_VALUE rule): the extra word (u2) of the destination is kept.
///
/// Null inputs: a null zend_string*/zend_array* and a null ZendString or
/// ZendArray handle give an IS_NULL value, so no ZVal ever holds a string or
/// array type with a null pointer. An immutable table gives an uncounted array
/// value (type info 7), which is how the engine itself stores such tables.
///
/// Release is the engine's zval_ptr_dtor(), inline, with two differences for
/// persistent memory (GC_PERSISTENT), where the engine would use the request
/// allocator: a counted string whose last reference goes is freed with
/// free(), and a table as zhandles::detail::destroyTable frees it.
///
/// The typed access never converts: asLong() on a double, asString() on a
/// reference to a string and so on throw std::runtime_error with a fixed message.
/// The null, false, true and undefined values leave the value word unwritten,
/// as the engine's ZVAL_NULL() and friends do; copying such a value copies
/// that word too, which GCC would otherwise report at every inlined move.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wuninitialized"
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

class ZVal : public zhandles::detail::ValueQueries<ZVal> {
public:
    /// IS_UNDEF: holds nothing.
    ZVal() noexcept { Z_TYPE_INFO(value_) = IS_UNDEF; }
    /// IS_LONG with the value `v`.
    ZVal(long long v) noexcept { ZVAL_LONG(&value_, static_cast<zend_long>(v)); }
    /// IS_LONG from any other integer type (bool excluded), as a long long.
    template <class Int,
              std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool> && !std::is_same_v<Int, long long>,
                               int> = 0>
    ZVal(Int v) noexcept : ZVal(static_cast<long long>(v)) {}
    /// IS_TRUE or IS_FALSE (only for a real bool, never for a pointer).
    template <class Bool, std::enable_if_t<std::is_same_v<Bool, bool>, int> = 0>
    ZVal(Bool b) noexcept {
        Z_TYPE_INFO(value_) = b ? IS_TRUE : IS_FALSE;
    }
    /// IS_DOUBLE with the value `v`.
    ZVal(double v) noexcept { ZVAL_DOUBLE(&value_, v); }
    /// Adopts the caller's reference on `s` (type info 6 if interned, else 0x106).
    explicit ZVal(zend_string* s) noexcept { setString(s); }
    /// Adopts the caller's reference on `a` (0x307; 7 for an immutable table).
    explicit ZVal(zend_array* a) noexcept { setArray(a); }
    ///@{
    /// Adopts the handle's reference: move a handle in to hand it over, pass a
    /// copy to keep your own.
    ZVal(ZendString s) noexcept { setString(s.detach()); }
    ZVal(ZendArray a) noexcept { setArray(a.detach()); }
    ZVal(ZendObject o) noexcept;  // NOLINT(google-explicit-constructor): in ZendObject.h
    ///@}
    /// Adopts the caller's reference on `o` (IS_OBJECT_EX); null gives IS_NULL.
    explicit ZVal(zend_object* o) noexcept {
        if (o == nullptr) {
            Z_TYPE_INFO(value_) = IS_NULL;
        } else {
            ZVAL_OBJ(&value_, o);
        }
    }
    ///@{
    /// A table's key as a value, as foreach gives it: the string key shared
    /// (ZVAL_STR_COPY), or the integer key as an int.
    explicit ZVal(ZendArray::TableKey key) noexcept {
        if (key.key != nullptr) {
            ZVAL_STR_COPY(&value_, key.key);
        } else {
            ZVAL_LONG(&value_, static_cast<zend_long>(key.index));
        }
    }
    /// Shares an engine value (ZVAL_COPY).
    ZVal(zval const& z) noexcept { copyFrom(z); }
    ZVal(ZVal const& other) noexcept { copyOwn(other.value_); }
    ///@}
    /// Takes the source's value; the source becomes IS_UNDEF.
    ZVal(ZVal&& other) noexcept {
        ZVAL_COPY_VALUE(&value_, &other.value_);
        Z_TYPE_INFO(other.value_) = IS_UNDEF;
    }

    ~ZVal() { release(); }

    ///@{
    /// Both assignments take the new value before the held one goes (its
    /// release may free what `other` lives in or holds); self-assignment and
    /// copying the counted object already held change nothing.
    ZVal& operator=(ZVal&& other) noexcept {
        if (this == &other) {
            return *this;
        }
        if (!Z_REFCOUNTED(value_)) {
            ZVAL_COPY_VALUE(&value_, &other.value_);
            Z_TYPE_INFO(other.value_) = IS_UNDEF;
        } else {
            zend_refcounted* old = Z_COUNTED(value_);
            ZVAL_COPY_VALUE(&value_, &other.value_);
            Z_TYPE_INFO(other.value_) = IS_UNDEF;
            drop(old);
        }
        return *this;
    }
    ZVal& operator=(ZVal const& other) noexcept {
        if (this != &other &&
            !(Z_REFCOUNTED(other.value_) && Z_REFCOUNTED(value_) && Z_COUNTED(other.value_) == Z_COUNTED(value_))) {
            zend_refcounted* old = Z_REFCOUNTED(value_) ? Z_COUNTED(value_) : nullptr;
            copyOwn(other.value_);
            if (old != nullptr) {
                drop(old);
            }
        }
        return *this;
    }
    ///@}

    ///@{
    /// PHP's null, false and true, and either of the two for `b`.
    static ZVal makeNull() noexcept {
        ZVal v;
        Z_TYPE_INFO(v.value_) = IS_NULL;
        return v;
    }
    static ZVal makeFalse() noexcept {
        ZVal v;
        Z_TYPE_INFO(v.value_) = IS_FALSE;
        return v;
    }
    static ZVal makeTrue() noexcept {
        ZVal v;
        Z_TYPE_INFO(v.value_) = IS_TRUE;
        return v;
    }
    static ZVal makeBool(bool b) noexcept {
        ZVal v;
        Z_TYPE_INFO(v.value_) = IS_FALSE + (b ? 1 : 0);
        return v;
    }
    ///@}
    static ZVal makeLong(long long v) noexcept { return ZVal(v); }  ///< IS_LONG
    static ZVal makeDouble(double v) noexcept { return ZVal(v); }  ///< IS_DOUBLE
    static ZVal makeString(zend_string* s) noexcept { return ZVal(s); }        ///< adopts
    static ZVal makeString(ZendString s) noexcept { return ZVal(std::move(s)); }  ///< adopts the handle's reference
    static ZVal makeArray(zend_array* a) noexcept { return ZVal(a); }          ///< adopts
    static ZVal makeArray(ZendArray a) noexcept { return ZVal(std::move(a)); }    ///< adopts the handle's reference
    /// Takes over `src`'s value and reference; `src` becomes IS_UNDEF (its
    /// value word and extra word stay).
    static ZVal take(zval& src) noexcept {
        ZVal v;
        ZVAL_COPY_VALUE(&v.value_, &src);
        Z_TYPE_INFO(src) = IS_UNDEF;
        v.holdStartUpDataUncounted();
        return v;
    }

    /// Drops the reference of a counted value (destroying the object at zero,
    /// else offering it to the cycle collector) and leaves IS_UNDEF.
    /// Releasing twice is harmless.
    void release() noexcept {
        if (Z_REFCOUNTED(value_)) {
            drop(Z_COUNTED(value_));
        }
        Z_TYPE_INFO(value_) = IS_UNDEF;
    }
    /// Hands over: writes the value word and type info into `out` (whatever
    /// `out` held is overwritten, not released; its extra word is kept) and
    /// leaves this ZVal IS_UNDEF. Start-up data held without a reference
    /// during a request (a persistent string or table) is handed over as a
    /// request copy (see zhandles::detail::requestCopy), as the engine's
    /// ZVAL_COPY_OR_DUP gives persistent data to request code.
    void detach(zval& out) noexcept {
        if (UNEXPECTED(heldUncounted())) {
            zhandles::detail::requestCopy(out, value_);
        } else {
            ZVAL_COPY_VALUE(&out, &value_);
        }
        Z_TYPE_INFO(value_) = IS_UNDEF;
    }

    /// A new reference (IS_REFERENCE, count 1) holding `value`, as
    /// ZVAL_NEW_REF makes one: the value's reference moves into it (a sink;
    /// an undefined value becomes null, as a script's `$r = &$undefined` does).
    static ZVal newRef(ZVal value) noexcept {
        value.makeRef();
        return value;
    }
    /// Turns the held value into a reference that holds it, in place, as
    /// ZVAL_MAKE_REF does (a reference stays as it is; an undefined value
    /// becomes a reference to null). Copies then share the reference, not the
    /// value inside it, which is how PHP builds self-holding structures: for
    /// `$a['self'] = &$a`,
    ///
    ///     ZVal a(ZendArray(8));
    ///     a.makeRef();                                      // $a is a reference now
    ///     (void)ZendArray::separateIn(a).add("self", a);    // the table, at count 1, holds the reference
    ///
    /// A reference is request memory that the engine destroys with its own
    /// destructors: a persistent string or table (start-up data, or one this
    /// thread made) goes into it as a request copy, as ZVAL_COPY_OR_DUP would
    /// give it to request code, and the ZVal's own reference on it is released.
    void makeRef() noexcept {
        if (Z_TYPE(value_) == IS_UNDEF) {
            Z_TYPE_INFO(value_) = IS_NULL;
        }
        if (!Z_ISREF(value_)) {
            if (UNEXPECTED(holdsPersistent())) {
                zval copy;
                zhandles::detail::requestCopy(copy, value_);
                release();
                ZVAL_COPY_VALUE(&value_, &copy);
            }
            ZVAL_NEW_REF(&value_, &value_);
        }
    }
    ///@{
    /// Borrows the held zval; it may be changed in place, and the ZVal owns
    /// whatever it holds afterwards.
    zval* get() noexcept { return &value_; }
    zval const* get() const noexcept { return &value_; }
    ///@}

    /// A handle that shares the string (adds a reference unless interned).
    /// Inline, with the refusal out of line: a test and an increment.
    ZendString asString() const {
        if (!isString()) {
            zhandles::detail::throwNotA("Not a string");
        }
        return BorrowedString(Z_STR(value_)).share();
    }
    /// A handle that shares the table (adds a reference unless immutable).
    ZendArray asArray() const {
        if (!isArray()) {
            zhandles::detail::throwNotA("Not an array");
        }
        return ZendArray(Z_ARR(value_));
    }

    /// A handle that shares the object (GC_ADDREF); "Not an object" for any
    /// other type (ZendObject.h, which the umbrella header includes).
    ZendObject asObject() const;

    /// The var_dump-style text dump of the value at the given depth (two
    /// spaces a level); strings and arrays go to their handles' dumps.
    /// Where the text differs from the engine's var_dump:
    /// - doubles are "double(...)" in the "{:g}" format (six significant
    ///   digits, "inf", "nan"), not "float(...)" in the shortest exact form;
    /// - nothing follows the last piece: no final newline;
    /// - a reference is the word REFERENCE and is not followed, so there is no
    ///   "&" and a cycle through a reference shows REFERENCE, not *RECURSION*;
    /// - objects are the word OBJECT and resources RESOURCE, contents unwritten;
    /// - integer keys are unsigned: [-1] is written [18446744073709551615];
    /// - string values and string keys stop at their first NUL byte (the
    ///   length written is still the whole string's).
    /// A negative level is taken as 0, in all three dumps.
    /// Each scalar is one formatted piece: "{:{}}" with an empty text and the
    /// width 2 * level, then the word ("{:{}}int({})", "{:{}}double({:g})", ...).
    ZHANDLES_API std::ostream& dump(std::ostream& os, int level) const;

    // Text, and the pointers that are no value ------------------------------

    ///@{
    /// A new request-memory string value with the text (ZendString's rules: a
    /// char const* up to its first NUL, a view or a std::string with every
    /// byte); a null char const* or a view with null data gives IS_NULL. The
    /// value adopts the new string's one reference; the text is copied, not
    /// borrowed. So table.add("k", "v") stores the string "v".
    ZVal(char const* text) : ZVal(ZendString(text)) {}
    [[gnu::always_inline]] ZVal(std::string_view text) : ZVal(ZendString(text)) {}
    /// Any other class that converts to a std::string_view (std::string):
    /// a template, so that this header needs no \<string\>.
    template <class Text, std::enable_if_t<std::is_class_v<Text> && !std::is_same_v<Text, std::string_view> &&
                                               std::is_convertible_v<Text const&, std::string_view>,
                                           int> = 0>
    ZVal(Text const& text) : ZVal(ZendString(std::string_view(text))) {}
    ///@}
    /// No other pointer is a value: without these, nullptr and pointers would
    /// find their way to a boolean or an integer through some conversion. A
    /// null string or table is ZVal(static_cast<zend_string*>(nullptr)) (IS_NULL),
    /// PHP's null is makeNull().
    ZVal(std::nullptr_t) = delete;
    template <class T, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char>, int> = 0>
    ZVal(T*) = delete;

    // References, objects, resources -----------------------------------------

    /// Shares what a script reads from this value: the value a reference
    /// stands for (ZVAL_DEREF, then ZVAL_COPY), or the value itself.
    ZVal deref() const noexcept {
        zval const* z = &value_;
        ZVAL_DEREF(z);
        return ZVal(*z);
    }

    /// Assigns `value` to the variable `target` is, as PHP's assignment does
    /// (the engine's ZEND_TRY_ASSIGN_VALUE_EX): through a reference (a by-
    /// reference argument, an element or property bound by &) when `target` is
    /// one, else into `target` itself; the old value is released after the new
    /// one is in place. A reference bound to a typed property is assigned by
    /// zend_try_assign_typed_ref_ex(): the value is coerced as the property's
    /// type and `strict` say, or a TypeError is raised as a PHP exception and
    /// nothing is stored. Sinks `value` (a reference in it is read through, so
    /// no reference is ever put into a reference). Returns false when nothing
    /// was stored: the TypeError, or a value that refuses as ZendArray's edits
    /// do (IS_UNDEF, a counted persistent string).
    [[nodiscard]] static bool tryAssign(zval& target, ZVal value, bool strict) {
        if (value.isReference()) {
            value = value.deref();
        }
        if (value.isUndef() || (value.isString() && (GC_FLAGS(Z_STR(value.value_)) &
                                                     (IS_STR_INTERNED | IS_STR_PERSISTENT)) == IS_STR_PERSISTENT)) {
            return false;
        }
        zval* variable = &target;
        if (Z_ISREF_P(variable)) {
            zend_reference* ref = Z_REF_P(variable);
            if (ZEND_REF_HAS_TYPE_SOURCES(ref)) {
                zval assigned;
                value.detach(assigned);  // the engine consumes it, stored or not
                return zend_try_assign_typed_ref_ex(ref, &assigned, strict) == SUCCESS;
            }
            variable = &ref->val;
        }
        ZVal old = take(*variable);
        value.detach(*variable);
        return true;  // `old` goes here, once the variable holds the new value
    }
    /// The same in the strict_types mode of the PHP code that called the
    /// running native function (as the engine does for its by-reference
    /// arguments); outside any call, the coercive mode.
    [[nodiscard]] static bool tryAssign(zval& target, ZVal value) {
        bool strict = EG(current_execute_data) != nullptr && ZEND_ARG_USES_STRICT_TYPES();
        return tryAssign(target, std::move(value), strict);
    }

    // Borrowing ---------------------------------------------------------------

    /// Borrows the held value as a BorrowedValue (no count change); valid
    /// while this ZVal holds it. Not on a temporary, whose value may go with it.
    BorrowedValue borrow() const& noexcept;
    BorrowedValue borrow() const&& = delete;  ///< a temporary's value may go with it

private:
    // A value copied from engine data: start-up data read during a request
    // is held as an interned string is (no count, type flags cleared).
    void copyFrom(zval const& z) noexcept {
        ZVAL_COPY_VALUE(&value_, &z);
        if (Z_REFCOUNTED(value_)) {
            zend_refcounted* counted = Z_COUNTED(value_);
            if (EXPECTED(!(GC_TYPE_INFO(counted) & GC_PERSISTENT))) {
                GC_ADDREF(counted);
            } else {
                Z_TYPE_INFO(value_) = zhandles::detail::sharePersistentValue(counted, Z_TYPE_INFO(value_));
            }
        }
    }
    // A value copied from another ZVal, which never holds uncounted data
    // with its type flags set: ZVAL_COPY.
    void copyOwn(zval const& z) noexcept {
        ZVAL_COPY_VALUE(&value_, &z);
        if (Z_REFCOUNTED(value_)) {
            GC_ADDREF(Z_COUNTED(value_));
        }
    }
    // After adopting a raw value: start-up data during a request is held
    // uncounted; the reference it came with stays with its module-lifetime owner.
    void holdStartUpDataUncounted() noexcept {
        if (Z_REFCOUNTED(value_) && UNEXPECTED(GC_TYPE_INFO(Z_COUNTED(value_)) & GC_PERSISTENT) &&
            !zhandles::detail::countsPersistent(Z_COUNTED(value_))) {
            Z_TYPE_FLAGS(value_) = 0;
        }
    }
    // Whether the value is a persistent string that is not interned or a
    // persistent table that is not immutable, counted or not.
    bool holdsPersistent() const noexcept {
        if (Z_TYPE(value_) == IS_STRING) {
            return (GC_FLAGS(Z_STR(value_)) & (IS_STR_INTERNED | IS_STR_PERSISTENT)) == IS_STR_PERSISTENT;
        }
        return Z_TYPE(value_) == IS_ARRAY &&
               (GC_FLAGS(Z_ARR(value_)) & (GC_IMMUTABLE | GC_PERSISTENT)) == GC_PERSISTENT;
    }
    // Whether the value is a string or table held without a reference that is
    // neither interned nor immutable: start-up data read during a request.
    bool heldUncounted() const noexcept {
        if (Z_REFCOUNTED(value_)) {
            return false;
        }
        // Not counted: the type info is the bare type (tested whole, as it was written).
        if (Z_TYPE_INFO(value_) == IS_STRING) {
            return !ZSTR_IS_INTERNED(Z_STR(value_));
        }
        return Z_TYPE_INFO(value_) == IS_ARRAY && !(GC_FLAGS(Z_ARR(value_)) & GC_IMMUTABLE);
    }
    // A request object is stored counted on the inline path, with its type
    // info a constant; for everything else the type info is asked out of it.
    void setString(zend_string* s) noexcept {
        if (s == nullptr) {
            Z_TYPE_INFO(value_) = IS_NULL;
        } else if (EXPECTED(zhandles::detail::plainlyCounted(s))) {
            ZVAL_STR(&value_, s);
        } else {
            Z_STR(value_) = s;
            Z_TYPE_INFO(value_) = flaggedTypeInfo(reinterpret_cast<zend_refcounted*>(s), IS_STRING_EX);
        }
    }
    void setArray(zend_array* a) noexcept {
        if (a == nullptr) {
            Z_TYPE_INFO(value_) = IS_NULL;
        } else if (EXPECTED(zhandles::detail::plainlyCounted(a))) {
            ZVAL_ARR(&value_, a);
        } else {
            Z_ARR(value_) = a;
            Z_TYPE_INFO(value_) = flaggedTypeInfo(reinterpret_cast<zend_refcounted*>(a), IS_ARRAY_EX);
        }
    }
    // The type info of a string or table flagged immutable or persistent:
    // `counted` (IS_STRING_EX, IS_ARRAY_EX) when counts() says so, else the
    // bare type, held uncounted as an interned string is (interned,
    // immutable, or start-up data during a request).
    [[gnu::noinline, gnu::cold]] static uint32_t flaggedTypeInfo(zend_refcounted* p, uint32_t counted) noexcept {
        return zhandles::detail::countsFlagged(p) ? counted : counted & Z_TYPE_MASK;
    }
    /// The engine's zval_ptr_dtor on a counted value's object, but for
    /// persistent strings (destroy).
    static void drop(zend_refcounted* counted) noexcept {
        if (GC_DELREF(counted) == 0) {
            destroy(counted);
        } else {
            zhandles::detail::checkPossibleRoot(counted);
        }
    }
    /// The last reference went: persistent strings go back to malloc's heap,
    /// tables to destroyTable (which frees persistent ones as the engine
    /// does), everything else to the engine's destructor for its type.
    static void destroy(zend_refcounted* counted) noexcept {
        if ((GC_TYPE_INFO(counted) & (GC_TYPE_MASK | GC_PERSISTENT)) == (IS_STRING | GC_PERSISTENT)) {
            std::free(counted);
        } else if ((GC_TYPE_INFO(counted) & (GC_TYPE_MASK | GC_PERSISTENT)) == (IS_ARRAY | GC_PERSISTENT)) {
            zhandles::detail::destroyTable(reinterpret_cast<zend_array*>(counted));
        } else {
            rc_dtor_func(counted);
        }
    }

    zval value_;
};

#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif

static_assert(sizeof(ZVal) == sizeof(zval), "a ZVal is one zval");
static_assert(sizeof(ZendArray) == 2 * sizeof(void*), "a handle is two words");
static_assert(sizeof(ZendString) == 2 * sizeof(void*), "a handle is two words");
