/// \file
/// One engine value (zval) held by value, with the reference it carries.
#pragma once

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/compile.h>
#include <fmt/ostream.h>
#include <zend.h>
#include <zend_API.h>
#include <zend_variables.h>

#include "ZendArray.h"
#include "ValueQueries.h"
#include "ZendString.h"

class BorrowedValue;

namespace zhandles::detail {
///@{
/// The parts of a dump's formatted pieces, appended to {fmt}'s memory buffer
/// as the piece's format text formats them: literal text as it stands, a
/// NUL-terminated text (measured when it becomes a view) as "{}" writes it,
/// integers as "{}" does (fmt::format_int), doubles as "{:g}".
/// (The buffer is grown once per part and filled with memcpy: its own append
/// copies byte by byte.)
[[gnu::always_inline]] inline void appendField(fmt::memory_buffer& buffer, std::string_view text) {
    if (text.empty()) {
        return;  // the empty lead is a null view, and memcpy must not be given a null source
    }
    size_t at = buffer.size();
    buffer.resize(at + text.size());
    std::memcpy(buffer.data() + at, text.data(), text.size());
}
template <size_t N>
[[gnu::always_inline]] inline void appendField(fmt::memory_buffer& buffer, char const (&literal)[N]) {
    appendField(buffer, std::string_view(literal, N - 1));
}
inline void appendField(fmt::memory_buffer& buffer, long long n) {
    fmt::format_to(fmt::appender(buffer), FMT_COMPILE("{}"), n);
}
inline void appendField(fmt::memory_buffer& buffer, unsigned long long n) {
    fmt::format_to(fmt::appender(buffer), FMT_COMPILE("{}"), n);
}
inline void appendField(fmt::memory_buffer& buffer, double d) {
    fmt::format_to(fmt::appender(buffer), FMT_COMPILE("{:g}"), d);
}
///@}

/// Sets badbit as a failed write does, without the ios_base::failure that
/// setstate() throws when badbit is in the exception mask: the caller
/// rethrows what the stream buffer threw instead, as ostream::write does.
[[gnu::noinline, gnu::cold]] inline void markBad(std::ostream& os) noexcept {
    try {
        os.setstate(std::ios_base::badbit);
    } catch (std::ios_base::failure const&) {  // NOLINT(bugprone-empty-catch): empty by design
        // setstate()'s own failure: the caller rethrows the stream buffer's exception instead
    }
}

/// Hands one finished piece to the stream, with exactly ostream::write's
/// outcome. A stream in its plain state (nothing failed, nothing tied to
/// flush first, no unitbuf) gets it straight through its buffer's sputn,
/// which is all that write() would do after its sentry; any other goes
/// through write() itself.
inline void writePiece(std::ostream& os, char const* text, size_t n) {
    if (os.rdstate() != std::ios_base::goodbit || os.tie() != nullptr || (os.flags() & std::ios_base::unitbuf)) {
        os.write(text, static_cast<std::streamsize>(n));
        return;
    }
    std::streamsize wrote;
    try {
        wrote = os.rdbuf()->sputn(text, static_cast<std::streamsize>(n));
    } catch (...) {
        markBad(os);
        if (os.exceptions() & std::ios_base::badbit) {
            throw;
        }
        return;
    }
    if (wrote != static_cast<std::streamsize>(n)) {
        os.setstate(std::ios_base::badbit);
    }
}

/// Indentation wider than this goes to the stream in pieces of this size.
inline constexpr size_t kIndentPiece = 65536;

/// Writes `width` spaces in pieces of kIndentPiece, stopping early once the
/// stream has failed: the indentation of a very deep level (up to 2^32 bytes)
/// is never held in memory whole.
[[gnu::noinline, gnu::cold]] inline void writeWideIndent(std::ostream& os, size_t width) {
    struct Spaces {
        char text[kIndentPiece];
        Spaces() noexcept { std::memset(text, ' ', sizeof text); }
    };
    static Spaces const spaces;
    while (width > 0 && os) {
        size_t n = width < kIndentPiece ? width : kIndentPiece;
        writePiece(os, spaces.text, n);
        width -= n;
    }
}

/// Formats one piece of a dump into `buffer`: `lead`, then `width` spaces
/// (what the dump's "{:{}}" field makes of an empty text), then the parts
/// that follow it in the piece's format text. No format text is parsed at run
/// time.
template <class... Parts>
void formatPiece(fmt::memory_buffer& buffer, std::string_view lead, size_t width, Parts const&... parts) {
    appendField(buffer, lead);
    if (width > 0) {
        // Eight spaces per store: the buffer has room for the overshoot.
        size_t at = buffer.size();
        size_t end = at + width;
        buffer.reserve(end + 8);
        for (size_t i = at; i < end; i += 8) {
            std::memcpy(buffer.data() + i, "        ", 8);
        }
        buffer.resize(end);
    }
    (appendField(buffer, parts), ...);
}

/// Writes one formatted piece of a dump (formatPiece) to the stream. As in
/// fmt::print onto a std::ostream, the whole piece is formatted in {fmt}'s
/// memory buffer and handed to the stream in one write; where {fmt}'s print
/// has a console path of its own (Windows), the finished text goes through
/// it. An indentation wider than kIndentPiece goes ahead of the rest, after
/// the lead, in pieces of that size.
template <class... Parts>
void printPiece(std::ostream& os, std::string_view lead, size_t width, Parts const&... parts) {
    if (__builtin_expect(width > kIndentPiece, 0)) {
        if (!lead.empty()) {
            writePiece(os, lead.data(), lead.size());
        }
        writeWideIndent(os, width);
        lead = {};
        width = 0;
    }
    fmt::memory_buffer buffer;
    formatPiece(buffer, lead, width, parts...);
#if defined(_WIN32)
    fmt::print(os, "{}", fmt::string_view(buffer.data(), buffer.size()));
#else
    writePiece(os, buffer.data(), buffer.size());
#endif
}

/// The one piece of a value that is neither a string nor a table (see
/// ZVal::dump), handed to `piece` as the parts that follow its indentation.
/// Shared by ZVal::dump and the table dump, which formats it into its own
/// output.
template <class Piece>
void dumpScalar(zval const& value, Piece&& piece) {
    switch (Z_TYPE(value)) {
    case IS_UNDEF: piece("UNDEF"); break;
    case IS_NULL: piece("NULL"); break;
    case IS_FALSE: piece("bool(false)"); break;
    case IS_TRUE: piece("bool(true)"); break;
    case IS_LONG: piece("int(", static_cast<long long>(Z_LVAL(value)), ")"); break;
    case IS_DOUBLE: piece("double(", Z_DVAL(value), ")"); break;
    case IS_OBJECT: piece("OBJECT"); break;
    case IS_RESOURCE: piece("RESOURCE"); break;
    case IS_REFERENCE: piece("REFERENCE"); break;
    case IS_CONSTANT_AST: piece("CONSTANT_AST"); break;
    case IS_INDIRECT: piece("INDIRECT"); break;
    default: piece("UNKNOWN"); break;
    }
}
}  // namespace zhandles::detail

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
/// Verbs: "adopts" takes over a reference the caller holds, "shares" adds one,
/// "hands over" moves the reference out to the caller. Copies, moves, take()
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
/// free(), and a table as ZendArray::destroy frees it.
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
    ///@}
    ///@{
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
    static ZVal makeLong(long v) noexcept { return ZVal(static_cast<long long>(v)); }           ///< IS_LONG
    static ZVal makeDouble(double v) noexcept { return ZVal(v); }                               ///< IS_DOUBLE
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
        return ZendString(BorrowedString(Z_STR(value_)));
    }
    /// A handle that shares the table (adds a reference unless immutable).
    ZendArray asArray() const {
        if (!isArray()) {
            zhandles::detail::throwNotA("Not an array");
        }
        return ZendArray(Z_ARR(value_));
    }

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
    std::ostream& dump(std::ostream& os, int level) const {
        level = level < 0 ? 0 : level;
        switch (getType()) {
        case IS_STRING: asString().dump(os, level); break;
        case IS_ARRAY: asArray().dump(os, level); break;
        default: {
            size_t width = 2 * static_cast<size_t>(level);  // in size_t: 2 * level overflows int from 2^30 on
            zhandles::detail::dumpScalar(
                value_, [&](auto const&... parts) { zhandles::detail::printPiece(os, {}, width, parts...); });
            break;
        }
        }
        return os;
    }

    // Text, and the pointers that are no value ------------------------------

    ///@{
    /// A new request-memory string value with the text (ZendString's rules: a
    /// char const* up to its first NUL, a view or std::string with every byte);
    /// a null char const* or a view with null data gives IS_NULL. The value
    /// adopts the new string's one reference; the text is copied, not
    /// borrowed. So table.add("k", "v") stores the string "v".
    ZVal(char const* text) : ZVal(ZendString(text)) {}
    [[gnu::always_inline]] ZVal(std::string_view text) : ZVal(ZendString(text)) {}
    ZVal(std::string const& text) : ZVal(ZendString(std::string_view(text))) {}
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
    ///@{
    /// Shares what a borrowed one borrows (ZVAL_COPY: one reference added
    /// unless uncounted); this is how a borrowed value is stored or kept.
    explicit ZVal(BorrowedValue v) noexcept;
    explicit ZVal(BorrowedString s) noexcept;
    explicit ZVal(BorrowedArray a) noexcept;
    ///@}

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
        if (Z_TYPE(value_) == IS_STRING) {
            return !ZSTR_IS_INTERNED(Z_STR(value_));
        }
        return Z_TYPE(value_) == IS_ARRAY && !(GC_FLAGS(Z_ARR(value_)) & GC_IMMUTABLE);
    }
    void setString(zend_string* s) noexcept {
        if (s == nullptr) {
            Z_TYPE_INFO(value_) = IS_NULL;
        } else if (EXPECTED(zhandles::detail::counts(s))) {
            ZVAL_STR(&value_, s);
        } else {
            Z_STR(value_) = s;
            Z_TYPE_INFO(value_) = IS_STRING;  // interned, or start-up data during a request
        }
    }
    void setArray(zend_array* a) noexcept {
        if (a == nullptr) {
            Z_TYPE_INFO(value_) = IS_NULL;
        } else if (EXPECTED(zhandles::detail::counts(a))) {
            ZVAL_ARR(&value_, a);
        } else {
            Z_ARR(value_) = a;
            Z_TYPE_INFO(value_) = IS_ARRAY;  // immutable, or start-up data during a request
        }
    }
    /// The engine's zval_ptr_dtor on a counted value's object, but for
    /// persistent strings (destroy).
    static void drop(zend_refcounted* counted) noexcept {
        if (GC_DELREF(counted) == 0) {
            destroy(counted);
        } else {
            gc_check_possible_root(counted);
        }
    }
    /// The last reference went: persistent strings go back to malloc's heap,
    /// tables to ZendArray::destroy (which frees persistent ones as the engine
    /// does), everything else to the engine's destructor for its type.
    static void destroy(zend_refcounted* counted) noexcept {
        if ((GC_TYPE_INFO(counted) & (GC_TYPE_MASK | GC_PERSISTENT)) == (IS_STRING | GC_PERSISTENT)) {
            std::free(counted);
        } else if ((GC_TYPE_INFO(counted) & (GC_TYPE_MASK | GC_PERSISTENT)) == (IS_ARRAY | GC_PERSISTENT)) {
            ZendArray::destroy(reinterpret_cast<zend_array*>(counted));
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

// The borrowed views, and the members of the handles that make or take them.
#include "Borrowed.h"
