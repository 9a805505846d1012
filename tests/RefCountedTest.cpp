// RefCountedTest.cpp - the counting, borrowing and hand-over operations of the handle base.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include <zhandles/zhandles.h>

#include "Engine.h"

// Drives the reference counting, borrowing, hand-over and move operations of ZendRefCounted,
// mostly through Probe, a small derived handle that records its releases in a vector the test
// supplies. Each test builds an engine string or array, puts it in a handle, and compares the
// handle's answers with the count and flags read straight from the object. Whether a block was
// freed is asked of the engine helpers by address. Ownership matters throughout: a request string
// starts with one reference, and either the handle's destructor or the test gives it back, so
// tests detach wherever both would.
static_assert(sizeof(ZendRefCounted) == 2 * sizeof(void*), "a handle is a vtable pointer and the object pointer");
// With 8-byte pointers the base takes 16 bytes; a data member added to either derived handle would
// break the equality and stop the build.
static_assert(sizeof(ZendString) == sizeof(ZendRefCounted), "the string handle adds no members");
static_assert(sizeof(ZendArray) == sizeof(ZendRefCounted), "the array handle adds no members");

namespace {

// A handle of its own kind, so that the base can be driven directly: it adopts
// a request-memory string (or holds an immutable object) and logs each release
// with the pointer the handle held at that moment.
class Probe : public ZendRefCounted {
public:
    // Takes the pointer as it is, without raising the count, so the probe uses up the reference
    // its creator held. The void pointer lets strings, arrays and plain counted objects in without
    // a cast.
    explicit Probe(void* p, std::vector<zend_refcounted*>* log = nullptr) noexcept : ZendRefCounted(p), log_(log) {}
    Probe(Probe&&) noexcept = default;
    Probe(Probe const&) = delete;
    Probe& operator=(Probe const&) = delete;
    // The qualified call names the function that would run here anyway: by this point a derived
    // part is already gone, and virtual calls resolve to Probe.
    ~Probe() override { Probe::release(); }

    using ZendRefCounted::set;

    // Detaching first leaves the handle empty, so a second release finds null and frees nothing.
    // That null is still logged, which means a log entry shows that release ran, not that an
    // object was dropped.
    void release() override {
        zend_refcounted* p = detach();
        if (log_ != nullptr) {
            log_->push_back(p);
        }
        // Immutability is read from the flags here and not through isImmutable(), so a subclass
        // that overrides the answer still frees its object. efree() suits request memory only; a
        // persistent object must be detached before the probe goes.
        if (p != nullptr && (GC_FLAGS(p) & GC_IMMUTABLE) == 0 && GC_DELREF(p) == 0) {
            efree(p);
        }
    }
    std::ostream& dump(std::ostream& os, int) const override { return os << "probe"; }

private:
    // Borrowed, and written to even from the destructor, so the vector has to be declared before
    // the probe that uses it.
    std::vector<zend_refcounted*>* log_;
};

// Claims immutability for whatever it holds, to show that the counting
// operations ask through the virtual table.
class ClaimsImmutable : public Probe {
public:
    using Probe::Probe;
    bool isImmutable() const noexcept override { return true; }
};

// The caller owns the single reference. The false argument selects the request allocator, which
// matches the efree() in Probe::release().
zend_string* requestString(char const* text) { return zend_string_init(text, std::strlen(text), false); }

zend_array* emptyArray() { return const_cast<zend_array*>(&zend_empty_array); }

}  // namespace

TEST(RefCounted, AddRefAndDelRefReturnTheNewCount) {
    ZendString s("abc");
    zend_string* p = s.get();
    ASSERT_EQ(GC_REFCOUNT(p), 1u);

    EXPECT_EQ(s.addRef(), 2u);
    EXPECT_EQ(GC_REFCOUNT(p), 2u);
    EXPECT_EQ(s.refCount(), 2u);
    EXPECT_EQ(s.addRef(), 3u);
    EXPECT_EQ(s.delRef(), 2u);
    EXPECT_EQ(s.delRef(), 1u);
    EXPECT_EQ(GC_REFCOUNT(p), 1u);
}

TEST(RefCounted, DelRefToZeroNeverFrees) {
    ZendString s("abc");
    zend_string* p = s.get();

    // The count is now 0 but the handle still points to the block. It has to be detached before
    // the block is freed, or the handle's destructor would work on an object that is gone.
    EXPECT_EQ(s.delRef(), 0u);
    EXPECT_TRUE(engine::isLive(p));
    EXPECT_FALSE(engine::wasEfreed(p));
    EXPECT_EQ(GC_REFCOUNT(p), 0u);
    EXPECT_EQ(s.refCount(), 0u);

    // Whoever sees 0 destroys the object.
    efree(s.detach());
    EXPECT_TRUE(engine::wasEfreed(p));
}

