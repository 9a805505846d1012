/// \file
/// A counted handle on an engine object (zend_object), its borrowed view, and
/// the engine's exceptions as C++ exceptions (PhpException).
///
/// | kind | class | its reference |
/// |---|---|---|
/// | owner | ZendObject | one of its own (a pointer is shared; take() adopts) |
/// | view | BorrowedObject | none: every member of the owner but the counting ones |
///
/// An object is a handle, not a value: every holder sees every change, as in
/// PHP, so no member here asks how many hold it (the tables' write rule has no
/// part in it). Property access goes through the object's handlers, so that
/// magic methods, typed and readonly properties, hooks and visibility behave
/// as for PHP code; whatever the engine raises on the way (a TypeError, an
/// Error, an exception from __get) leaves the member as a PhpException.
/// docs/objects.md has the guide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iosfwd>
#include <string_view>
#include <type_traits>
#include <utility>

#include <zend.h>
#include <zend_API.h>
#include <zend_object_handlers.h>
#include <zend_objects_API.h>
#include <zend_operators.h>

#include "Borrowed.h"
#include "BorrowedString.h"
#include "ZVal.h"
#include "ZendArray.h"
#include "ZendRefCounted.h"
#include "ZendString.h"

class ZendObject;
class BorrowedObject;

namespace zhandles {

class PhpException;

namespace detail {

/// Takes the engine's pending exception (EG(exception), with its reference)
/// out of the engine and throws it as a PhpException. Out of line and cold:
/// the members that run PHP code test EG(exception) inline and call this.
[[noreturn, gnu::cold]] ZHANDLES_API void throwPending();
/// throwPending() when the engine has an exception pending.
inline void throwIfPending() {
    if (UNEXPECTED(EG(exception) != nullptr)) {
        throwPending();
    }
}
/// A class entry of the library's own that no class is or derives from: as
/// a scope, it reaches public members only.
[[gnu::const]] ZHANDLES_API zend_class_entry* publicScope() noexcept;
/// Whether the running code has a class scope: zend_get_executed_scope()
/// is not null (the innermost frame of PHP code, or of an internal method,
/// belongs to a class). Read inline: the engine's function is the same walk
/// over EG(current_execute_data), behind a call.
inline bool inClassScope() noexcept {
    for (zend_execute_data const* frame = EG(current_execute_data); frame != nullptr;
         frame = frame->prev_execute_data) {
        zend_function const* function = frame->func;
        if (function != nullptr && (ZEND_USER_CODE(function->type) || function->common.scope != nullptr)) {
            return function->common.scope != nullptr;
        }
    }
    return false;
}
/// The EG(fake_scope) for "no scope": null (the engine's global scope, its
/// own messages included) while no method of a class runs, else publicScope()
/// (with EG(fake_scope) null the engine would give the running method's
/// class's access).
inline zend_class_entry* publicScopeHere() noexcept { return inClassScope() ? publicScope() : nullptr; }

/// A property, method or class name as the members take it: an engine string
/// (borrowed, as it is) or text (a request string made for the call and
/// released after it, as zend_read_property does with its char const*).
class Name {
public:
    Name(BorrowedString name) noexcept : s_(name.get()) {}  // NOLINT(google-explicit-constructor)
    Name(ZendString const& name) noexcept : s_(name.get()) {}  // NOLINT(google-explicit-constructor)
    Name(std::string_view text)  // NOLINT(google-explicit-constructor)
        : s_(zend_string_init(text.data(), text.size(), false)), made_(true) {}
    Name(char const* text) : Name(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
    ~Name() {
        if (made_) {
            zend_string_release_ex(s_, false);
        }
    }
    Name(Name const&) = delete;
    Name& operator=(Name const&) = delete;
    /// The engine string, borrowed.
    zend_string* get() const noexcept { return s_; }

private:
    zend_string* s_;
    bool made_ = false;
};

/// One argument of a call or the value of a property write: a ZVal or a
/// borrowed value is lent as it is (no count), a borrowed table or string is
/// shared for the call (share()), any other value is made into a ZVal as
/// ZVal's constructors make it (ZVal(3), ZVal("text"), a handle) and released
/// after the call; no raw engine pointer (ZVal would adopt it: pass
/// ZVal(handle) or a view). The engine copies what it keeps (ZVAL_COPY).
class Argument {
public:
    Argument(BorrowedValue value) noexcept : z_(value.get()) {}  // NOLINT(google-explicit-constructor)
    Argument(ZVal const& value) noexcept : z_(value.get()) {}    // NOLINT(google-explicit-constructor)
    Argument(BorrowedArray value) noexcept
        : owned_(value.share()), z_(owned_.get()) {}  // NOLINT(google-explicit-constructor)
    Argument(BorrowedString value) noexcept
        : owned_(value.share()), z_(owned_.get()) {}  // NOLINT(google-explicit-constructor)
    template <class T, std::enable_if_t<
                           !std::is_same_v<std::decay_t<T>, BorrowedValue> && !std::is_same_v<std::decay_t<T>, ZVal> &&
                               !std::is_same_v<std::decay_t<T>, Argument> &&
                               (!std::is_pointer_v<std::decay_t<T>> || std::is_same_v<std::decay_t<T>, char const*> ||
                                std::is_same_v<std::decay_t<T>, char*>) &&
                               std::is_constructible_v<ZVal, T&&>,
                           int> = 0>
    Argument(T&& value) : owned_(std::forward<T>(value)), z_(owned_.get()) {}  // NOLINT(google-explicit-constructor)
    ~Argument() = default;
    Argument(Argument const&) = delete;
    Argument& operator=(Argument const&) = delete;
    Argument(Argument&&) = delete;
    Argument& operator=(Argument&&) = delete;
    /// The value, borrowed.
    zval const* get() const noexcept { return z_; }

private:
    ZVal owned_;
    zval const* z_;
};

/// What `(array) $object` gives (ObjectOperations::toArray).
ZHANDLES_API ZendArray objectToArray(zend_object* object);
/// What get_object_vars($object) gives from `scope` (ObjectOperations::objectVars).
ZHANDLES_API ZendArray objectVars(zend_object* object, zend_class_entry* scope);
/// Calls the method `name` of `object` as `$object->name(...)` does, from the
/// calling PHP code's scope (__call for a method it cannot reach).
ZHANDLES_API ZVal callMethod(zend_object* object, zend_string* name, uint32_t count, zval* arguments);
/// A new object of `ce`, its constructor called with the arguments, as `new`
/// does; the caller adopts it. A PhpException for what the engine raises.
ZHANDLES_API zend_object* newObject(zend_class_entry* ce, uint32_t count, zval* arguments);
/// The class `name` as `new name` finds it (zend_lookup_class, autoload
/// included); a PhpException (Error: Class "name" not found) when none.
ZHANDLES_API zend_class_entry* lookupClass(zend_string* name);

/// Whether an argument of type T is lent as it is (Argument's rule: a ZVal
/// or a borrowed value) rather than made into a value the call holds.
template <class T>
inline constexpr bool lentArgument =
    std::is_same_v<std::decay_t<T>, ZVal> || std::is_same_v<std::decay_t<T>, BorrowedValue>;

/// The zvals a call takes its arguments from, laid out straight from the
/// arguments as Argument makes them: a lent value's zval copied by value, any
/// other value made in its slot (ZVal's constructors, a shared table or
/// string); the slots this holds are released when it goes, after the call.
template <class... Args>
class ArgumentFrame {
public:
    static constexpr size_t count = sizeof...(Args);
    /// Slots that hold nothing yet (released as nothing).
    ArgumentFrame() noexcept {
        for (zval& slot : zvals_) {
            Z_TYPE_INFO(slot) = IS_UNDEF;
        }
    }
    /// Lays the arguments out in order; the ones laid out before an argument
    /// whose conversion throws are released with the frame.
    void layOut(Args&&... args) {
        size_t i = 0;
        (put<Args>(zvals_[i++], std::forward<Args>(args)), ...);
    }
    ~ArgumentFrame() {
        size_t i = 0;
        (release<Args>(zvals_[i++]), ...);
    }
    ArgumentFrame(ArgumentFrame const&) = delete;
    ArgumentFrame& operator=(ArgumentFrame const&) = delete;
    zval* zvals() noexcept { return zvals_; }

private:
    template <class T>
    static void put(zval& slot, T&& value) {
        if constexpr (lentArgument<T>) {
            ZVAL_COPY_VALUE(&slot, Argument(value).get());
        } else if constexpr (std::is_same_v<std::decay_t<T>, BorrowedArray> ||
                             std::is_same_v<std::decay_t<T>, BorrowedString>) {
            ZVal shared(value.share());
            std::memcpy(&slot, shared.get(), sizeof(zval));  // the value word may be unset (null)
            Z_TYPE_INFO(*shared.get()) = IS_UNDEF;           // the slot holds its reference now
        } else {
            ZVal made(std::forward<T>(value));
            std::memcpy(&slot, made.get(), sizeof(zval));
            Z_TYPE_INFO(*made.get()) = IS_UNDEF;
        }
    }
    template <class T>
    static void release(zval& slot) noexcept {
        if constexpr (!lentArgument<T>) {
            ZVal::take(slot);  // the value made for the call, as Argument releases it
        }
    }

