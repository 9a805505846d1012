// ValueTest.cpp - ZVal: the engine values it makes, the references it carries, and its typed access.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <zend_API.h>
#include <zhandles/zhandles.h>

#include "Engine.h"
#include "ValueDrops.h"
#include "FrozenTable.h"
#include "PhpCode.h"

namespace {

using engine::FrozenTable;

// The cast is needed because the engine declares its shared empty array const while the handles
// take a plain zend_array*. It is immutable, so no reference may be counted on it. A value made
// from it has type info 7, an array with no flags.
zend_array* engineEmptyArray() { return const_cast<zend_array*>(&zend_empty_array); }

// Returns a new request-memory string with count 1, and the caller owns that reference: it must be
// adopted by a value or released.
zend_string* requestString(char const* text) { return zend_string_init(text, std::strlen(text), false); }

// Bytes of the block that holds a string of this length.
size_t blockSize(size_t length) { return ZEND_MM_ALIGNED_SIZE(_ZSTR_STRUCT_SIZE(length)); }

// A persistent string large enough that its free() shows plainly in mallocInUse().
constexpr size_t kPersistentLength = 16000;
// The request string `text` is only the source. The deep copy made with `true` lives in malloc
// memory, and `text` is released on return, so the caller receives one handle to a persistent
// string with count 1.
ZendString persistentString() {
    ZendString text(std::string(kPersistentLength, 'p'));
    return ZendString::deep_copy(text.get(), true);
}

// Runs `drop` and tells whether a block of `bytes` went back to malloc meanwhile.
template <class Drop>
bool freesMallocBlock(size_t bytes, Drop&& drop) {
    // The two readings must bracket the call closely, since the result is a net figure: a malloc
    // made by `drop` would hide a free of the same size.
    size_t before = engine::mallocInUse();
    drop();
    size_t after = engine::mallocInUse();
    // Adding on the left avoids an unsigned subtraction that would wrap if usage grew. On a 64-bit
    // build a 16000-byte string takes 24 + 16000 + 1 = 16025 bytes, aligned to 16032, so from
    // 50000 in use the reading must fall to 33968 or less.
    return after + bytes <= before;
}

}  // namespace

