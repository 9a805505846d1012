// StringOwnershipTest.cpp - how string handles create, share, adopt, copy, extract and release engine strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <zend_smart_str.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

using namespace std::literals;

namespace {

// Checks a string the library has just made: header, text, terminator and,
// for request memory, the size of the block asked of emalloc.
void expectNewString(zend_string const* s, std::string_view text, bool persistent, size_t block) {
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s, ZSTR_EMPTY_ALLOC());
    EXPECT_EQ(GC_REFCOUNT(s), 1u);
    // A persistent string made during a request is this thread's own (GC_PERSISTENT_LOCAL).
    EXPECT_EQ(GC_TYPE_INFO(s), persistent ? 0x196u : 0x16u);
    EXPECT_EQ(ZSTR_H(s), 0u);
    EXPECT_EQ(std::string_view(ZSTR_VAL(s), ZSTR_LEN(s)), text);
    EXPECT_EQ(ZSTR_VAL(s)[ZSTR_LEN(s)], '\0');
    if (persistent) {
        EXPECT_FALSE(engine::isLive(s));
    } else {
        EXPECT_EQ(engine::requestedSize(s), block);
    }
}

// Long enough that free() hands the block back to the C heap at once
// instead of parking it in the allocator's small-block cache, where it
// would still count as in use.
std::string const longText(4096, 'p');

// A persistent string this thread made during the request, marked as the
// engine marks such data (GC_PERSISTENT_LOCAL): counted like a request string.
zend_string* persistentString(std::string_view text) {
    zend_string* s = zend_string_init(text.data(), text.size(), true);
    GC_ADD_FLAGS(s, GC_PERSISTENT_LOCAL);
    return s;
}
// A persistent string made at module start-up: shared start-up data, which
// nothing counts during a request.
zend_string* startupString(std::string_view text) {
    engine::ModuleStartup startup;
    return zend_string_init(text.data(), text.size(), true);
}

// Runs `drop`, which must free the persistent block `p` of at least `size` bytes with free().
template <typename Drop>
void expectFreedPersistently(zend_string* p, size_t size, Drop drop) {
    size_t const before = engine::mallocInUse();
    drop();
    size_t const after = engine::mallocInUse();
    EXPECT_LE(after + size, before) << "the persistent block did not go back to the C heap";
    EXPECT_FALSE(engine::wasEfreed(p));
}

// A builder grown by the engine's own appends.
smart_str builderWith(std::string_view text, bool persistent) {
    smart_str b{};
    smart_str_appendl_ex(&b, text.data(), text.size(), persistent);
    return b;
}

}  // namespace