    zval zvals_[count];
};

/// Lays out the arguments as the engine's call takes them (one zval each:
/// ArgumentFrame) and hands them to `call(count, zvals)`.
template <class Call, class... Args>
[[gnu::always_inline]] inline decltype(auto) withArguments(Call&& call, Args&&... args) {
    constexpr size_t count = sizeof...(Args);
    if constexpr (count == 0) {
        return call(uint32_t{0}, static_cast<zval*>(nullptr));
    } else {
        ArgumentFrame<Args...> frame;
        frame.layOut(std::forward<Args>(args)...);
        return call(static_cast<uint32_t>(count), frame.zvals());
    }
}

/// Saves EG(fake_scope) and sets the scope property access runs in (the
/// public scope for none), as zend_update_property_ex does; restores it when it goes.
class FakeScope {
public:
    explicit FakeScope(zend_class_entry* scope) noexcept : saved_(EG(fake_scope)) {
        EG(fake_scope) = scope != nullptr ? scope : publicScopeHere();
    }
    ~FakeScope() { EG(fake_scope) = saved_; }
    FakeScope(FakeScope const&) = delete;
    FakeScope& operator=(FakeScope const&) = delete;

private:
    std::remove_reference_t<decltype(EG(fake_scope))> saved_;  // const from 8.3 on
};

template <class Derived>
class ObjectOperations;

}  // namespace detail
}  // namespace zhandles

/// The property table of an object for one purpose (zend_get_properties_for:
/// ZEND_PROP_PURPOSE_ARRAY_CAST, _VAR_EXPORT, _JSON, _DEBUG, and objectVars
/// for get_object_vars()), read-only, given
/// back with zend_release_properties when the view goes. Keys are as stored
/// (private and protected names mangled); the walk decodes them as PHP shows
/// them. Valid while the object is not changed; move-only.
class ZHANDLES_API PropertyTable {
public:
    class Property;