// Each row pairs a way of making a value with the type info word it must write. The low byte is
// the type and the byte above it the flags: 0x106 is a string (6) with the refcounted flag, 0x307
// an array (7) that is refcounted and collectable, and a plain 6 or 7 is uncounted.
TEST(Value, ConstructorsAndFactoriesWriteTheEngineTypeInfo) {
    FrozenTable frozen;
    struct Case {
        char const* name;
        // A plain function pointer, so the lambdas can capture nothing and the frozen table has to
        // come in as an argument. Making the value on call also gives every row a fresh object,
        // which the count of 1 checked below depends on.
        ZVal (*make)(zend_array* frozen);
        uint32_t typeInfo;
    } const cases[] = {
        {"ZVal()", [](zend_array*) { return ZVal(); }, IS_UNDEF},
        {"ZVal(long long)", [](zend_array*) { return ZVal(42LL); }, IS_LONG},
        {"ZVal(int)", [](zend_array*) { return ZVal(42); }, IS_LONG},
        {"ZVal(true)", [](zend_array*) { return ZVal(true); }, IS_TRUE},
        {"ZVal(false)", [](zend_array*) { return ZVal(false); }, IS_FALSE},
        {"ZVal(double)", [](zend_array*) { return ZVal(1.5); }, IS_DOUBLE},
        {"makeNull", [](zend_array*) { return ZVal::makeNull(); }, IS_NULL},
        {"makeFalse", [](zend_array*) { return ZVal::makeFalse(); }, IS_FALSE},
        {"makeTrue", [](zend_array*) { return ZVal::makeTrue(); }, IS_TRUE},
        {"makeBool(false)", [](zend_array*) { return ZVal::makeBool(false); }, 2},
        {"makeBool(true)", [](zend_array*) { return ZVal::makeBool(true); }, 3},
        {"makeLong", [](zend_array*) { return ZVal::makeLong(-1); }, IS_LONG},
        {"makeDouble", [](zend_array*) { return ZVal::makeDouble(-0.5); }, IS_DOUBLE},
        // Strings: interned 6, counted 0x106, whichever way they come in.
        {"ZVal(known string)", [](zend_array*) { return ZVal(ZSTR_KNOWN(ZEND_STR_OBJECT)); }, 6},
        {"ZVal(single char string)", [](zend_array*) { return ZVal(ZSTR_CHAR('x')); }, 6},
        {"ZVal(engine empty string)", [](zend_array*) { return ZVal(ZSTR_EMPTY_ALLOC()); }, 6},
        {"makeString(interned handle)",
         [](zend_array*) { return ZVal::makeString(ZendString(ZSTR_KNOWN(ZEND_STR_OBJECT), false)); }, 6},
        {"ZVal(counted zend_string*)", [](zend_array*) { return ZVal(requestString("c")); }, 0x106},
        {"makeString(counted zend_string*)", [](zend_array*) { return ZVal::makeString(requestString("c")); }, 0x106},
        {"ZVal(ZendString)", [](zend_array*) { return ZVal(ZendString("c")); }, 0x106},
        {"makeString(ZendString)", [](zend_array*) { return ZVal::makeString(ZendString("c")); }, 0x106},
        {"ZVal(persistent string)", [](zend_array*) { return ZVal(ZendString::deep_copy(ZSTR_CHAR('p'), true)); },
         0x106},
        // Arrays: counted 0x307, immutable 7.
        {"ZVal(zend_array*)", [](zend_array*) { return ZVal(zend_new_array(0)); }, 0x307},
        {"makeArray(zend_array*)", [](zend_array*) { return ZVal::makeArray(zend_new_array(0)); }, 0x307},
        {"ZVal(ZendArray)", [](zend_array*) { return ZVal(ZendArray(size_t{0})); }, 0x307},
        {"makeArray(ZendArray)", [](zend_array*) { return ZVal::makeArray(ZendArray(size_t{0})); }, 0x307},
        {"ZVal(engine empty array)", [](zend_array*) { return ZVal(engineEmptyArray()); }, 7},
        {"makeArray(engine empty array)", [](zend_array*) { return ZVal::makeArray(engineEmptyArray()); }, 7},
        {"ZVal(frozen table)", [](zend_array* f) { return ZVal(f); }, 7},
        {"makeArray(frozen table handle)", [](zend_array* f) { return ZVal::makeArray(ZendArray(f)); }, 7},
        // Nothing to hold: a null pointer or a null handle is a null value.
        {"ZVal(null zend_string*)", [](zend_array*) { return ZVal(static_cast<zend_string*>(nullptr)); }, IS_NULL},
        {"makeString(null zend_string*)",
         [](zend_array*) { return ZVal::makeString(static_cast<zend_string*>(nullptr)); }, IS_NULL},
        {"ZVal(null ZendString)", [](zend_array*) { return ZVal(ZendString()); }, IS_NULL},
        {"makeString(null ZendString)", [](zend_array*) { return ZVal::makeString(ZendString()); }, IS_NULL},
        {"ZVal(null zend_array*)", [](zend_array*) { return ZVal(static_cast<zend_array*>(nullptr)); }, IS_NULL},
        {"makeArray(null zend_array*)", [](zend_array*) { return ZVal::makeArray(static_cast<zend_array*>(nullptr)); },
         IS_NULL},
        {"ZVal(null ZendArray)", [](zend_array*) { return ZVal(ZendArray()); }, IS_NULL},
        {"makeArray(null ZendArray)", [](zend_array*) { return ZVal::makeArray(ZendArray()); }, IS_NULL},
    };
    // Both immutable tables are shared by several rows. Their counts are read before the first
    // value is made, so that one stray addref or release in a row shows up after the loop.
    uint32_t const frozenCount = GC_REFCOUNT(frozen.get());
    uint32_t const emptyCount = GC_REFCOUNT(engineEmptyArray());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZVal v = c.make(frozen.get());
        EXPECT_EQ(v.getTypeInfo(), c.typeInfo);
        // For 0x307 this expects type 7 here and flags 3 on the next line.
        EXPECT_EQ(v.getType(), c.typeInfo & 0xff);
        EXPECT_EQ(v.getTypeFlags(), c.typeInfo >> 8);
        // Flags of zero mean there is no count to check: a long or a double holds no pointer at
        // all, and an interned string or immutable table does not count the value as a holder.
        if (v.getTypeFlags() != 0) {
            EXPECT_EQ(GC_REFCOUNT(Z_COUNTED_P(v.get())), 1u);  // the value's own, adopted reference
        }
    }
    EXPECT_EQ(GC_REFCOUNT(frozen.get()), frozenCount);
    EXPECT_EQ(GC_REFCOUNT(engineEmptyArray()), emptyCount);
    EXPECT_TRUE(frozen.intact());
}

