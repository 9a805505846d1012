// Iterable.cpp - the opening of a Traversable object's iterator, as foreach opens it.
#include <zhandles/Iterable.h>

#include <php.h>  // first: on 8.2 zend_exceptions.h does not include what it needs
#include <zend_API.h>
#include <zend_exceptions.h>
#include <zend_hash.h>

namespace zhandles::detail {

zend_object_iterator* openIterator(zend_object* object) {
    zend_class_entry* ce = object->ce;
    zval z;
    ZVAL_OBJ(&z, object);
    zend_object_iterator* iterator = ce->get_iterator(ce, &z, 0);
    if (iterator == nullptr || EG(exception) != nullptr) {
        if (iterator != nullptr) {
            zend_iterator_dtor(iterator);
        }
        if (EG(exception) == nullptr) {
            zend_throw_exception_ex(nullptr, 0, "Object of type %s did not create an Iterator", ZSTR_VAL(ce->name));
        }
        throwPending();
    }
    iterator->index = 0;
    if (iterator->funcs->rewind != nullptr) {
        iterator->funcs->rewind(iterator);
        if (EG(exception) != nullptr) {
            zend_iterator_dtor(iterator);
            throwPending();
        }
    }
    iterator->index = -1;  // the walk's first step makes it 0 without moving on, as foreach's does
    return iterator;
}

TableKey oddIterationKey(zval const* key) {
    // The engine's rule itself, on a table of one: the key it stores the
    // value under is the key, and its diagnostics are the engine's, on every
    // version (8.5 deprecates null, and its float conversions warn).
    HashTable one;
    zend_hash_init(&one, 1, nullptr, nullptr, false);
    zval null;
    ZVAL_NULL(&null);
    bool stored = array_set_zval_key(&one, const_cast<zval*>(key), &null) == SUCCESS;
    TableKey found{nullptr, 0};
    if (stored) {
        zend_string* name;
        zend_ulong index;
        zend_hash_internal_pointer_reset(&one);
        if (zend_hash_get_current_key(&one, &name, &index) == HASH_KEY_IS_STRING) {
            ZEND_ASSERT(ZSTR_IS_INTERNED(name));  // "" for null: it outlives the table
            found.key = name;
        } else {
            found.index = index;
        }
    }
    zend_hash_destroy(&one);
    throwIfPending();  // the refusal's TypeError, or what an error handler threw on a diagnostic
    if (!stored) {
        throwNotA("Not a key");
    }
    return found;
}

}  // namespace zhandles::detail