    /// The purpose get_object_vars() asks for. From PHP 8.4 on it is the
    /// engine's ZEND_PROP_PURPOSE_GET_OBJECT_VARS, which a class may answer
    /// with a table of its own; before, where get_object_vars() reads the
    /// object's get_properties handler, a value of the library's own (the
    /// engine's enum's last member, which no handler answers) for which the
    /// table is read from that handler.
#if PHP_VERSION_ID >= 80400
    static constexpr zend_prop_purpose objectVars = ZEND_PROP_PURPOSE_GET_OBJECT_VARS;
#else
    static constexpr zend_prop_purpose objectVars = _ZEND_PROP_PURPOSE_NON_EXHAUSTIVE_ENUM;
#endif

    /// Asks the object for its table (the object must outlive the view).
    PropertyTable(zend_object* object, zend_prop_purpose purpose) noexcept : object_(object) {
#if PHP_VERSION_ID < 80400
        if (purpose == objectVars) {
            // As zend_std_get_properties_for gives a table: with a reference
            // for the view, which zend_release_properties drops.
            table_ = object->handlers->get_properties(object);
            if (table_ != nullptr) {
                GC_TRY_ADDREF(table_);
            }
            return;
        }
#endif
        zval z;
        ZVAL_OBJ(&z, object);
        table_ = zend_get_properties_for(&z, purpose);
    }
    /// Takes the source's table; the source holds none.
    PropertyTable(PropertyTable&& other) noexcept : table_(other.table_), object_(other.object_) {
        other.table_ = nullptr;
    }
    PropertyTable(PropertyTable const&) = delete;
    PropertyTable& operator=(PropertyTable const&) = delete;
    PropertyTable& operator=(PropertyTable&&) = delete;
    /// Gives the table back (zend_release_properties).
    ~PropertyTable() { zend_release_properties(table_); }

