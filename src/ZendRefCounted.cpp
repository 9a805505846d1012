// ZendRefCounted.cpp - the counting operations shared by the handles.
#include <zhandles/ZendRefCounted.h>

#include <zend_gc.h>

ZendRefCounted& ZendRefCounted::operator=(ZendRefCounted&& other) noexcept {
    if (this != &other) {
        // The source's object is taken before the held one goes: releasing
        // may free the memory the source lives in or the object it holds.
        zend_refcounted* incoming = other.ptr_;
        other.ptr_ = nullptr;
        release();
        ptr_ = incoming;
    }
    return *this;
}

bool ZendRefCounted::isImmutable() const noexcept {
    return ptr_ != nullptr && (GC_TYPE_INFO(ptr_) & GC_IMMUTABLE) != 0;
}

bool ZendRefCounted::isPersistent() const noexcept {
    return ptr_ != nullptr && (GC_TYPE_INFO(ptr_) & GC_PERSISTENT) != 0;
}

unsigned int ZendRefCounted::addRef() const noexcept {
    if (ptr_ == nullptr) {
        return 0;
    }
    if (isImmutable()) {
        return 1;
    }
    return GC_ADDREF(ptr_);
}

unsigned int ZendRefCounted::delRef() const noexcept {
    if (ptr_ == nullptr) {
        return 0;
    }
    if (isImmutable()) {
        return 1;
    }
    unsigned int left = GC_DELREF(ptr_);
    if (left != 0) {
        // What the engine's zval_ptr_dtor does with a reference that is not
        // the last: the object may now be garbage held only by a cycle.
        gc_check_possible_root(ptr_);
    }
    return left;
}