TEST(RefCounted, ImmutableObjectsAreNeverCounted) {
    struct Case {
        char const* name;
        zend_refcounted* object;
    };
    Case const cases[] = {
        {"known interned string", reinterpret_cast<zend_refcounted*>(ZSTR_KNOWN(ZEND_STR_FUNCTION))},
        {"empty string", reinterpret_cast<zend_refcounted*>(ZSTR_EMPTY_ALLOC())},
        {"single-character string", reinterpret_cast<zend_refcounted*>(ZSTR_CHAR('x'))},
        {"empty immutable array", reinterpret_cast<zend_refcounted*>(emptyArray())},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Read beforehand because the stored count is the object's own affair: addRef() and
        // delRef() answer a fixed 1, while refCount() reports this stored number.
        uint32_t const stored = GC_REFCOUNT(c.object);
        Probe h(c.object);
        EXPECT_TRUE(h.isImmutable());
        EXPECT_EQ(h.addRef(), 1u);
        EXPECT_EQ(h.delRef(), 1u);
        // A second drop still answers 1, so a caller that destroys on 0 never does so for an
        // immutable object.
        EXPECT_EQ(h.delRef(), 1u);
        EXPECT_EQ(GC_REFCOUNT(c.object), stored);
        EXPECT_EQ(h.refCount(), stored);
    }
}

TEST(RefCounted, CountingAsksIsImmutableThroughTheVirtualTable) {
    zend_string* p = requestString("abc");
    {
        // The string's flags say it is countable and only the override says otherwise. Had
        // addRef() looked at the flags, it would have returned 2 and left the count at 2.
        ClaimsImmutable h(p);
        EXPECT_FALSE(GC_FLAGS(p) & GC_IMMUTABLE);
        EXPECT_EQ(h.addRef(), 1u);
        EXPECT_EQ(h.delRef(), 1u);
        EXPECT_EQ(GC_REFCOUNT(p), 1u);
    }
    // The destructor went by the real flags, took the count from 1 to 0 and freed the string.
    EXPECT_TRUE(engine::wasEfreed(p));
}