    /// The table, borrowed as stored (mangled keys, indirect slots); null when the object gave none.
    BorrowedArray table() const noexcept { return BorrowedArray(table_); }
    /// The number of properties the walk shows.
    size_t size() const noexcept;
    /// Calls visit(Property) for each property in order, as the engine's
    /// ZEND_HASH_FOREACH_KEY_VAL_IND walks them (uninitialized typed
    /// properties and unset ones are not shown). A property with hooks (8.4+)
    /// in a table built for the purpose (_VAR_EXPORT, _JSON and objectVars,
    /// for a class with hooks) is its get hook's value, read as var_export,
    /// json_encode and get_object_vars read it (a PhpException for what the
    /// hook throws); a virtual one without a get hook is not shown. The
    /// visitor must not change the object.
    template <class Visit>
    void forEach(Visit&& visit) const;

private:
#if PHP_VERSION_ID >= 80400
    // A hooked property's value (zend_read_property_ex from its class), in
    // `rv` or a slot of the object's; a PhpException for what the hook throws.
    static zval* readHooked(zend_object* object, zend_property_info const* info, zval* rv);
#endif

    HashTable* table_;
    zend_object* object_;
};

/// One property of a PropertyTable walk, with its name decoded by
/// zend_unmangle_property_name.
class PropertyTable::Property {
public:
    /// A property under `key` (null for an integer key `index`) stored at
    /// `value`. A key that is not mangled (a public or dynamic property) is
    /// its own name, read inline; a mangled one is decoded out of line.
    Property(zend_string* key, zend_ulong index, zval* value) noexcept : key_(key), index_(index), value_(value) {
        if (key != nullptr) {
            if (EXPECTED(ZSTR_LEN(key) == 0 || ZSTR_VAL(key)[0] != '\0')) {
                name_ = std::string_view(ZSTR_VAL(key), ZSTR_LEN(key));
            } else {
                unmangle();
            }
        }
    }

    /// The name as PHP shows it ("secret", not "\0Class\0secret"); empty for an integer key.
    std::string_view name() const noexcept { return name_; }
    /// The class part of the key: the declaring class of a private property,
    /// "*" for a protected one, empty for a public (or dynamic) one.
    std::string_view declaringClass() const noexcept { return class_; }
    /// Whether the property is public (its key is not mangled).
    bool isPublic() const noexcept { return class_.empty(); }
    /// The key as stored (mangled), borrowed; null for an integer key.
    BorrowedString key() const noexcept { return BorrowedString(key_); }
    /// The integer key (when key() is null).
    zend_ulong index() const noexcept { return index_; }
    /// The value as stored (a reference stays one), borrowed.
    BorrowedValue value() const noexcept { return BorrowedValue(value_); }

private:
    // The name and class of a mangled key (zend_unmangle_property_name_ex).
    void unmangle() noexcept;

    zend_string* key_;
    zend_ulong index_;
    zval* value_;
    std::string_view name_;
    std::string_view class_;
};

/// The members the owner and the view share, on the object `Derived::get()` gives.
template <class Derived>
class zhandles::detail::ObjectOperations {
public:
    /// The object's class entry.
    zend_class_entry* classEntry() const noexcept { return object()->ce; }
    /// The class name, borrowed from the class entry.
    BorrowedString className() const noexcept { return BorrowedString(object()->ce->name); }
    /// The object handle (spl_object_id).
    uint32_t id() const noexcept { return object()->handle; }
    /// Whether the object is an instance of `ce` (instanceof_function: the class, a parent or an interface).
    bool instanceOf(zend_class_entry const* ce) const noexcept {
        return ce != nullptr && instanceof_function(object()->ce, ce);
    }

