// ZendObject.cpp - objects: the cold halves of property access, new objects, enum cases, the exception.
#include <zhandles/ZendObject.h>

#include <cstring>
#include <ostream>

#include <php.h>  // first: on 8.2 zend_exceptions.h does not include what it needs
#include <zend_enum.h>
#include <zend_exceptions.h>
#include <zend_operators.h>

namespace zhandles::detail {

void throwPending() {
    zend_object* pending = EG(exception);
    // The engine's reference goes with it: one more for the handle, then the
    // engine lets go of it as zend_clear_exception does (it also puts the
    // running frame's opline back where the exception found it).
    GC_ADDREF(pending);
    zend_clear_exception();
    throw PhpException(ZendObject::take(pending));
}

zend_class_entry* publicScope() noexcept {
    // A class no class can derive from or be: private and protected members
    // are out of its reach. Its name is what the engine's messages show for a
    // scope ("from scope ..."); it is never registered, so PHP code cannot
    // name it. Read-only once made, so threads may share it.
    static zend_class_entry* const scope = [] {
        static zend_class_entry entry{};
        static struct {
            zend_string header;
            char text[sizeof("zhandles public access")];
        } name{};
        std::memcpy(name.header.val, "zhandles public access", sizeof("zhandles public access"));
        GC_SET_REFCOUNT(&name.header, 1);
        GC_TYPE_INFO(&name.header) = GC_STRING | ((IS_STR_INTERNED | IS_STR_PERSISTENT) << GC_FLAGS_SHIFT);
        ZSTR_LEN(&name.header) = sizeof("zhandles public access") - 1;
        entry.type = ZEND_INTERNAL_CLASS;
        entry.name = &name.header;
        return &entry;
    }();
    return scope;
}

ZendArray objectToArray(zend_object* object) {
    zval z;
    ZVAL_OBJ_COPY(&z, object);
    convert_to_array(&z);  // the engine's (array): releases the object's reference
    ZendArray table = ZendArray::take(Z_ARR(z));
    throwIfPending();
    return table;
}

ZendArray objectVars(zend_object* object, zend_class_entry* scope) {
    // get_object_vars() as the engine's zend_builtin_functions.c has it, for
    // the version built against, from `scope` instead of the calling code's.
    PropertyTable table(object, PropertyTable::objectVars);
    HashTable* properties = table.table().get();
    if (properties == nullptr) {
        return ZendArray(0);
    }
    if (object->ce->default_properties_count == 0 && properties == object->properties && !GC_IS_RECURSIVE(properties)) {
        // Only dynamic properties, all public: the engine's own copy.
        return ZendArray::take(zend_proptable_to_symtable(properties, object->handlers != &std_object_handlers));
    }
    FakeScope in(scope);
    // With no scope, a property the std table keeps under its plain name is
    // public (a private or protected one is kept under its mangled name, and
    // none of the engine's writes makes a plain one beside it), so only the
    // tables of other handlers need the engine's access check on those.
    bool publicOnly = EG(fake_scope) == nullptr || EG(fake_scope) == publicScope();
    bool ownTable = properties == object->properties;
    ZendArray vars(zend_hash_num_elements(properties));
    HashTable* out = vars.get();
    zend_ulong index;
    zend_string* key;
    zval* value;
    if (publicOnly && ownTable) {
        // The object's own table: a declared property is an indirect slot,
        // a dynamic one never has a mangled name (the engine refuses one that
        // starts with "\0"), and a hooked one is never in it (8.4+: such
        // classes give a table built for the purpose).
        ZEND_HASH_FOREACH_KEY_VAL_IND(properties, index, key, value) {
            if (key != nullptr && ZSTR_LEN(key) != 0 && ZSTR_VAL(key)[0] == '\0') {
                continue;  // a declared private or protected property: out of reach
            }
            if (Z_ISREF_P(value) && Z_REFCOUNT_P(value) == 1) {
                value = Z_REFVAL_P(value);
            }
            Z_TRY_ADDREF_P(value);
            if (key != nullptr) {
                zend_symtable_add_new(out, key, value);
            } else {
                zend_hash_index_add(out, index, value);
            }
        }
        ZEND_HASH_FOREACH_END();
        return vars;
    }
    ZEND_HASH_FOREACH_KEY_VAL(properties, index, key, value) {
        bool dynamic = true;
        if (Z_TYPE_P(value) == IS_INDIRECT) {
            value = Z_INDIRECT_P(value);
            if (UNEXPECTED(Z_ISUNDEF_P(value))) {
                continue;
            }
            dynamic = false;
        } else if (Z_TYPE_P(value) == IS_PTR) {
            dynamic = false;
        }
        if (key != nullptr) {
            bool mangled = ZSTR_LEN(key) != 0 && ZSTR_VAL(key)[0] == '\0';
            if (publicOnly && mangled && !dynamic) {
                continue;  // a declared private or protected property: out of reach
            }
            if (!(publicOnly && mangled) && zend_check_property_access(object, key, dynamic) == FAILURE) {
                continue;
            }
        }
        if (Z_ISREF_P(value) && Z_REFCOUNT_P(value) == 1) {
            value = Z_REFVAL_P(value);
        }
        zval read;  // a hook's result, released after it is stored
        ZVAL_UNDEF(&read);
#if PHP_VERSION_ID >= 80400
        if (Z_TYPE_P(value) == IS_PTR) {  // a property with hooks, read through its get hook
            auto* info = static_cast<zend_property_info*>(Z_PTR_P(value));
            if ((info->flags & ZEND_ACC_VIRTUAL) && info->hooks[ZEND_PROPERTY_HOOK_GET] == nullptr) {
                continue;
            }
            char const* name = zend_get_unmangled_property_name(info->name);
            zend_string* plain = zend_string_init(name, std::strlen(name), false);
            value = zend_read_property_ex(info->ce, object, plain, true, &read);
            zend_string_release_ex(plain, false);
            if (EG(exception) != nullptr) {
                zval_ptr_dtor(&read);
                throwPending();
            }
        }
#endif
        Z_TRY_ADDREF_P(value);
        if (UNEXPECTED(key == nullptr)) {
            zend_hash_index_add(out, index, value);  // a table of another handler's (ArrayObject's)
        } else if (!dynamic && ZSTR_VAL(key)[0] == '\0') {
            char const* className;
            char const* name;
            size_t length;
            zend_unmangle_property_name_ex(key, &className, &name, &length);
            zend_hash_str_add_new(out, name, length, value);
        } else {
            zend_symtable_add_new(out, key, value);
        }
        if (UNEXPECTED(Z_TYPE(read) != IS_UNDEF)) {
            zval_ptr_dtor(&read);
        }
    }
    ZEND_HASH_FOREACH_END();
    return vars;
}

ZVal callMethod(zend_object* object, zend_string* name, uint32_t count, zval* arguments) {
    zend_object* called = object;
    zend_function* method = object->handlers->get_method(&called, name, nullptr);
    if (method == nullptr) {
        if (EG(exception) == nullptr) {
            zend_throw_error(nullptr, "Call to undefined method %s::%s()", ZSTR_VAL(object->ce->name), ZSTR_VAL(name));
        }
        throwPending();
    }
    zval result;
    zend_call_known_function(method, called, called->ce, &result, count, arguments, nullptr);
    ZVal value = ZVal::take(result);
    if (UNEXPECTED(EG(exception) != nullptr)) {
        value.release();
        throwPending();
    }
    return value.isReference() ? value.deref() : value;
}

zend_object* newObject(zend_class_entry* ce, uint32_t count, zval* arguments) {
    zval made;
    if (object_init_ex(&made, ce) != SUCCESS) {  // abstract, an interface, an enum: an Error is pending
        throwPending();
    }
    zend_object* object = Z_OBJ(made);
    zend_function* constructor = object->handlers->get_constructor(object);
    if (constructor == nullptr) {
        if (UNEXPECTED(EG(exception) != nullptr)) {  // one the caller's scope may not call
            OBJ_RELEASE(object);
            throwPending();
        }
        return object;
    }
    zend_call_known_instance_method(constructor, object, nullptr, count, arguments);
    if (UNEXPECTED(EG(exception) != nullptr)) {
        // As `new` does when the constructor throws: no destructor for an
        // object that was never made.
        zend_object_store_ctor_failed(object);
        OBJ_RELEASE(object);
        throwPending();
    }
    return object;
}

zend_class_entry* lookupClass(zend_string* name) {
    zend_class_entry* ce = zend_lookup_class(name);
    if (ce == nullptr) {
        if (EG(exception) == nullptr) {  // the autoloader may have thrown
            zend_throw_error(nullptr, "Class \"%s\" not found", ZSTR_VAL(name));
        }
        throwPending();
    }
    return ce;
}

}  // namespace zhandles::detail