// One value of every kind, read through every test and every accessor.
TEST(Value, TypeTestsAndTypedAccessAcrossAllKinds) {
    // Which type tests hold, one bit each.
    constexpr unsigned Undef = 1, Null = 2, False = 4, True = 8, Bool = 16, Long = 32, Double = 64, String = 128,
                       Array = 256, Truthy = 512;
    // Names the one typed accessor that must succeed for a sample. All the others must throw, and
    // None means that all five throw.
    enum class Accepts { None, AsBool, AsLong, AsDouble, AsString, AsArray };
    struct Sample {
        char const* name;
        ZVal value;
        unsigned tests;
        Accepts accepts;
        bool boolValue = false;
        long long longValue = 0;
        double doubleValue = 0;
    };

    FrozenTable frozen;
    // A raw reference wrapping a string. ZVAL_NEW_REF moves the content of `inner` into the new
    // reference, which then owns the string, so `inner` must not be destroyed as well.
    zval reference;
    {
        zval inner;
        ZVAL_STR(&inner, requestString("behind a reference"));
        ZVAL_NEW_REF(&reference, &inner);
    }
    zval object;
    object_init(&object);

    // The trailing fields are positional: boolValue, longValue, doubleValue. A long sample
    // therefore has to spell out `false` before its number, and the integral double both `false`
    // and 0.
    std::vector<Sample> samples;
    samples.push_back({"undef", ZVal(), Undef, Accepts::None});
    // The Truthy bit records the value's operator bool, which asks whether there is a value at
    // all. Null, false and zero carry it too, and undef alone does not. PHP's notion of truth is
    // isTruthy(), tested at the end of the file.
    samples.push_back({"null", ZVal::makeNull(), Null | Truthy, Accepts::None});
    samples.push_back({"false", ZVal::makeFalse(), False | Bool | Truthy, Accepts::AsBool, false});
    samples.push_back({"true", ZVal::makeTrue(), True | Bool | Truthy, Accepts::AsBool, true});
    samples.push_back({"zero", ZVal(0), Long | Truthy, Accepts::AsLong, false, 0});
    samples.push_back({"minus one", ZVal::makeLong(-1), Long | Truthy, Accepts::AsLong, false, -1});
    samples.push_back({"largest long", ZVal(ZEND_LONG_MAX), Long | Truthy, Accepts::AsLong, false, ZEND_LONG_MAX});
    samples.push_back({"integral double", ZVal(1.0), Double | Truthy, Accepts::AsDouble, false, 0, 1.0});
    samples.push_back({"interned numeric string", ZVal(ZSTR_CHAR('1')), String | Truthy, Accepts::AsString});
    samples.push_back({"counted string", ZVal(ZendString("true")), String | Truthy, Accepts::AsString});
    samples.push_back({"counted array", ZVal(ZendArray(size_t{0})), Array | Truthy, Accepts::AsArray});
    samples.push_back({"engine empty array", ZVal(engineEmptyArray()), Array | Truthy, Accepts::AsArray});
    samples.push_back({"frozen table", ZVal(frozen.get()), Array | Truthy, Accepts::AsArray});
    // take() adopts the raw zval's reference and leaves the source undefined, so neither
    // `reference` nor `object` needs a destructor call here. The expected bits show that the type
    // tests do not look through a reference: the string behind it does not set String.
    samples.push_back({"reference to a string", ZVal::take(reference), Truthy, Accepts::None});
    samples.push_back({"object", ZVal::take(object), Truthy, Accepts::None});

    struct Accessor {
        Accepts kind;
        char const* message;
        void (*call)(ZVal const&);
    } const accessors[] = {
        {Accepts::AsBool, "Not a boolean value", [](ZVal const& v) { (void)v.asBool(); }},
        {Accepts::AsLong, "Not a long value", [](ZVal const& v) { (void)v.asLong(); }},
        {Accepts::AsDouble, "Not a double value", [](ZVal const& v) { (void)v.asDouble(); }},
        {Accepts::AsString, "Not a string", [](ZVal const& v) { (void)v.asString(); }},
        {Accepts::AsArray, "Not an array", [](ZVal const& v) { (void)v.asArray(); }},
    };

    for (Sample const& s : samples) {
        SCOPED_TRACE(s.name);
        ZVal const& v = s.value;
        // Gathers the answers of all the tests into one mask, so a test that wrongly holds fails
        // the comparison just as a missing one does. For false the mask is 4 + 16 + 512 = 532:
        // isFalse, isBool and operator bool.
        unsigned seen = (v.isUndef() ? Undef : 0u) | (v.isNull() ? Null : 0u) | (v.isFalse() ? False : 0u) |
                        (v.isTrue() ? True : 0u) | (v.isBool() ? Bool : 0u) | (v.isLong() ? Long : 0u) |
                        (v.isDouble() ? Double : 0u) | (v.isString() ? String : 0u) | (v.isArray() ? Array : 0u) |
                        (static_cast<bool>(v) ? Truthy : 0u);
        EXPECT_EQ(seen, s.tests);

        // Taken before the accessors run, so the checks in the loop can prove that a refused
        // access neither changes the value nor leaks or drops a reference.
        uint32_t const typeInfo = v.getTypeInfo();
        bool const counted = (typeInfo & 0xff00) != 0;
        uint32_t const count = counted ? GC_REFCOUNT(Z_COUNTED_P(v.get())) : 0;
        for (Accessor const& a : accessors) {
            // The matching accessor is skipped here because it must not throw. Its result is
            // checked in the switch below.
            if (a.kind == s.accepts) {
                continue;
            }
            try {
                a.call(v);
                // Reached only when the accessor returned normally. The failure is recorded
                // without ending the loop, so the remaining accessors are still tried.
                ADD_FAILURE() << "no exception where \"" << a.message << "\" was due";
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), a.message);
            }
            EXPECT_EQ(v.getTypeInfo(), typeInfo);
            if (counted) {
                EXPECT_EQ(GC_REFCOUNT(Z_COUNTED_P(v.get())), count);
            }
        }

        switch (s.accepts) {
        case Accepts::None: break;
        case Accepts::AsBool: EXPECT_EQ(v.asBool(), s.boolValue); break;
        case Accepts::AsLong: EXPECT_EQ(v.asLong(), s.longValue); break;
        case Accepts::AsDouble: EXPECT_EQ(v.asDouble(), s.doubleValue); break;
        case Accepts::AsString:
        case Accepts::AsArray: {
            // The handle shares the value's object: one more reference while
            // it lives, none for an interned string or an immutable table.
            uint32_t const stored = GC_REFCOUNT(Z_COUNTED_P(v.get()));
            // Takes the common base of both handle types, so one check serves strings and arrays.
            // The handle passed in is a temporary that lives until the call ends: a counted string
            // at 1 reads 2 inside, and is back at `stored` afterwards.
            auto sharesTheObject = [&](ZendRefCounted const& h) {
                EXPECT_EQ(static_cast<void*>(h.get()), Z_PTR_P(v.get()));
                EXPECT_EQ(h.refCount(), stored + (counted ? 1 : 0));
            };
            if (s.accepts == Accepts::AsString) {
                sharesTheObject(v.asString());
            } else {
                sharesTheObject(v.asArray());
            }
            EXPECT_EQ(GC_REFCOUNT(Z_COUNTED_P(v.get())), stored);
            EXPECT_EQ(v.getTypeInfo(), typeInfo);
            break;
        }
        }
    }
    // The values go before the last check, so that it also covers what their release does to the
    // frozen table.
    samples.clear();
    EXPECT_TRUE(frozen.intact());
}