    ///@{
    /// The property operations, through the object's handlers as
    /// zend_read_property_ex, zend_update_property_ex and friends call them,
    /// from `scope` (EG(fake_scope)): the class whose private and protected
    /// members the access may see; null for public members only. What the
    /// engine raises (an Error for a readonly or an inaccessible property, a
    /// TypeError for a typed one, an exception thrown by __get, __set or a
    /// hook) is thrown as a PhpException.
    ///
    /// readProperty shares what `$object->name` reads (a reference read through):
    /// a missing property is null with the engine's warning, as for PHP code.
    ZVal readProperty(Name const& name, zend_class_entry* scope = nullptr) const {
        zval rv;
        zval* read;
        {
            FakeScope in(scope);
            read = object()->handlers->read_property(object(), name.get(), BP_VAR_R, nullptr, &rv);
        }
        return fromRead(read, &rv);
    }
    /// writeProperty stores a copy of `value` (ZVAL_COPY), coerced as a typed
    /// property says in the calling code's strict_types mode.
    void writeProperty(Name const& name, Argument const& value, zend_class_entry* scope = nullptr) const {
        {
            FakeScope in(scope);
            object()->handlers->write_property(object(), name.get(), const_cast<zval*>(value.get()), nullptr);
        }
        throwIfPending();
    }
    /// The questions hasProperty asks the has_property handler.
    enum class Has : int {
        Set = ZEND_PROPERTY_ISSET,          ///< isset($object->name): set and not null
        Exists = ZEND_PROPERTY_EXISTS,      ///< set, null included (no __isset call)
        NotEmpty = ZEND_PROPERTY_NOT_EMPTY  ///< !empty($object->name)
    };
    /// hasProperty answers isset($object->name) (Has::Set: set and not null;
    /// __isset for one it cannot see), or the other question `check` asks.
    bool hasProperty(Name const& name, zend_class_entry* scope = nullptr, Has check = Has::Set) const {
        int has;
        {
            FakeScope in(scope);
            has = object()->handlers->has_property(object(), name.get(), static_cast<int>(check), nullptr);
        }
        throwIfPending();
        return has != 0;
    }
    /// unsetProperty does unset($object->name).
    void unsetProperty(Name const& name, zend_class_entry* scope = nullptr) const {
        {
            FakeScope in(scope);
            object()->handlers->unset_property(object(), name.get(), nullptr);
        }
        throwIfPending();
    }
    ///@}

    /// The property table for `purpose`, as a read-only view (see PropertyTable).
    PropertyTable properties(zend_prop_purpose purpose) const noexcept { return PropertyTable(object(), purpose); }
    /// What `(array) $object` gives, as a new table (the engine's
    /// convert_to_array: a Closure gives [$closure], mangled keys kept).
    ZendArray toArray() const { return objectToArray(object()); }
    /// What get_object_vars($object) gives when called from `scope` (null:
    /// public properties only), as a new table: the properties the object
    /// shows for get_object_vars (PropertyTable::objectVars) that the scope
    /// may see, under their names as PHP shows them (integer keys for numeric
    /// names), a reference that only the property holds read through, a
    /// hooked property (8.4+) read through its get hook. A PhpException for
    /// what a hook throws.
    ZendArray objectVars(zend_class_entry* scope = nullptr) const {
        return zhandles::detail::objectVars(object(), scope);
    }

