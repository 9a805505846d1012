/// \file
/// The abstract base of the counted handles ZendString and ZendArray.
#pragma once

#include <iosfwd>

#include <zend.h>

#include "zhandles_engine.h"
#include "zhandles_export.h"

namespace zhandles::detail {
/// Whether the engine runs requests (pure: it reads the engine's state and
/// changes nothing, so that the callers' values need no reload after it): true
/// from the end of module start-up until module shutdown begins (the span in
/// which a debug engine's ZEND_RC_DEBUG check forbids count changes on shared
/// persistent objects), false during start-up and shutdown. Read from the
/// SAPI layer's phase flags, which change just before the engine switches its
/// interned-string storage at those two points; it writes no engine state, so
/// threads of a thread-safe engine may ask at any time. While a program has
/// switched the storage back to the permanent one in that span (a harness
/// standing in for start-up) it answers false too.
[[gnu::pure]] ZHANDLES_API bool inRequest() noexcept;

/// A persistent object is counted during start-up and shutdown, and during a
/// request only when it belongs to this thread (GC_PERSISTENT_LOCAL). Objects
/// are always counted (their GC_PERSISTENT bit means "weakly referenced").
[[gnu::pure]] ZHANDLES_API bool countsPersistent(zend_refcounted const* p) noexcept;
/// The slow half of counts(), for an object flagged immutable or persistent:
/// false when immutable, else countsPersistent().
[[gnu::pure]] ZHANDLES_API bool countsFlagged(zend_refcounted const* p) noexcept;

/// Whether the handles and values count `p`: every object but immutable ones
/// (interned strings, immutable tables) and, during a request, persistent
/// start-up data shared with every thread (GC_PERSISTENT without
/// GC_PERSISTENT_LOCAL). An object that is not counted is held without a
/// reference, read and never written, and its count never changes. One flag
/// test for request-memory objects.
[[gnu::always_inline]] inline bool counts(zend_refcounted const* p) noexcept {
    // The flags are read once, for this test alone, so that the compiler
    // tests them in memory (one instruction and a branch).
    return EXPECTED(!(GC_TYPE_INFO(p) & (GC_IMMUTABLE | GC_PERSISTENT))) || countsFlagged(p);
}
/// The same for any engine object that starts with a zend_refcounted header.
template <class T>
[[gnu::always_inline]] inline bool counts(T const* p) noexcept {
    return counts(reinterpret_cast<zend_refcounted const*>(p));
}
/// Whether `p` is a request-memory object that is not immutable: counted,
/// with no further question. The handles' inline share and drop steps test
/// this and leave everything else to an out-of-line call (shareRare and the
/// classes' drop steps), so that their common path is one flag test and
/// the count change.
template <class T>
inline bool plainlyCounted(T const* p) noexcept {
    return !(GC_TYPE_INFO(reinterpret_cast<zend_refcounted const*>(p)) & (GC_IMMUTABLE | GC_PERSISTENT));
}
/// The share step of an object that is immutable or persistent: adds a
/// reference when counts() says so.
[[gnu::cold]] ZHANDLES_API void shareRare(zend_refcounted* p) noexcept;
/// The share step of a zval whose counted object carries GC_PERSISTENT
/// (objects: "weakly referenced"): adds a reference and returns `typeInfo`
/// when counts() says so, else returns `typeInfo` without its counted flags,
/// so that the value holds the object as an interned string is held. Out of
/// line, and by value, so that the common path keeps the zval in registers.
[[gnu::cold]] ZHANDLES_API uint32_t sharePersistentValue(zend_refcounted* p, uint32_t typeInfo) noexcept;
/// Offers `p`, whose count has just dropped above zero, to the engine's
/// cycle collector as gc_possible_root() does, unless it is one of the
/// tables the engine keeps inside its executor globals (the global symbol
/// table, the list of included files, the resource list): the engine never
/// counts them nor offers them (its collector asserts that the symbol table
/// is never a root), and they are freed with the executor, not by a count.
/// Called only where GC_MAY_LEAK says the object may be garbage (once per
/// object until the collector runs), so that the drops' common path is the
/// engine's own.
[[gnu::cold]] ZHANDLES_API void possibleRoot(zend_refcounted* p) noexcept;
}  // namespace zhandles::detail

