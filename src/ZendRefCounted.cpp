// ZendRefCounted.cpp - the counting operations shared by the handles.
#include <zhandles/ZendRefCounted.h>

ZendRefCounted& ZendRefCounted::operator=(ZendRefCounted&& other) noexcept {
    if (this != &other) {
        release();
        ptr_ = other.ptr_;
        other.ptr_ = nullptr;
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
    return GC_DELREF(ptr_);
}