    /// Calls the method `name` with the arguments (ZVals and views lent,
    /// plain values converted as ZVal does) as `$object->name(...)` does from
    /// the calling PHP code; the result. A PhpException for what the method
    /// throws, and for a method there is none of (Error: Call to undefined method).
    template <class... Args>
    ZVal call(Name const& name, Args&&... args) const {
        zend_object* o = object();
        return withArguments([&](uint32_t count, zval* zvals) { return callMethod(o, name.get(), count, zvals); },
                             std::forward<Args>(args)...);
    }

private:
    friend Derived;
    ObjectOperations() noexcept = default;
    zend_object* object() const noexcept { return static_cast<Derived const*>(this)->get(); }
    // The handler's answer: its own value in rv (adopted) or a slot (shared),
    // a reference read through; an exception it raised, thrown.
    static ZVal fromRead(zval* read, zval* rv) {
        if (UNEXPECTED(EG(exception) != nullptr)) {
            if (read == rv) {
                zval_ptr_dtor(rv);
            }
            throwPending();
        }
        if (read == rv) {
            if (UNEXPECTED(Z_ISREF_P(rv))) {
                zend_unwrap_reference(rv);
            }
            return ZVal::take(*rv);
        }
        ZVAL_DEREF(read);
        return ZVal(*read);
    }
};

/// A borrowed engine object: every member of ZendObject but the counting
/// ones; no reference, one pointer, trivially copyable. Never null when made
/// from a value that holds an object (BorrowedValue::asObject).
class BorrowedObject : public zhandles::detail::ObjectOperations<BorrowedObject> {
public:
    /// Borrows no object.
    BorrowedObject() noexcept = default;
    /// Borrows `object`, e.g. Z_OBJ_P(zv) or what Z_PARAM_OBJ gives.
    explicit BorrowedObject(zend_object* object) noexcept : o_(object) {}
    /// The borrowed pointer.
    zend_object* get() const noexcept { return o_; }
    /// Whether it borrows an object.
    explicit operator bool() const noexcept { return o_ != nullptr; }
    /// Whether it borrows none.
    bool isNull() const noexcept { return o_ == nullptr; }
    /// Shares: a handle with a reference of its own (GC_ADDREF).
    ZendObject share() const noexcept;
    /// The stored count; 0 when null.
    unsigned int refCount() const noexcept { return o_ ? GC_REFCOUNT(o_) : 0; }

private:
    zend_object* o_ = nullptr;
};

/// A handle on one engine object, or on none (a null handle): two words, as
/// the other handles (the base's virtual table and the pointer). It owns one
/// reference; objects are always counted (request memory, never immutable).
/// Dropping the last reference destroys the object (its destructor runs);
/// dropping another offers it to the cycle collector (OBJ_RELEASE).
class ZHANDLES_API ZendObject : public ZendRefCounted, public zhandles::detail::ObjectOperations<ZendObject> {
public:
    /// A null handle.
    ZendObject() noexcept = default;
    /// A null handle, so that nullptr reads as no object.
    ZendObject(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
    /// Shares `object` (GC_ADDREF); null gives a null handle.
    explicit ZendObject(zend_object* object) noexcept : ZendRefCounted(copy(object)) {}
    /// Shares the source's object.
    ZendObject(ZendObject const& other) noexcept : ZendRefCounted(copy(other.get())) {}
    /// Takes the source's object and reference; the source becomes null.
    ZendObject(ZendObject&& other) noexcept : ZendRefCounted(std::move(other)) {}
    /// Releases as release() does: OBJ_RELEASE, inline.
    ~ZendObject() override {
        zend_object* o = get();
        if (o != nullptr) {
            OBJ_RELEASE(o);
        }
    }
    ///@{
    /// Each assignment takes the new object before the held one goes.
    ZendObject& operator=(ZendObject&& other) noexcept {
        ZendRefCounted::operator=(std::move(other));
        return *this;
    }
    ZendObject& operator=(ZendObject const& other) noexcept {
        if (other.get() != get()) {
            replace(copy(other.get()));
        }
        return *this;
    }
    ///@}

    /// Adopts the caller's reference on `object` (a new object, one taken out of a zval).
    static ZendObject take(zend_object* object) noexcept {
        ZendObject handle;
        handle.set(object);
        return handle;
    }
    ///@{
    /// A new object as `new Class(...args)` makes it: the class by name, found
    /// as PHP finds it (zend_lookup_class: the autoloader runs), or by class
    /// entry; object_init_ex, then the constructor with the arguments (ZVals
    /// and views lent, plain values converted as ZVal does). A PhpException
    /// for an unknown class, one that cannot be instantiated (abstract, an
    /// interface, an enum), an inaccessible constructor and what it throws.
    template <class... Args>
    static ZendObject make(zend_class_entry* ce, Args&&... args) {
        return take(zhandles::detail::withArguments(
            [ce](uint32_t count, zval* zvals) { return zhandles::detail::newObject(ce, count, zvals); },
            std::forward<Args>(args)...));
    }
    template <class... Args>
    static ZendObject make(zhandles::detail::Name const& className, Args&&... args) {
        return make(zhandles::detail::lookupClass(className.get()), std::forward<Args>(args)...);
    }
    ///@}
    /// The case `name` of the enum `ce` (Suit::Hearts), shared; a null handle
    /// when `ce` is no enum or has no such case.
    static ZendObject enumCase(zend_class_entry* ce, zhandles::detail::Name const& name);
    ///@{
    /// The case of the backed enum `ce` with that value, as ce::tryFrom finds
    /// it (zend_enum_get_case_by_value); a null handle when there is none,
    /// when `ce` is not backed by that type, or is no enum.
    static ZendObject enumFrom(zend_class_entry* ce, long long value);
    static ZendObject enumFrom(zend_class_entry* ce, BorrowedString value);
    ///@}

    /// Drops the handle's reference (OBJ_RELEASE) and makes the handle null.
    void release() override;
    /// The dump: OBJECT at the level's indentation, as ZVal::dump writes an
    /// object (contents unwritten); returns the stream.
    std::ostream& dump(std::ostream& os, int level) const override;
    /// False: an object is never persistent memory (its GC_PERSISTENT bit
    /// means "weakly referenced").
    bool isPersistent() const noexcept override { return false; }

    /// Borrows: the reference stays with the handle.
    zend_object* get() const noexcept { return reinterpret_cast<zend_object*>(ZendRefCounted::get()); }
    /// Hands over: the pointer with the handle's reference; the handle becomes null.
    zend_object* detach() noexcept { return reinterpret_cast<zend_object*>(ZendRefCounted::detach()); }
    /// Borrows the object as a view; valid while this handle holds it.
    BorrowedObject borrow() const& noexcept { return BorrowedObject(get()); }
    BorrowedObject borrow() const&& = delete;  ///< a temporary's object may go with it

private:
    static zend_object* copy(zend_object* object) noexcept {
        if (object != nullptr) {
            GC_ADDREF(object);
        }
        return object;
    }
};

/// An exception the engine raised (an object of a Throwable class, or the
/// engine's exit() unwinding), taken out of EG(exception) with its reference,
/// as a C++ exception: what a call, a property access or an iteration meets
/// thrown by PHP code. zhandles::guarded() hands the same object back to the
/// engine (rethrow()), so PHP sees it unchanged: class, message, code,
/// trace, previous chain. Copies share the object. Request memory: it must
/// not outlive the request.
class ZHANDLES_API zhandles::PhpException : public std::exception {
public:
    /// Adopts the handle's reference on `exception`.
    explicit PhpException(ZendObject exception) noexcept;
    /// The exception's message (its "message" property); "exit" for exit().
    char const* what() const noexcept override;
    /// The exception object, borrowed; null once rethrown.
    BorrowedObject object() const noexcept { return exception_.borrow(); }
    /// Whether it is exit() unwinding the stack (no Throwable: PHP code
    /// cannot catch it, and rethrow() passes it on so that the script ends).
    bool isExit() const noexcept;
    /// Hands the object back to the engine as its pending exception
    /// (zend_throw_exception_object; exit's unwinding as it came), chained
    /// to one already pending as the engine chains them. Once: the
    /// exception then holds no object, and a second call does nothing.
    void rethrow() noexcept;

private:
    ZendObject exception_;
    ZendString message_;
};

// Definitions that need the whole family. -------------------------------------

inline ZendObject BorrowedObject::share() const noexcept { return ZendObject(o_); }

inline ZVal::ZVal(ZendObject o) noexcept {
    zend_object* object = o.detach();
    if (object == nullptr) {
        Z_OBJ(value_) = nullptr;  // the value word too: a lent copy of it is read whole
        Z_TYPE_INFO(value_) = IS_NULL;
    } else {
        ZVAL_OBJ(&value_, object);
    }
}
inline ZendObject ZVal::asObject() const {
    if (!isObject()) {
        zhandles::detail::throwNotA("Not an object");
    }
    return ZendObject(Z_OBJ(value_));
}
inline BorrowedObject BorrowedValue::asObject() const {
    if (!isObject()) {
        zhandles::detail::throwNotA("Not an object");
    }
    return BorrowedObject(Z_OBJ_P(get()));
}

template <class Visit>
void PropertyTable::forEach(Visit&& visit) const {
    if (table_ == nullptr) {
        return;
    }
    // The engine's own walk of property tables: the packed test made once,
    // indirect slots read through, the ones that lead to IS_UNDEF skipped.
    zend_ulong index;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_KEY_VAL_IND(table_, index, key, value) {
#if PHP_VERSION_ID >= 80400
        if (UNEXPECTED(Z_TYPE_P(value) == IS_PTR)) {  // a hooked property: its property info, not a value
            auto const* info = static_cast<zend_property_info const*>(Z_PTR_P(value));
            if ((info->flags & ZEND_ACC_VIRTUAL) && info->hooks[ZEND_PROPERTY_HOOK_GET] == nullptr) {
                continue;
            }
            zval rv;
            ZVAL_UNDEF(&rv);
            ZVal read = ZVal::take(rv);  // the hook's own value, released after the visit (and on a throw)
            visit(Property(key, index, readHooked(object_, info, read.get())));
            continue;
        }
#endif
        visit(Property(key, index, value));
    }
    ZEND_HASH_FOREACH_END();
}

static_assert(sizeof(ZendObject) == 2 * sizeof(void*), "a handle is two words");
static_assert(sizeof(BorrowedObject) == sizeof(void*) && std::is_trivially_copyable_v<BorrowedObject>,
              "a borrowed object is one pointer");