/// A handle on one engine object that starts with a zend_refcounted header:
/// a virtual table pointer and the object pointer, nothing else (two words).
///
/// Ownership: a handle that holds an object which is not immutable owns exactly
/// one reference on it; immutable objects (interned strings, immutable arrays)
/// are held without one and their counts are never changed. The base keeps that
/// invariant for nobody: it never frees, and its destructor does nothing. Each
/// derived class releases in its own destructor.
///
/// Counting is plain (non-atomic), as in the engine's non-thread-safe build: a
/// handle and its object belong to the thread that owns the engine data.
class ZHANDLES_API ZendRefCounted {
public:
    /// Takes the source's pointer (and its reference); the source becomes empty.
    ZendRefCounted(ZendRefCounted&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    ZendRefCounted(ZendRefCounted const&) = delete;
    ZendRefCounted& operator=(ZendRefCounted const&) = delete;

    /// Does nothing: no release, no count change. Derived classes release.
    /// Inline, so that a derived destructor does not call across the library
    /// boundary for nothing.
    virtual ~ZendRefCounted() = default;

    /// Takes the source's pointer and empties the source, then releases the
    /// held object (through the derived release()) and holds the taken one:
    /// the new object is the handle's before the old one can go, so a source
    /// that only the held object keeps alive survives. Self-assignment does nothing.
    ZendRefCounted& operator=(ZendRefCounted&& other) noexcept;

    /// Drops the handle's reference and leaves the handle empty.
    virtual void release() = 0;
    /// Writes the object's text dump at the given depth; returns the stream.
    virtual std::ostream& dump(std::ostream& os, int level) const = 0;

    /// The object's GC_IMMUTABLE bit; false for an empty handle.
    virtual bool isImmutable() const noexcept;
    /// The object's GC_PERSISTENT bit; false for an empty handle.
    virtual bool isPersistent() const noexcept;
    /// Adds one reference and returns the new count; 1 without counting for an
    /// immutable object, 0 for an empty handle.
    virtual unsigned int addRef() const noexcept;
    /// Drops one reference and returns the new count, never freeing, even at 0
    /// (whoever sees 0 destroys the object); 1 for an immutable object, 0 when empty.
    /// A count left above 0 offers the object to the engine's cycle collector
    /// as zval_ptr_dtor does (gc_check_possible_root: only collectable objects
    /// not yet in its buffer, i.e. request tables).
    virtual unsigned int delRef() const noexcept;

    /// Whether the handle holds an object.
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    /// Whether the handle is empty (holds no object).
    bool isNull() const noexcept { return ptr_ == nullptr; }

    /// Borrows: the reference stays with the handle.
    zend_refcounted* get() const noexcept { return ptr_; }
    /// Hands over: returns the pointer with the handle's reference and empties the handle.
    zend_refcounted* detach() noexcept {
        zend_refcounted* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

    /// The stored 32-bit count, also for immutable objects; 0 for an empty handle.
    unsigned int refCount() const noexcept { return ptr_ ? GC_REFCOUNT(ptr_) : 0; }

protected:
    ZendRefCounted() noexcept = default;
    /// Holds the pointer without any count change; null gives an empty handle.
    explicit ZendRefCounted(void* p) noexcept : ptr_(static_cast<zend_refcounted*>(p)) {}
    /// Overwrites the pointer: no count change, the previous object is not released.
    void set(void* p) noexcept { ptr_ = static_cast<zend_refcounted*>(p); }
    /// The body of every assignment: releases the held object (through the
    /// derived release()) and holds `incoming`, which the caller has already
    /// taken (shared, adopted or made), so that an object only the old one
    /// kept alive, or the memory of the source, survives the release.
    void replace(void* incoming) {
        release();
        set(incoming);
    }

private:
    zend_refcounted* ptr_ = nullptr;
};
