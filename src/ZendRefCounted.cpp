// ZendRefCounted.cpp - the counting operations shared by the handles.
#include <zhandles/ZendRefCounted.h>

#include <php.h>
#include <zend_gc.h>
#include <zend_globals.h>
#include <zend_string.h>

#include <zhandles/ZendArray.h>

namespace zhandles::detail {

bool inRequest() noexcept {
    // The SAPI layer's own phase flags, read through its accessors: start-up
    // ends just before the engine switches the interned-string storage to the
    // request one, shutdown begins just before it switches back. Nothing is
    // written, so any thread may ask at any time.
    if (php_during_module_startup() || php_during_module_shutdown()) {
        return false;
    }
    // Between those two points the engine interns into the request storage
    // throughout (one set of handlers for the whole process, thread-safe
    // builds included). A program that switches to the permanent storage
    // meanwhile, as the engine does for start-up, is taken to build start-up
    // data while it does: the request handler is the one in place at the first
    // call made in this phase.
    static zend_string_init_interned_func_t const requestStorage = zend_string_init_interned;
    return zend_string_init_interned == requestStorage;
}

bool countsPersistent(zend_refcounted const* p) noexcept {
    uint32_t info = GC_TYPE_INFO(p);
    if ((info & GC_TYPE_MASK) == IS_OBJECT || !(info & GC_PERSISTENT) || (info & GC_PERSISTENT_LOCAL)) {
        return true;
    }
    return !inRequest();
}

bool countsFlagged(zend_refcounted const* p) noexcept {
    return !(GC_TYPE_INFO(p) & GC_IMMUTABLE) && countsPersistent(p);
}

uint32_t sharePersistentValue(zend_refcounted* p, uint32_t typeInfo) noexcept {
    if (countsPersistent(p)) {
        GC_ADDREF(p);
        return typeInfo;
    }
    return typeInfo & ~(uint32_t{0xff} << Z_TYPE_FLAGS_SHIFT);
}

void possibleRoot(zend_refcounted* p) noexcept {
    // One unsigned comparison: below the globals' start wraps round to a large
    // offset. A thread-safe engine keeps this thread's globals in its own block.
#ifdef ZTS
    auto const* globals =
        reinterpret_cast<char const*>(TSRMG_FAST_BULK(executor_globals_offset, zend_executor_globals*));
#else
    auto const* globals = reinterpret_cast<char const*>(&executor_globals);
#endif
    auto offset = static_cast<size_t>(reinterpret_cast<char const*>(p) - globals);
    if (offset >= sizeof(zend_executor_globals)) {
        gc_possible_root(p);
    }
}

void shareRare(zend_refcounted* p) noexcept {
    if (counts(p)) {
        GC_ADDREF(p);
    }
}

}  // namespace zhandles::detail

ZendRefCounted& ZendRefCounted::operator=(ZendRefCounted&& other) noexcept {
    if (this != &other) {
        // The source's object is taken before the held one goes: releasing
        // may free the memory the source lives in or the object it holds.
        zend_refcounted* incoming = other.ptr_;
        other.ptr_ = nullptr;
        replace(incoming);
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
    if (isImmutable() || !zhandles::detail::counts(ptr_)) {
        return 1;
    }
    return GC_ADDREF(ptr_);
}

unsigned int ZendRefCounted::delRef() const noexcept {
    if (ptr_ == nullptr) {
        return 0;
    }
    if (isImmutable() || !zhandles::detail::counts(ptr_)) {
        return 1;
    }
    unsigned int left = GC_DELREF(ptr_);
    if (left != 0) {
        // What the engine's zval_ptr_dtor does with a reference that is not
        // the last: the object may now be garbage held only by a cycle.
        zhandles::detail::checkPossibleRoot(ptr_);
    }
    return left;
}