TEST(StringOwnership, TextMakesANewRequestString) {
    struct Case {
        char const* name;
        bool cString;  // given as char const*, else as a std::string_view of `size` bytes
        char const* data;
        size_t size;
        bool null;  // expects a null handle
        std::string_view text;
        size_t block;
    };
    Case const cases[] = {
        {"text of 3 bytes", true, "abc", 0, false, "abc", 32},
        {"text of 8 bytes", true, "abcdefgh", 0, false, "abcdefgh", 40},
        {"text that is only its NUL", true, "", 0, false, "", 32},
        {"text ends at its first NUL", true, "ab\0cd", 0, false, "ab", 32},
        {"null text", true, nullptr, 0, true, {}, 0},
        {"view of 3 bytes with a NUL inside", false, "a\0c", 3, false, "a\0c"sv, 32},
        {"view of 8 bytes", false, "abcdefgh", 8, false, "abcdefgh", 40},
        {"view of 9 bytes", false, "abcdefghi", 9, false, "abcdefghi", 40},
        {"view of 17 bytes", false, "abcdefghijklmnopq", 17, false, "abcdefghijklmnopq", 48},
        {"empty view", false, "", 0, false, "", 32},
        {"null view", false, nullptr, 0, true, {}, 0},
        {"null data with a length", false, nullptr, 5, true, {}, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = [&](ZendString const& h) {
            if (c.null) {
                EXPECT_TRUE(h.isNull());
            } else {
                expectNewString(h.get(), c.text, false, c.block);
            }
        };

        ZendString made = c.cString ? ZendString(c.data) : ZendString(std::string_view(c.data, c.size));
        check(made);

        // The assignment from text drops the held string first.
        ZendString target("previous text");
        zend_string* previous = target.get();
        if (c.cString) {
            target = c.data;
        } else {
            target = std::string_view(c.data, c.size);
        }
        EXPECT_TRUE(engine::wasEfreed(previous));
        check(target);
    }
}

TEST(StringOwnership, NullInputsGiveNullHandles) {
    struct Case {
        char const* name;
        ZendString (*make)();
    };
    Case const cases[] = {
        {"default", [] { return ZendString(); }},
        {"nullptr", [] { return ZendString(nullptr); }},
        {"shared null pointer", [] { return ZendString(static_cast<zend_string*>(nullptr), false); }},
        {"adopted null pointer", [] { return ZendString(static_cast<zend_string*>(nullptr), true); }},
        {"take of null", [] { return ZendString::take(nullptr); }},
        {"empty owning pointer", [] { return ZendString(ZendStringPtr()); }},
        {"deep copy of null", [] { return ZendString::deep_copy(nullptr, false); }},
        {"persistent deep copy of null", [] { return ZendString::deep_copy(nullptr, true); }},
        {"copy of a null handle",
         [] {
             ZendString const empty;
             return ZendString(empty);
         }},
        {"move of a null handle",
         [] {
             ZendString empty;
             return ZendString(std::move(empty));
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        size_t const blocks = engine::liveBlocks();
        ZendString h = c.make();
        EXPECT_TRUE(h.isNull());
        EXPECT_FALSE(h.isInterned());
        EXPECT_EQ(engine::liveBlocks(), blocks);
    }
}

// Sharing adds a reference that the handle drops again; adopting takes over
// one the caller held, which the handle drops. Interned strings are never counted.
TEST(StringOwnership, SharingAndAdoptingCountOnce) {
    struct Hold {
        char const* name;
        ZendString (*hold)(zend_string*);
        int whileHeld;   // count change while the handle lives
        int afterwards;  // count change once it is gone
    };
    Hold const holds[] = {
        {"shared", [](zend_string* p) { return ZendString(p, false); }, 1, 0},
        {"adopted", [](zend_string* p) { return ZendString(p, true); }, 0, -1},
        {"taken", [](zend_string* p) { return ZendString::take(p); }, 0, -1},
        {"adopted from an owning pointer",
         [](zend_string* p) {
             ZendStringPtr owned(p);
             ZendString h(std::move(owned));
             EXPECT_FALSE(owned);
             return h;
         },
         0, -1},
        {"copied",
         [](zend_string* p) {
             ZendString const sharing(p, false);
             return ZendString(sharing);
         },
         1, 0},
        {"moved",
         [](zend_string* p) {
             ZendString sharing(p, false);
             ZendString h(std::move(sharing));
             EXPECT_TRUE(sharing.isNull());
             return h;
         },
         1, 0},
    };
    ZendString request("request text");
    zend_string* persistent = persistentString("persistent text");
    zend_string* startup = startupString("start-up text");
    struct Source {
        char const* name;
        zend_string* string;
        bool interned;  // held without a reference: interned, or start-up data during a request
    };
    Source const sources[] = {
        {"request string", request.get(), false},
        {"persistent string of this thread", persistent, false},
        {"start-up string", startup, true},
        {"known interned string", ZSTR_KNOWN(ZEND_STR_FUNCTION), true},
        {"single-character string", ZSTR_CHAR('x'), true},
    };
    // An extra reference on the counted sources, so that an adopting handle
    // never drops the last one.
    GC_ADDREF(request.get());
    GC_ADDREF(persistent);
    for (Source const& source : sources) {
        zend_string* p = source.string;
        for (Hold const& c : holds) {
            SCOPED_TRACE(std::string(source.name) + ", " + c.name);
            uint32_t const before = GC_REFCOUNT(p);
            {
                ZendString h = c.hold(p);
                EXPECT_EQ(h.get(), p);
                EXPECT_EQ(h.isInterned(), ZSTR_IS_INTERNED(p) != 0);
                EXPECT_EQ(GC_REFCOUNT(p), source.interned ? before : before + c.whileHeld);
            }
            EXPECT_EQ(GC_REFCOUNT(p), source.interned ? before : before + c.afterwards);
            if (!source.interned && c.afterwards < 0) {
                GC_ADDREF(p);  // give back the reference the handle adopted
            }
        }
    }
    EXPECT_EQ(GC_REFCOUNT(request.get()), 2u);
    EXPECT_EQ(GC_REFCOUNT(persistent), 2u);
    EXPECT_EQ(GC_REFCOUNT(startup), 1u);
    GC_DELREF(request.get());
    GC_DELREF(persistent);
    zend_string_release(persistent);
    // At start-up the same string is counted like any other.
    {
        engine::ModuleStartup again;
        {
            ZendString h(startup, false);
            ZendString copy(h);  // NOLINT(performance-unnecessary-copy-initialization): the share is what is counted
            EXPECT_EQ(GC_REFCOUNT(startup), 3u);
        }
        EXPECT_EQ(GC_REFCOUNT(startup), 1u);
        zend_string_release(startup);
    }
}

// Dropping the last reference frees the block with the allocator it came
// from; dropping any other reference only counts down.
TEST(StringOwnership, DroppingAReference) {
    struct Drop {
        char const* name;
        void (*drop)(zend_string*);
    };
    Drop const drops[] = {
        {"release()",
         [](zend_string* p) {
             ZendString h = ZendString::take(p);
             h.release();
             EXPECT_TRUE(h.isNull());
         }},
        {"destructor", [](zend_string* p) { ZendString h(p, true); }},
        {"assignment of nullptr",
         [](zend_string* p) {
             ZendString h(p, true);
             h = nullptr;
             EXPECT_TRUE(h.isNull());
         }},
        {"move-assignment of a null handle",
         [](zend_string* p) {
             ZendString h(p, true);
             h = ZendString();
             EXPECT_TRUE(h.isNull());
         }},
        {"ZendStringPtrDestructor", [](zend_string* p) { ZendStringPtrDestructor()(p); }},
        {"owning pointer", [](zend_string* p) { ZendStringPtr owned(p); }},
    };
    for (Drop const& c : drops) {
        SCOPED_TRACE(c.name);

        zend_string* request = zend_string_init("abc", 3, false);
        GC_ADDREF(request);
        c.drop(request);
        EXPECT_EQ(GC_REFCOUNT(request), 1u);
        EXPECT_TRUE(engine::isLive(request));
        c.drop(request);
        EXPECT_TRUE(engine::wasEfreed(request));

        zend_string* persistent = persistentString(longText);
        GC_ADDREF(persistent);
        c.drop(persistent);
        EXPECT_EQ(GC_REFCOUNT(persistent), 1u);
        expectFreedPersistently(persistent, longText.size(), [&] { c.drop(persistent); });

        zend_string* interned = ZSTR_KNOWN(ZEND_STR_FUNCTION);
        uint32_t const stored = GC_REFCOUNT(interned);
        c.drop(interned);
        c.drop(interned);
        EXPECT_EQ(GC_REFCOUNT(interned), stored);
        EXPECT_EQ(ZSTR_VAL(interned), "function"sv);

        // Start-up data: a drop during a request changes no count (its
        // module-lifetime owner frees it); at shutdown the last drop frees it.
        zend_string* startup = startupString(longText);
        c.drop(startup);
        c.drop(startup);
        EXPECT_EQ(GC_REFCOUNT(startup), 1u);
        engine::ModuleStartup shutdown;
        expectFreedPersistently(startup, longText.size(), [&] { c.drop(startup); });
    }
    ZendStringPtrDestructor()(nullptr);
}

TEST(StringOwnership, DeepCopyMakesANewString) {
    ZendString request("function");
    zend_string_hash_val(request.get());
    zend_string* persistent = persistentString("function");
    zend_string_hash_val(persistent);
    zend_string* interned = ZSTR_KNOWN(ZEND_STR_FUNCTION);
    struct Source {
        char const* name;
        zend_string* string;
    };
    Source const sources[] = {
        {"request string", request.get()},
        {"persistent string", persistent},
        {"interned string", interned},
    };
    for (Source const& source : sources) {
        for (bool toPersistent : {false, true}) {
            SCOPED_TRACE(std::string(source.name) + (toPersistent ? " to persistent memory" : " to request memory"));
            uint32_t const count = GC_REFCOUNT(source.string);
            ZendString copy = ZendString::deep_copy(source.string, toPersistent);
            zend_string* p = copy.get();
            EXPECT_NE(p, source.string);
            expectNewString(p, "function", toPersistent, 40);
            EXPECT_FALSE(copy.isInterned());
            EXPECT_EQ(copy.isPersistent(), toPersistent);
            EXPECT_EQ(GC_REFCOUNT(source.string), count);
            EXPECT_NE(ZSTR_H(source.string), 0u);
            copy.release();
            EXPECT_EQ(engine::wasEfreed(p), !toPersistent);
        }
    }
    // At start-up a persistent copy is start-up data, not this thread's.
    {
        engine::ModuleStartup startup;
        ZendString shared = ZendString::deep_copy(request.get(), true);
        EXPECT_EQ(GC_TYPE_INFO(shared.get()), 0x96u);
    }
    // A block big enough for free() to show in the C heap's numbers.
    ZendString big = ZendString::deep_copy(ZendString(longText).get(), true);
    zend_string* p = big.get();
    expectNewString(p, longText, true, 0);
    expectFreedPersistently(p, longText.size(), [&] { big.release(); });
    zend_string_release(persistent);
}

TEST(StringOwnership, MoveAssignment) {
    ZendString target("held");
    ZendString source("incoming");
    zend_string* held = target.get();
    zend_string* incoming = source.get();

    ZendString& result = (target = std::move(source));
    EXPECT_EQ(&result, &target);
    EXPECT_TRUE(engine::wasEfreed(held));
    EXPECT_EQ(target.get(), incoming);
    EXPECT_EQ(GC_REFCOUNT(incoming), 1u);
    EXPECT_TRUE(source.isNull());
}

TEST(StringOwnership, CopyAssignment) {
    ZendString target("held");
    ZendString const source("shared");
    zend_string* held = target.get();

    ZendString& result = (target = source);
    EXPECT_EQ(&result, &target);
    EXPECT_TRUE(engine::wasEfreed(held));
    EXPECT_EQ(target.get(), source.get());
    EXPECT_EQ(GC_REFCOUNT(source.get()), 2u);

    zend_string* interned = ZSTR_KNOWN(ZEND_STR_FUNCTION);
    uint32_t const stored = GC_REFCOUNT(interned);
    ZendString const internedHandle(interned, false);
    target = internedHandle;
    EXPECT_EQ(GC_REFCOUNT(source.get()), 1u);
    EXPECT_EQ(target.get(), interned);
    EXPECT_EQ(GC_REFCOUNT(interned), stored);

    ZendString holding("held again");
    held = holding.get();
    ZendString const empty;
    holding = empty;
    EXPECT_TRUE(holding.isNull());
    EXPECT_TRUE(engine::wasEfreed(held));
}

TEST(StringOwnership, PointerAssignmentShares) {
    ZendString target("held");
    zend_string* held = target.get();
    zend_string* p = zend_string_init("shared", 6, false);

    ZendString& result = (target = p);
    EXPECT_EQ(&result, &target);
    EXPECT_TRUE(engine::wasEfreed(held));
    EXPECT_EQ(target.get(), p);
    EXPECT_EQ(GC_REFCOUNT(p), 2u);

    zend_string* interned = ZSTR_KNOWN(ZEND_STR_OBJECT);
    uint32_t const stored = GC_REFCOUNT(interned);
    target = interned;
    EXPECT_EQ(GC_REFCOUNT(p), 1u);
    EXPECT_EQ(target.get(), interned);
    EXPECT_EQ(GC_REFCOUNT(interned), stored);

    target = p;
    target = static_cast<zend_string*>(nullptr);
    EXPECT_TRUE(target.isNull());
    EXPECT_EQ(GC_REFCOUNT(p), 1u);
    zend_string_release(p);
}

// Assigning a handle what it already holds keeps the string; assigning it
// text read from its own string makes a fresh copy before the old one goes.
TEST(StringOwnership, AssigningAHandleItsOwnString) {
    struct Case {
        char const* name;
        void (*assign)(ZendString&);
        bool fresh;
        std::string_view text;
    };
    Case const cases[] = {
        {"move from itself",
         [](ZendString& h) {
             ZendString& alias = h;
             h = std::move(alias);
         },
         false, "own text of the handle"},
        {"copy from itself",
         [](ZendString& h) {
             ZendString const& alias = h;
             h = alias;
         },
         false, "own text of the handle"},
        {"the pointer it holds", [](ZendString& h) { h = h.get(); }, false, "own text of the handle"},
        {"a view of its text", [](ZendString& h) { h = h.view(); }, true, "own text of the handle"},
        {"its text as char const*", [](ZendString& h) { h = h.c_str(); }, true, "own text of the handle"},
        {"a view of the end of its text", [](ZendString& h) { h = h.view().substr(4); }, true, "text of the handle"},
    };
    for (bool shared : {false, true}) {
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (shared ? ", shared" : ", only reference"));
            ZendString h("own text of the handle");
            zend_string* p = h.get();
            ZendString other = shared ? h : ZendString();

            c.assign(h);

            EXPECT_EQ(h.view(), c.text);
            if (c.fresh) {
                EXPECT_NE(h.get(), p);
                expectNewString(h.get(), c.text, false, (c.text.size() + 32) & ~size_t{7});
                if (shared) {
                    EXPECT_EQ(GC_REFCOUNT(p), 1u);
                } else {
                    EXPECT_TRUE(engine::wasEfreed(p));
                }
            } else {
                EXPECT_EQ(h.get(), p);
                EXPECT_TRUE(engine::isLive(p));
                EXPECT_EQ(GC_REFCOUNT(p), shared ? 2u : 1u);
            }
        }
    }
}

TEST(StringOwnership, ExtractFromABuilderWithoutAString) {
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent" : "request");
        uint32_t const stored = GC_REFCOUNT(ZSTR_EMPTY_ALLOC());
        smart_str b{};
        {
            ZendStringPtr owned = ZendString::smartStrExtract(b, persistent);
            EXPECT_EQ(owned.get(), ZSTR_EMPTY_ALLOC());
        }
        EXPECT_EQ(b.s, nullptr);
        EXPECT_EQ(b.a, 0u);
        EXPECT_EQ(GC_REFCOUNT(ZSTR_EMPTY_ALLOC()), stored);
        EXPECT_EQ(engine::liveBlocks(), 0u);
    }
}