namespace {

// Walks a value through copies, moves, self-assignments and releases of one
// object held by `keep`: each live counted value holds one reference, and an
// uncounted object (interned string, immutable table) never changes count.
template <class Handle>
void checkReferenceCounting(Handle const& keep, uint32_t typeInfo) {
    // Any flag in the second byte marks a counted value: 0x106 and 0x307 pass, a plain 6 or 7 does
    // not.
    bool const counted = (typeInfo & 0xff00) != 0;
    uint32_t const base = keep.refCount();
    // Expected count for a number of live values besides the references that existed at the start.
    // With a base of 1, three holders of a counted object give 4, while an uncounted object stays
    // at its base however many values point to it.
    auto count = [&](uint32_t holders) { return base + (counted ? holders : 0); };

    ZVal a(keep);  // a copy of the handle passes its reference in
    EXPECT_EQ(a.getTypeInfo(), typeInfo);
    EXPECT_EQ(Z_PTR_P(a.get()), static_cast<void*>(keep.get()));
    EXPECT_EQ(keep.refCount(), count(1));

    // From here on the arguments to count() follow the holders among a, b, c and d: after these
    // two copies they are a, b and c.
    ZVal b(a);
    ZVal c(*a.get());  // from the raw engine value
    EXPECT_EQ(keep.refCount(), count(3));
    // A move hands the reference on without touching the count, so the holders are now a, c and d,
    // and b is undefined.
    ZVal d(std::move(b));
    EXPECT_TRUE(b.isUndef());
    EXPECT_EQ(d.getTypeInfo(), typeInfo);
    EXPECT_EQ(keep.refCount(), count(3));

    c = a;  // releases its own, then shares
    EXPECT_EQ(keep.refCount(), count(3));
    // d gives up its old reference and takes over c's, so the total falls by one and leaves a and
    // d.
    d = std::move(c);
    EXPECT_TRUE(c.isUndef());
    EXPECT_EQ(keep.refCount(), count(2));

    // Self-assignment must be neutral. An assignment that released first and then read its source
    // would lose the value. `keep` and d still hold the object here, so such a mistake shows as a
    // wrong count or type and not as a freed block.
    ZVal& alias = a;
    a = alias;
    a = std::move(alias);
    EXPECT_EQ(a.getTypeInfo(), typeInfo);
    EXPECT_EQ(keep.refCount(), count(2));

    {
        // `if constexpr` discards the branch that does not fit Handle. Without it the lambda would
        // have two different return types and fail to compile.
        Handle shared = [&] {
            if constexpr (std::is_same_v<Handle, ZendString>) {
                return a.asString();
            } else {
                return a.asArray();
            }
        }();
        EXPECT_EQ(shared.get(), keep.get());
        EXPECT_EQ(keep.refCount(), count(3));
    }
    EXPECT_EQ(keep.refCount(), count(2));

    // The second release finds an undefined value and must do nothing. If it dropped another
    // reference, the count would reach count(0) while d still holds the object.
    a.release();
    a.release();
    EXPECT_TRUE(a.isUndef());
    EXPECT_EQ(keep.refCount(), count(1));
    // Assigning a plain long must also release what the value held before. This ends the last of
    // the four values, so only the references from the start remain.
    d = ZVal(7);
    EXPECT_EQ(keep.refCount(), count(0));
}

}  // namespace