void PropertyTable::Property::unmangle() noexcept {
    char const* className = nullptr;
    char const* propertyName = nullptr;
    size_t length = 0;
    zend_unmangle_property_name_ex(key_, &className, &propertyName, &length);
    name_ = std::string_view(propertyName, length);
    if (className != nullptr) {
        class_ = std::string_view(className);
    }
}

size_t PropertyTable::size() const noexcept {
    // The walk's count, without running a hook.
    size_t count = 0;
    if (table_ == nullptr) {
        return 0;
    }
    zval* value;
    ZEND_HASH_FOREACH_VAL_IND(table_, value) {
#if PHP_VERSION_ID >= 80400
        if (Z_TYPE_P(value) == IS_PTR) {
            auto const* info = static_cast<zend_property_info const*>(Z_PTR_P(value));
            if ((info->flags & ZEND_ACC_VIRTUAL) && info->hooks[ZEND_PROPERTY_HOOK_GET] == nullptr) {
                continue;
            }
        }
#else
        (void)value;  // the walk's own skip of empty slots is the test
#endif
        ++count;
    }
    ZEND_HASH_FOREACH_END();
    return count;
}

#if PHP_VERSION_ID >= 80400
zval* PropertyTable::readHooked(zend_object* object, zend_property_info const* info, zval* rv) {
    // As get_object_vars() reads one: by its plain name, from its class, silently.
    char const* name = zend_get_unmangled_property_name(info->name);
    zend_string* plain = zend_string_init(name, std::strlen(name), false);
    zval* value = zend_read_property_ex(info->ce, object, plain, true, rv);
    zend_string_release_ex(plain, false);
    zhandles::detail::throwIfPending();  // rv, if the hook left anything there, goes with its holder
    return value;
}
#endif