// The builder's string is trimmed to its length in place, forgetting its hash.
TEST(StringOwnership, ExtractTrimsAStringOnlyTheBuilderHolds) {
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent" : "request");
        smart_str b = builderWith("abc", persistent);
        ASSERT_GT(b.a, 3u);
        zend_string* built = b.s;
        zend_string_hash_val(built);
        GC_ADD_FLAGS(built, IS_STR_VALID_UTF8);
        ZSTR_VAL(built)[3] = 'X';

        ZendStringPtr owned = ZendString::smartStrExtract(b, persistent);
        zend_string* s = owned.get();
        EXPECT_EQ(b.s, nullptr);
        EXPECT_EQ(b.a, 3u);
        EXPECT_EQ(std::string_view(ZSTR_VAL(s), ZSTR_LEN(s)), "abc");
        EXPECT_EQ(ZSTR_VAL(s)[3], '\0');
        EXPECT_EQ(GC_REFCOUNT(s), 1u);
        EXPECT_EQ(ZSTR_H(s), 0u);
        EXPECT_EQ(GC_FLAGS(s) & IS_STR_VALID_UTF8, 0u);
        EXPECT_EQ(GC_TYPE_INFO(s), persistent ? 0x196u : 0x16u);  // this thread's persistent string
        if (!persistent) {
            EXPECT_TRUE(s == built || engine::wasEfreed(built));
            EXPECT_EQ(engine::requestedSize(s), 3u + 32u);
        }

        ZendString h(std::move(owned));
        EXPECT_FALSE(owned);
        EXPECT_EQ(h.get(), s);
        EXPECT_EQ(GC_REFCOUNT(s), 1u);
    }
}