TEST(Value, CopiesShareMovesTransferAndReleasesDrop) {
    // Declared outside the blocks so that it outlives the values made from it and can be inspected
    // once they are gone.
    FrozenTable frozen;
    {
        SCOPED_TRACE("counted string");
        checkReferenceCounting(ZendString("counted"), 0x106);
    }
    {
        SCOPED_TRACE("interned string");
        checkReferenceCounting(ZendString(ZSTR_KNOWN(ZEND_STR_OBJECT), false), 6);
    }
    {
        SCOPED_TRACE("persistent string");
        checkReferenceCounting(persistentString(), 0x106);
    }
    {
        SCOPED_TRACE("counted array");
        checkReferenceCounting(ZendArray(size_t{0}), 0x307);
    }
    {
        SCOPED_TRACE("engine empty array");
        checkReferenceCounting(ZendArray(engineEmptyArray()), 7);
    }
    {
        SCOPED_TRACE("frozen table");
        checkReferenceCounting(ZendArray(frozen.get()), 7);
    }
    EXPECT_TRUE(frozen.intact());
}

TEST(Value, HandlesAndPointersPassTheirReferenceIn) {
    ZendString s("moved");
    zend_string* str = s.get();
    // The handle must come out null with the count still 1. If it kept its pointer, the handle and
    // the value would both release the one reference.
    ZVal fromString(std::move(s));
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(Z_STR_P(fromString.get()), str);
    EXPECT_EQ(GC_REFCOUNT(str), 1u);

    ZendArray a(size_t{0});
    zend_array* table = a.get();
    ZVal fromArray = ZVal::makeArray(std::move(a));
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(Z_ARR_P(fromArray.get()), table);
    EXPECT_EQ(GC_REFCOUNT(table), 1u);

    zend_string* raw = requestString("adopted");
    // A raw pointer is adopted, not shared: the count stays 1, and the test must not release `raw`
    // itself.
    ZVal fromRaw = ZVal::makeString(raw);
    EXPECT_EQ(GC_REFCOUNT(raw), 1u);

    // The values hold the only references: dropping them frees every block.
    fromString.release();
    fromArray.release();
    fromRaw.release();
    EXPECT_TRUE(engine::wasEfreed(str));
    EXPECT_TRUE(engine::wasEfreed(table));
    EXPECT_TRUE(engine::wasEfreed(raw));
}

// take, detach, copies and moves carry the value word and type info; the
// extra word belongs to the destination.
TEST(Value, TransfersLeaveTheExtraWordAlone) {
    // The engine uses the extra word for the owner of the slot, for example as the collision link
    // of a hash bucket. A transfer that copied the whole zval would break such a chain, so each
    // zval here is marked with its own pattern.
    zval src;
    zend_string* str = requestString("carried");
    ZVAL_STR(&src, str);
    Z_EXTRA(src) = 0x5eed;
    // Only the type of the source is reset. Its pointer stays in place, as checked below, but an
    // undefined zval owns nothing, so the string still has one owner.
    ZVal v = ZVal::take(src);
    EXPECT_EQ(Z_TYPE_INFO(src), uint32_t{IS_UNDEF});
    EXPECT_EQ(Z_STR(src), str);
    EXPECT_EQ(Z_EXTRA(src), 0x5eedu);
    EXPECT_EQ(v.getTypeInfo(), 0x106u);
    EXPECT_EQ(GC_REFCOUNT(str), 1u);

    // Starts as a long, which holds no reference, so nothing is lost when detach() overwrites it.
    // Afterwards `out` owns the string and `v` is undefined.
    zval out;
    ZVAL_LONG(&out, 99);
    Z_EXTRA(out) = 0xbeef;
    v.detach(out);
    EXPECT_TRUE(v.isUndef());
    EXPECT_EQ(Z_TYPE_INFO(out), 0x106u);
    EXPECT_EQ(Z_STR(out), str);
    EXPECT_EQ(Z_EXTRA(out), 0xbeefu);
    EXPECT_EQ(GC_REFCOUNT(str), 1u);

    // Assignments write into an existing value, so the destination's pattern has to survive both
    // the move here and the copy below. The copy shares the string, which brings its count to 2.
    ZVal moved(3);
    Z_EXTRA_P(moved.get()) = 0xcafe;
    moved = ZVal::take(out);
    EXPECT_EQ(Z_EXTRA_P(moved.get()), 0xcafeu);
    ZVal copied(1.0);
    Z_EXTRA_P(copied.get()) = 0xf00d;
    copied = moved;
    EXPECT_EQ(Z_EXTRA_P(copied.get()), 0xf00du);
    EXPECT_EQ(GC_REFCOUNT(str), 2u);

    // What is written through get() is the value's to release.
    ZVal edited;
    zend_string* written = requestString("written in place");
    ZVAL_STR(edited.get(), written);
    edited.release();
    EXPECT_TRUE(engine::wasEfreed(written));
}