ZendObject ZendObject::enumCase(zend_class_entry* ce, zhandles::detail::Name const& name) {
    if (ce == nullptr || !(ce->ce_flags & ZEND_ACC_ENUM)) {
        return ZendObject();
    }
    auto* constant = static_cast<zend_class_constant*>(zend_hash_find_ptr(CE_CONSTANTS_TABLE(ce), name.get()));
    if (constant == nullptr || !(ZEND_CLASS_CONST_FLAGS(constant) & ZEND_CLASS_CONST_IS_CASE)) {
        return ZendObject();
    }
    return ZendObject(zend_enum_get_case(ce, name.get()));
}

ZendObject ZendObject::enumFrom(zend_class_entry* ce, long long value) {
    if (ce == nullptr || !(ce->ce_flags & ZEND_ACC_ENUM) || ce->enum_backing_type != IS_LONG) {
        return ZendObject();
    }
    zend_object* found = nullptr;
    if (zend_enum_get_case_by_value(&found, ce, static_cast<zend_long>(value), nullptr, true) != SUCCESS) {
        zhandles::detail::throwIfPending();  // the enum's constants failed to evaluate
    }
    return ZendObject(found);
}

ZendObject ZendObject::enumFrom(zend_class_entry* ce, BorrowedString value) {
    if (ce == nullptr || !(ce->ce_flags & ZEND_ACC_ENUM) || ce->enum_backing_type != IS_STRING || !value) {
        return ZendObject();
    }
    zend_object* found = nullptr;
    if (zend_enum_get_case_by_value(&found, ce, 0, value.get(), true) != SUCCESS) {
        zhandles::detail::throwIfPending();
    }
    return ZendObject(found);
}

void ZendObject::release() {
    zend_object* o = detach();
    if (o != nullptr) {
        OBJ_RELEASE(o);
    }
}

std::ostream& ZendObject::dump(std::ostream& os, int level) const {
    if (get() == nullptr) {
        return ZVal::makeNull().dump(os, level);
    }
    zval object;
    ZVAL_OBJ(&object, get());
    return ZVal(object).dump(os, level);  // shares for the dump: OBJECT, as every object's dump
}

// PhpException ------------------------------------------------------------------

zhandles::PhpException::PhpException(ZendObject exception) noexcept : exception_(std::move(exception)) {
    zend_object* e = exception_.get();
    if (e == nullptr || zend_is_unwind_exit(e) || zend_is_graceful_exit(e) ||
        !instanceof_function(e->ce, zend_ce_throwable)) {
        return;
    }
    zval rv;
    zval* message = zend_read_property_ex(zend_get_exception_base(e), e, ZSTR_KNOWN(ZEND_STR_MESSAGE), true, &rv);
    if (Z_TYPE_P(message) == IS_STRING) {
        message_ = ZendString(Z_STR_P(message), false);
    }
    if (message == &rv) {
        zval_ptr_dtor(&rv);
    }
}

char const* zhandles::PhpException::what() const noexcept {
    if (exception_ && isExit()) {
        return "exit";
    }
    return message_.c_str();
}

bool zhandles::PhpException::isExit() const noexcept {
    zend_object* e = exception_.get();
    return e != nullptr && (zend_is_unwind_exit(e) || zend_is_graceful_exit(e));
}

void zhandles::PhpException::rethrow() noexcept {
    if (!exception_) {
        return;
    }
    bool exiting = isExit();
    zend_object* e = exception_.detach();
    if (exiting) {
        zend_throw_exception_internal(e);  // no Throwable: as the engine's own unwinding passes it on
    } else {
        zval thrown;
        ZVAL_OBJ(&thrown, e);
        zend_throw_exception_object(&thrown);  // takes the reference
    }
}