TEST(RefCounted, FlagsAreReadFromTheObject) {
    zend_string* persistent = zend_string_init("abc", 3, true);
    GC_ADD_FLAGS(persistent, GC_PERSISTENT_LOCAL);  // this thread's: the probe counts it during the request
    struct Case {
        char const* name;
        zend_refcounted* object;
        bool immutable;
        bool persistent;
    };
    ZendString request("abc");
    // Whether the engine's known strings carry GC_PERSISTENT depends on the
    // engine version (they live in persistent memory either way).
    zend_string* known = ZSTR_KNOWN(ZEND_STR_FUNCTION);
    bool const knownPersistent = (GC_FLAGS(known) & GC_PERSISTENT) != 0;
    Case const cases[] = {
        {"request string", reinterpret_cast<zend_refcounted*>(request.get()), false, false},
        {"persistent string", reinterpret_cast<zend_refcounted*>(persistent), false, true},
        {"interned string", reinterpret_cast<zend_refcounted*>(known), true, knownPersistent},
        {"empty immutable array", reinterpret_cast<zend_refcounted*>(emptyArray()), true, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Probe h(c.object);
        EXPECT_EQ(h.isImmutable(), c.immutable);
        EXPECT_EQ(h.isPersistent(), c.persistent);
        EXPECT_TRUE(h);
        EXPECT_FALSE(h.isNull());
        EXPECT_EQ(h.get(), c.object);
        // The probe only borrowed the object. Without this, its destructor would free the request
        // string while the other handle still holds it, and pass the persistent one to the wrong
        // allocator.
        h.detach();
    }
    zend_string_release(persistent);
}

TEST(RefCounted, EmptyHandleAnswers) {
    std::vector<zend_refcounted*> log;
    Probe probe(nullptr, &log);
    ZendString string;
    ZendArray array;
    struct Case {
        char const* name;
        ZendRefCounted* handle;
    };
    Case const cases[] = {{"probe", &probe}, {"string", &string}, {"array", &array}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZendRefCounted* h = c.handle;
        EXPECT_FALSE(*h);
        EXPECT_TRUE(h->isNull());
        EXPECT_EQ(h->get(), nullptr);
        EXPECT_EQ(h->refCount(), 0u);
        EXPECT_EQ(h->addRef(), 0u);
        EXPECT_EQ(h->delRef(), 0u);
        EXPECT_FALSE(h->isImmutable());
        EXPECT_FALSE(h->isPersistent());
        EXPECT_EQ(h->detach(), nullptr);
        EXPECT_TRUE(h->isNull());
    }
    // Checked while the probe is still alive, since its destructor will log a null. Up to here no
    // operation, detach() included, has gone through release().
    EXPECT_TRUE(log.empty());
}

TEST(RefCounted, GetLendsAndDetachHandsOver) {
    zend_string* p = requestString("abc");
    {
        Probe h(p);
        EXPECT_EQ(h.get(), reinterpret_cast<zend_refcounted*>(p));
        EXPECT_EQ(GC_REFCOUNT(p), 1u);
        EXPECT_EQ(h.detach(), reinterpret_cast<zend_refcounted*>(p));
        EXPECT_TRUE(h.isNull());
    }
    // The handle went without touching the count: the reference is ours now.
    EXPECT_TRUE(engine::isLive(p));
    EXPECT_EQ(GC_REFCOUNT(p), 1u);
    zend_string_release(p);
}

TEST(RefCounted, SetNeitherCountsNorReleases) {
    std::vector<zend_refcounted*> log;
    zend_string* first = requestString("first");
    zend_string* second = requestString("second");
    {
        Probe h(first, &log);
        // The first string now belongs to the test alone, which is why it is released by hand at
        // the end. The second is put back after the null so that the destructor frees it.
        h.set(second);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(h.get(), reinterpret_cast<zend_refcounted*>(second));
        EXPECT_EQ(GC_REFCOUNT(first), 1u);
        EXPECT_EQ(GC_REFCOUNT(second), 1u);
        EXPECT_TRUE(engine::isLive(first));
        h.set(nullptr);
        EXPECT_TRUE(h.isNull());
        h.set(second);
    }
    EXPECT_TRUE(engine::wasEfreed(second));
    EXPECT_EQ(GC_REFCOUNT(first), 1u);
    zend_string_release(first);
}

TEST(RefCounted, MoveConstructionTransfersThePointer) {
    std::vector<zend_refcounted*> log;
    zend_string* p = requestString("abc");
    Probe source(p, &log);
    Probe moved(std::move(source));
    EXPECT_TRUE(source.isNull());
    EXPECT_EQ(moved.get(), reinterpret_cast<zend_refcounted*>(p));
    EXPECT_EQ(GC_REFCOUNT(p), 1u);
    // The defaulted move copies the log pointer too, so both probes write to the log when they are
    // destroyed; it is empty only until then.
    EXPECT_TRUE(log.empty());
}

// The base's move assignment drops the held object through the derived
// release(), before it takes the source's pointer.
TEST(RefCounted, MoveAssignmentReleasesThroughTheVirtualTable) {
    std::vector<zend_refcounted*> log;
    zend_string* held = requestString("held");
    zend_string* incoming = requestString("incoming");
    Probe target(held, &log);
    Probe source(incoming);

    ZendRefCounted& base = target;
    // Assignment between probes is deleted, so the move has to go through base references. The log
    // pointer stays with the target, and the source has none, so the single entry can only come
    // from the target's release.
    ZendRefCounted& result = (base = std::move(source));

    EXPECT_EQ(&result, &base);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], reinterpret_cast<zend_refcounted*>(held));
    EXPECT_TRUE(engine::wasEfreed(held));
    EXPECT_EQ(target.get(), reinterpret_cast<zend_refcounted*>(incoming));
    EXPECT_TRUE(source.isNull());
    EXPECT_EQ(GC_REFCOUNT(incoming), 1u);
}

TEST(RefCounted, MoveAssignmentOfAStringHandleThroughTheBase) {
    ZendString target("held");
    ZendString source("incoming");
    zend_string* held = target.get();
    zend_string* incoming = source.get();

    // The casts select the base's assignment operator over any that ZendString has, and the held
    // string must still be freed.
    static_cast<ZendRefCounted&>(target) = std::move(static_cast<ZendRefCounted&>(source));

    EXPECT_TRUE(engine::wasEfreed(held));
    EXPECT_EQ(target.get(), incoming);
    EXPECT_TRUE(source.isNull());
    EXPECT_EQ(GC_REFCOUNT(incoming), 1u);
}

TEST(RefCounted, SelfMoveAssignmentDoesNothing) {
    std::vector<zend_refcounted*> log;
    zend_string* p = requestString("abc");
    Probe h(p, &log);
    ZendRefCounted& base = h;
    ZendRefCounted& alias = h;

    // Releasing before the self check would take the count from 1 to 0 and free the very string
    // the handle is meant to keep.
    base = std::move(alias);

    EXPECT_TRUE(log.empty());
    EXPECT_EQ(h.get(), reinterpret_cast<zend_refcounted*>(p));
    EXPECT_EQ(GC_REFCOUNT(p), 1u);
    EXPECT_TRUE(engine::isLive(p));
}