// Whichever way a value drops the last reference, the object goes back to
// the allocator it came from: efree for request memory, free for a
// persistent string (the engine's own release would efree it and abort).
TEST(Value, LastReferenceFreesWithTheRightAllocator) {
    for (engine::ValueDrop const& w : engine::valueDrops) {
        SCOPED_TRACE(w.name);
        {
            // The value is built inside the optional from a temporary handle, so it holds the only
            // reference and the callback can end its lifetime as well as reset it. The block's
            // address is saved first because the value may be gone afterwards.
            std::optional<ZVal> v(std::in_place, ZendString(std::string(100, 'r')));
            void* block = Z_PTR_P(v->get());
            w.drop(v);
            EXPECT_TRUE(engine::wasEfreed(block));
        }
        {
            std::optional<ZVal> v(std::in_place, ZendArray(size_t{0}));
            void* block = Z_PTR_P(v->get());
            w.drop(v);
            EXPECT_TRUE(engine::wasEfreed(block));
        }
        {
            ZendString p = persistentString();
            ASSERT_TRUE(p.isPersistent());
            zend_string* block = p.get();
            // Moving `p` in leaves the value as sole owner, and `second` then raises the count to
            // 2. Releasing `second` must free nothing; the tested drop then takes the count from 1
            // to 0 and must return the block to malloc.
            std::optional<ZVal> v(std::in_place, std::move(p));
            ZVal second(*v);
            EXPECT_EQ(GC_REFCOUNT(block), 2u);
            EXPECT_FALSE(freesMallocBlock(blockSize(kPersistentLength), [&] { second.release(); }));
            EXPECT_EQ(GC_REFCOUNT(block), 1u);
            EXPECT_TRUE(freesMallocBlock(blockSize(kPersistentLength), [&] { w.drop(v); }));
            EXPECT_FALSE(engine::wasEfreed(block));
        }
    }
}

namespace {

// Every element edit, with the key it needs (a ZendString key only where the
// edit takes one).
struct Edit {
    char const* name;
    // The value comes in by value, so a call uses up exactly the reference it is given, whether
    // the edit accepts or refuses it.
    bool (*apply)(ZendArray& a, ZendString const& key, ZVal value);
    bool takesStringKey;
};
// The rows that take no string key ignore the one passed in and use the fixed "key", the fixed 3
// or the next free index. The tests give every edit an empty table, so add and insert both have a
// free place to fill.
Edit const kEdits[] = {
    {"add(ZendString)", [](ZendArray& a, ZendString const& k, ZVal v) { return a.add(k, std::move(v)); }, true},
    {"add(char const*)", [](ZendArray& a, ZendString const&, ZVal v) { return a.add("key", std::move(v)); }, false},
    {"add(string_view)",
     [](ZendArray& a, ZendString const&, ZVal v) { return a.add(std::string_view("key"), std::move(v)); }, false},
    {"add(size_t)", [](ZendArray& a, ZendString const&, ZVal v) { return a.add(size_t{3}, std::move(v)); }, false},
    {"add(int)", [](ZendArray& a, ZendString const&, ZVal v) { return a.add(3, std::move(v)); }, false},
    {"add(next)", [](ZendArray& a, ZendString const&, ZVal v) { return a.add(std::move(v)); }, false},
    {"insert(ZendString)", [](ZendArray& a, ZendString const& k, ZVal v) { return a.insert(k, std::move(v)); }, true},
    {"insert(char const*)", [](ZendArray& a, ZendString const&, ZVal v) { return a.insert("key", std::move(v)); },
     false},
    {"insert(string_view)",
     [](ZendArray& a, ZendString const&, ZVal v) { return a.insert(std::string_view("key"), std::move(v)); }, false},
    {"insert(size_t)", [](ZendArray& a, ZendString const&, ZVal v) { return a.insert(size_t{3}, std::move(v)); },
     false},
    {"insert(int)", [](ZendArray& a, ZendString const&, ZVal v) { return a.insert(3, std::move(v)); }, false},
};

}  // namespace