// A string that others hold too is copied; the builder's reference on it goes.
TEST(StringOwnership, ExtractCopiesAStringHeldElsewhere) {
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent" : "request");
        smart_str b = builderWith("abc", persistent);
        ASSERT_GT(b.a, 3u);
        zend_string* built = b.s;
        if (persistent) {
            GC_ADD_FLAGS(built, GC_PERSISTENT_LOCAL);  // this thread's, so that the test may count it
        }
        GC_ADDREF(built);
        ZSTR_VAL(built)[3] = 'X';

        ZendStringPtr owned = ZendString::smartStrExtract(b, persistent);
        EXPECT_NE(owned.get(), built);
        expectNewString(owned.get(), "abc", persistent, 32);
        EXPECT_EQ(b.s, nullptr);
        EXPECT_EQ(b.a, 3u);
        EXPECT_EQ(GC_REFCOUNT(built), 1u);
        EXPECT_EQ(std::string_view(ZSTR_VAL(built), ZSTR_LEN(built)), "abc");
        zend_string_release_ex(built, persistent);
    }
}

// A builder with no spare room gives its own string, only terminated.
TEST(StringOwnership, ExtractKeepsAStringWithoutSpareRoom) {
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent" : "request");
        smart_str b = builderWith("abc", persistent);
        smart_str_trim_to_size_ex(&b, persistent);
        ASSERT_EQ(b.a, 3u);
        zend_string* built = b.s;
        zend_ulong const hash = zend_string_hash_val(built);
        GC_ADD_FLAGS(built, IS_STR_VALID_UTF8);
        uint32_t const typeInfo = GC_TYPE_INFO(built);
        ZSTR_VAL(built)[3] = 'X';

        ZendStringPtr owned = ZendString::smartStrExtract(b, persistent);
        EXPECT_EQ(owned.get(), built);
        EXPECT_EQ(ZSTR_VAL(built)[3], '\0');
        EXPECT_EQ(ZSTR_H(built), hash);
        // Unchanged, but that a persistent one is now marked as this thread's.
        EXPECT_EQ(GC_TYPE_INFO(built), typeInfo | (persistent ? GC_PERSISTENT_LOCAL : 0u));
        EXPECT_EQ(GC_REFCOUNT(built), 1u);
        EXPECT_EQ(b.s, nullptr);
        EXPECT_EQ(b.a, 3u);
    }
}
