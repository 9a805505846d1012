// Iterable.cpp - the opening of a Traversable object's iterator, as foreach opens it.
#include <zhandles/Iterable.h>

#include <php.h>  // first: on 8.2 zend_exceptions.h does not include what it needs
#include <zend_exceptions.h>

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

}  // namespace zhandles::detail