// A request table's destructor would efree a persistent string, so edits
// refuse one as value or key, and still release the value they were given.
TEST(Value, RequestTablesRefusePersistentStringsAndReleaseTheValue) {
    ZendString key("key");
    for (Edit const& e : kEdits) {
        SCOPED_TRACE(e.name);
        ZendArray table(size_t{0});

        ZendString kept = persistentString();
        // The argument is a copy, so the count is 2 during the call and must be back at 1 after
        // the refusal.
        EXPECT_FALSE(e.apply(table, key, ZVal(kept)));
        EXPECT_EQ(kept.refCount(), 1u);
        // Saved before the move below empties `kept`. That call passes in the only reference, so
        // the refused edit has to free the string itself, and with free().
        zend_string* block = kept.get();
        EXPECT_TRUE(freesMallocBlock(blockSize(kPersistentLength),
                                     [&] { EXPECT_FALSE(e.apply(table, key, ZVal(std::move(kept)))); }));
        EXPECT_FALSE(engine::wasEfreed(block));

        // An undefined value is refused too. nNumUsed counts used slots, deleted ones included, so
        // zero shows that no slot was taken and then abandoned, which size() alone would not
        // reveal.
        EXPECT_FALSE(e.apply(table, key, ZVal()));
        EXPECT_EQ(table.size(), 0u);
        EXPECT_EQ(table.get()->nNumUsed, 0u);

        if (e.takesStringKey) {
            // Here the value is acceptable and the key alone causes the refusal. Both counts must
            // return to 1, so neither string stays behind in the table.
            ZendString persistentKey = persistentString();
            ZendString value("value");
            EXPECT_FALSE(e.apply(table, persistentKey, ZVal(value)));
            EXPECT_EQ(persistentKey.refCount(), 1u);
            EXPECT_EQ(value.refCount(), 1u);
            EXPECT_EQ(table.size(), 0u);
        }
    }
}

TEST(Value, RequestTablesTakeInternedAndRequestStrings) {
    ZendString requestKey("key");
    ZendString internedKey(ZSTR_KNOWN(ZEND_STR_OBJECT), false);
    ASSERT_TRUE(internedKey.isInterned());
    for (Edit const& e : kEdits) {
        SCOPED_TRACE(e.name);
        for (ZendString const* key : {&requestKey, &internedKey}) {
            SCOPED_TRACE(key->isInterned() ? "interned key" : "request key");
            uint32_t const keyCount = key->refCount();
            // Declared outside the inner block so that the address is still at hand once the
            // table's handle has gone.
            zend_array* table;
            ZendString value("value");
            {
                ZendArray interned(size_t{0});
                EXPECT_TRUE(e.apply(interned, *key, ZVal(ZSTR_KNOWN(ZEND_STR_ARRAY))));
                EXPECT_EQ(interned.size(), 1u);

                ZendArray requested(size_t{0});
                table = requested.get();
                EXPECT_TRUE(e.apply(requested, *key, ZVal(value)));
                EXPECT_EQ(requested.size(), 1u);
                EXPECT_EQ(value.refCount(), 2u);  // the table's element
                if (e.takesStringKey && !key->isInterned()) {
                    // Both tables are still alive here and each holds the key once, so a request
                    // key that started at 1 stands at 3. An interned key is not counted and is
                    // left out of this check.
                    EXPECT_EQ(key->refCount(), keyCount + 2);  // stored as both tables' key
                }
            }
            EXPECT_TRUE(engine::wasEfreed(table));
            // With both tables gone, the value and the key are back where they started: the
            // tables' destructors gave up exactly what the edits had taken.
            EXPECT_EQ(value.refCount(), 1u);
            EXPECT_EQ(key->refCount(), keyCount);
        }
    }
}

// In a persistent table the same strings are at home, key and value alike.
TEST(Value, PersistentTablesTakePersistentStrings) {
    // The header is allocated with malloc and the table initialised as persistent to match. The
    // internal destructor is needed because the ordinary one would return the persistent strings
    // with efree().
    HashTable* persistent = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
    zend_hash_init(persistent, 8, nullptr, ZVAL_INTERNAL_PTR_DTOR, 1);
    {
        engine::ModuleStartup startup;  // where a module fills its persistent tables
        ZendArray table = ZendArray::take(persistent);  // the creator's reference: count 1, writable
        ASSERT_TRUE(table.isPersistent());
        ZendString key = persistentString();
        ZendString value = persistentString();
        EXPECT_TRUE(table.add(key, ZVal(value)));
        EXPECT_TRUE(table.insert(size_t{1}, ZVal(value)));
        EXPECT_EQ(table.size(), 2u);
        // The test's handle and two elements hold the value, which makes 3. The key was stored
        // once, which makes 2.
        EXPECT_EQ(value.refCount(), 3u);
        EXPECT_EQ(key.refCount(), 2u);
        table.detach();  // handed back: the test frees the table itself below
    }
    // The handles of the block above are gone, so the table holds the last references to both
    // strings. Its own count of 1 shows that detach() released nothing.
    EXPECT_EQ(GC_REFCOUNT(persistent), 1u);
    {
        engine::ModuleStartup shutdown;  // start-up data goes at module shutdown
        // Destroying the table releases its elements, keys and bucket storage but not the
        // HashTable struct, which was allocated separately and is freed on the next line.
        zend_hash_destroy(persistent);
        pefree(persistent, 1);
    }
    EXPECT_EQ(engine::liveBlocks(), 0u);
}

// A table's key as a value is the key foreach gives: the engine's own key
// zval (zend_hash_get_current_key_zval_ex) for every slot, the string shared.
TEST(Value, ATableKeyIsTheKeyForeachGives) {
    // The keys cover a string built at run time, a positive and a negative integer, a literal and
    // the empty string.
    ZVal table = engine::eval("[str_repeat('k', 3) => 1, 7 => 2, -4 => 3, 'interned' => 4, '' => 5]");
    ASSERT_TRUE(table.isArray());
    HashTable* t = Z_ARRVAL_P(table.get());
    // The engine's cursor walks beside the iterator. The new table has no deleted slots, so
    // position 0 is its first element.
    HashPosition position = 0;
    for (ZendArray::Entry entry : table.asArray()) {
        // Zero means there is nothing to count, because the key is an integer or an interned
        // string.
        uint32_t const held = entry.key != nullptr && !ZSTR_IS_INTERNED(entry.key) ? GC_REFCOUNT(entry.key) : 0;
        zval want;
        zend_hash_get_current_key_zval_ex(t, &want, &position);
        {
            ZVal key(entry.tableKey());
            // Identity compares type as well as value, so an integer key 7 returned as the string
            // "7" would fail.
            EXPECT_TRUE(zend_is_identical(key.get(), &want));
            if (held != 0) {
                EXPECT_EQ(Z_STR_P(key.get()), entry.key);
                EXPECT_EQ(GC_REFCOUNT(entry.key), held + 2);  // the engine's key and this one
            }
        }
        // The engine's function gave `want` a reference of its own. `key` ended with its block, so
        // after this the count must be back at `held`.
        zval_ptr_dtor(&want);
        if (held != 0) {
            EXPECT_EQ(GC_REFCOUNT(entry.key), held);
        }
        // Must run once per element, or the next key would be compared with this one's.
        zend_hash_move_forward_ex(t, &position);
    }
}

// isTruthy() answers as PHP's own (bool) cast on every kind of value.
TEST(Value, IsTruthyIsPhpsBooleanCast) {
    // PHP itself supplies the expected answers: the second list holds the same values in the same
    // order, passed through boolval. The last two elements here are PHP references, so isTruthy()
    // has to look through them to the 0 and the 'y'.
    ZVal values = engine::eval(
        "(function () { $x = 0; $y = 'y'; return [null, false, true, 0, 1, -1, 0.0, -0.0, 0.5, '', '0', '00',"
        " '0.0', ' ', 'a', [], [0], new stdClass, new ArrayObject([]), &$x, &$y]; })()");
    ZVal casts = engine::eval(
        "(function () { $x = 0; $y = 'y'; return array_map('boolval', [null, false, true, 0, 1, -1, 0.0, -0.0, 0.5,"
        " '', '0', '00', '0.0', ' ', 'a', [], [0], new stdClass, new ArrayObject([]), $x, $y]); })()");
    ASSERT_TRUE(values.isArray() && casts.isArray());
    ASSERT_EQ(values.asArray().size(), casts.asArray().size());
    size_t truthy = 0;
    for (BorrowedArray::Entry entry : values.borrow().asArray()) {
        // Both lists are numbered from zero, so the same index finds the matching cast. The size
        // check above guards this lookup.
        BorrowedValue cast = casts.borrow().asArray().at(entry.index());
        SCOPED_TRACE(entry.index());
        ASSERT_TRUE(cast.isBool());
        EXPECT_EQ(entry.value().isTruthy(), cast.isTrue());
        EXPECT_EQ(ZVal(entry.value().share()).isTruthy(), cast.isTrue());  // the owner answers as the view
        truthy += cast.isTrue();
    }
    // The nine false ones are null, false, 0, 0.0, -0.0, '', '0', [] and the reference to 0.
    // Strings such as '00', '0.0' and ' ' are true, and so is an empty ArrayObject, because it is
    // an object.
    EXPECT_EQ(truthy, 12u);  // 12 of the 21 are true: both answers occur
}
