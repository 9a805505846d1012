// Checks.cpp - the engine's state checked against the model after every operation, and the report of a mismatch.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Checks.h"
#include "Fuzzer.h"
#include "HeapObserver.h"

namespace fuzz {

// Compares the engine's memory with the model and aborts with the input's trace at the first
// difference. checkAll first settles which objects have died and confirms that they were freed,
// then compares the survivors' counts, flags and contents, then the slots and raw references, and
// last the faults the heap observer collected. freshString and freshTable check a newly made
// object before they enter it into the model, so later passes can rely on that entry.
// checkPossibleRoots compares holder counts from before an operation with those after it.
bool const printTraces = std::getenv("ZHANDLES_FUZZ_TRACE") != nullptr;

std::string traceText;  // the operations of the current input, one a line

char const* currentOperation = "";  // the operation being run, named before its line is written
uint64_t currentIndex = 0;

namespace {

// The failing operation has no line in traceText yet, so it is added from currentIndex and
// currentOperation, which are set before the operation's line is written.
void printTrace() {
    std::fprintf(stderr,
                 "==zhandles-fuzz== operations of this input (s: ZendString, a: ZendArray, v: ZVal slots; "
                 "rs/ra/rv: raw references the caller owns):\n%s  #%-4llu %s (the operation that failed)\n",
                 traceText.c_str(), static_cast<unsigned long long>(currentIndex), currentOperation);
}

}  // namespace

[[noreturn]] void fail(std::string const& what) {
    std::fprintf(stderr, "\n==zhandles-fuzz== mismatch: %s\n", what.c_str());
    printTrace();
    // abort() need not flush open streams, so the report is pushed out first.
    std::fflush(stderr);
    std::abort();
}

namespace {

// Doubles from the engine's minimum of 8 until the hint fits: 0 and 8 give 8, 9 gives 16. Needs a
// hint of at most 2^31, since the next doubling would wrap to 0.
uint32_t expectedTableSize(uint32_t hint) {
    uint32_t size = HT_MIN_SIZE;
    while (size < hint) {
        size <<= 1;
    }
    return size;
}

}  // namespace

bool Fuzzer::sameValue(zval const* z, Value const& v) const {
    // Compares the whole type info word, not only the type, so an interned and a counted string
    // differ even when they hold the same text.
    if (Z_TYPE_INFO_P(z) != v.typeInfo) {
        return false;
    }
    switch (v.type()) {
    case IS_LONG: return Z_LVAL_P(z) == v.lval;
    // A bitwise compare lets a NaN equal itself and keeps 0.0 and -0.0 apart; == would do neither.
    case IS_DOUBLE: return std::memcmp(&Z_DVAL_P(z), &v.dval, sizeof(double)) == 0;
    case IS_STRING:
    case IS_ARRAY:
    case IS_OBJECT:
    case IS_RESOURCE:
    case IS_REFERENCE:
    // Identity, not equality: the zval must point at the very object the model names. A duplicate
    // with the same contents is a mismatch, because sharing and separation are part of what is
    // checked.
    case IS_CONSTANT_AST: return Z_COUNTED_P(z) == m_.obj(v.obj).ptr;
    case IS_INDIRECT:
    case IS_PTR: return Z_PTR_P(z) == v.raw;
    // For types without a payload, such as null, true and false, the type info compared above is
    // the whole value.
    default: return true;
    }
}

std::string Fuzzer::show(zval const* z) const {
    return fmt::format("type info {:#x}, word {}", Z_TYPE_INFO_P(z), static_cast<void*>(Z_PTR_P(z)));
}

void Fuzzer::checkTable(Id id) {
    auto* t = static_cast<HashTable*>(O(id).ptr);
    auto const& elems = O(id).elems;
    EXPECT(zend_array_count(t) == elems.size(), "table#{} counts {} elements, the model {}", id, zend_array_count(t),
           elems.size());
    size_t k = 0;
    // nNumUsed also counts the holes that deletions leave, so i is a position in storage while k
    // counts live elements. In a packed table with position 1 deleted, the second live element has
    // i = 2 and k = 1, and its key is 2.
    for (uint32_t i = 0; i < t->nNumUsed; ++i) {
        zval* z;
        zend_string* key = nullptr;
        zend_ulong h = i;
        if (HT_IS_PACKED(t)) {
            z = &t->arPacked[i];
        } else {
            z = &t->arData[i].val;
            key = t->arData[i].key;
            h = t->arData[i].h;
        }
        if (Z_TYPE_P(z) == IS_UNDEF) {
            continue;
        }
        // Must come before the access below, which would otherwise read past the end of the
        // model's elements.
        EXPECT(k < elems.size(), "table#{} has more elements than the model", id);
        Element const& e = elems[k];
        if (e.key.isString) {
            EXPECT(key == ptrOf(e.key.str), "table#{} element {}: key {} where the model has string#{}", id, k,
                   static_cast<void*>(key), e.key.str);
        } else {
            EXPECT(key == nullptr && h == e.key.index, "table#{} element {}: key {} where the model has [{}]", id, k, h,
                   e.key.index);
        }
        EXPECT(sameValue(z, e.value), "table#{} element {}: {} where the model has {}", id, k, show(z),
               describe(m_, e.value));
        ++k;
    }
    EXPECT(k == elems.size(), "table#{} has fewer elements than the model", id);
}

void Fuzzer::checkAll() {
    // Settling comes before the holder count below, so that objects which have just died are
    // already out of the way when the survivors are compared.
    for (Id id : m_.settle()) {
        Object const& o = O(id);
        if (o.persistent) {
            EXPECT(!heap::mallocOwns(o.ptr), "persistent object#{} should be freed", id);
            // Lifts the ban that freshString placed on this address with forbidEfree, now that the
            // block is gone.
            heap::allowEfree(o.ptr);
        } else {
            EXPECT(!heap::isLive(o.ptr), "object#{} should be freed with efree", id);
        }
        if (o.destructs) {
            ++m_.destructions;
        }
    }
    // Compared once the loop has added the newly dead objects, so a destructor that did not run,
    // or ran twice, shows up as a difference in the totals.
    EXPECT(destructorRuns(fx_) == m_.destructions, "destructors ran {} times, the model {}", destructorRuns(fx_),
           m_.destructions);
    std::vector<int> count = m_.holders();
    for (Id id = 0; id < static_cast<Id>(m_.objects.size()); ++id) {
        Object const& o = O(id);
        if (!o.alive) {
            continue;
        }
        auto* rc = static_cast<zend_refcounted*>(o.ptr);
        // A counted object must have exactly as many references as the model finds holders. For
        // the others holders do not matter, and the count has to stay at the stored one.
        unsigned expected = o.counted ? static_cast<unsigned>(count[static_cast<size_t>(id)]) : o.storedCount;
        EXPECT(GC_REFCOUNT(rc) == expected, "object#{} has count {}, the model {}", id, GC_REFCOUNT(rc), expected);
        switch (o.kind) {
        case Kind::String: {
            auto* s = static_cast<zend_string*>(o.ptr);
            EXPECT(ZSTR_LEN(s) == o.bytes.size() && std::memcmp(ZSTR_VAL(s), o.bytes.data(), o.bytes.size()) == 0,
                   "string#{} holds {}, the model {}", id, quote(std::string_view(ZSTR_VAL(s), ZSTR_LEN(s))),
                   quote(o.bytes));
            EXPECT(ZSTR_VAL(s)[ZSTR_LEN(s)] == '\0', "string#{} lost its terminator", id);
            EXPECT(((GC_FLAGS(s) & IS_STR_INTERNED) != 0) == o.immutable(), "string#{}: interned flag changed", id);
            EXPECT(((GC_FLAGS(s) & IS_STR_PERSISTENT) != 0) == o.persistent, "string#{}: persistent flag", id);
            // A persistent string made during the request is this thread's
            // own (GC_PERSISTENT_LOCAL), counted as request strings are;
            // start-up data is not.
            EXPECT(o.immutable() || !o.persistent || ((GC_FLAGS(s) & GC_PERSISTENT_LOCAL) != 0) == !o.startup,
                   "string#{}: GC_PERSISTENT_LOCAL is {}, the model {}", id, (GC_FLAGS(s) & GC_PERSISTENT_LOCAL) != 0,
                   !o.startup);
            break;
        }
        case Kind::Array: {
            auto* t = static_cast<HashTable*>(o.ptr);
            EXPECT(((GC_FLAGS(t) & GC_IMMUTABLE) != 0) == o.immutable(), "table#{}: immutable flag changed", id);
            EXPECT(((GC_FLAGS(t) & GC_PERSISTENT) != 0) == o.persistent, "table#{}: persistent flag", id);
            // Immutable tables are compared by count and flags only; their mark and elements are
            // not looked at.
            if (!o.immutable()) {
                EXPECT(((GC_FLAGS(t) & GC_PROTECTED) != 0) == o.marked, "table#{}: mark is {}, the model {}", id,
                       (GC_FLAGS(t) & GC_PROTECTED) != 0, o.marked);
                checkTable(id);
            }
            break;
        }
        case Kind::Reference:
            EXPECT(sameValue(&static_cast<zend_reference*>(o.ptr)->val, o.inner), "reference#{} changed", id);
            break;
        default: break;
        }
    }
    for (int i = 0; i < kStrings; ++i) {
        EXPECT(S(i).get() == ptrOf(m_.strSlot[i]), "s{} holds {}, the model object#{}", i,
               static_cast<void*>(S(i).get()), m_.strSlot[i]);
    }
    for (int i = 0; i < kArrays; ++i) {
        EXPECT(A(i).get() == ptrOf(m_.arrSlot[i]), "a{} holds {}, the model object#{}", i,
               static_cast<void*>(A(i).get()), m_.arrSlot[i]);
    }
    for (int i = 0; i < kValues; ++i) {
        EXPECT(sameValue(V(i).get(), m_.valSlot[i]), "v{} holds {}, the model {}", i, show(V(i).get()),
               describe(m_, m_.valSlot[i]));
        // The extra word is compared only in slots where the pool has recorded what it should be.
        if (pool_.extraKnown[i]) {
            EXPECT(Z_EXTRA_P(V(i).get()) == pool_.extra[i], "v{}: extra word changed", i);
        }
    }
    for (int k = 0; k < kRaw; ++k) {
        EXPECT(pool_.rawStr[k] == ptrOf(m_.rawStr[k]), "rs{} differs from the model", k);
        EXPECT(pool_.rawArr[k] == ptrOf(m_.rawArr[k]), "ra{} differs from the model", k);
        EXPECT(sameValue(&pool_.rawVal[k], m_.rawVal[k]), "rv{} holds {}, the model {}", k, show(&pool_.rawVal[k]),
               describe(m_, m_.rawVal[k]));
    }
    // Taken last, after the comparisons above, so a more specific mismatch is reported before the
    // general list of heap faults.
    std::string faults = heap::takeFaults();
    EXPECT(faults.empty(), "heap faults:\n{}", faults);
}

// A string the library has just made: one reference, no hash, the block of the new-string rule.
Id Fuzzer::freshString(zend_string* s, std::string bytes, bool persistent, char const* what) {
    EXPECT(s != nullptr, "{} gave no string", what);
    EXPECT(GC_REFCOUNT(s) == 1, "{}: count {}", what, GC_REFCOUNT(s));
    // A persistent string made during the request is the thread's own (GC_PERSISTENT_LOCAL).
    EXPECT(GC_TYPE_INFO(s) == (persistent ? 0x196u : 0x16u), "{}: type info {:#x}", what, GC_TYPE_INFO(s));
    EXPECT(ZSTR_H(s) == 0, "{}: hash set", what);
    EXPECT(ZSTR_LEN(s) == bytes.size() && std::memcmp(ZSTR_VAL(s), bytes.data(), bytes.size()) == 0 &&
               ZSTR_VAL(s)[bytes.size()] == '\0',
           "{}: text {}", what, quote(std::string_view(ZSTR_VAL(s), ZSTR_LEN(s))));
    // The block holds the header, the text and a terminator, rounded up to 8 bytes: on a 64-bit
    // build 3 bytes of text need 24 + 3 + 1 = 28, hence 32.
    size_t block = ZEND_MM_ALIGNED_SIZE(_ZSTR_STRUCT_SIZE(bytes.size()));
    if (persistent) {
        EXPECT(!heap::isLive(s) && heap::mallocSize(s) == block, "{}: persistent block of {} bytes, not {}", what,
               heap::mallocSize(s), block);
        heap::forbidEfree(s);
    } else {
        EXPECT(heap::requestedSize(s) == block, "{}: request block of {} bytes, not {}", what, heap::requestedSize(s),
               block);
    }
    return m_.newString(s, std::move(bytes), persistent);
}

Id Fuzzer::freshTable(zend_array* t, uint32_t hint, char const* what) {
    EXPECT(t != nullptr && heap::isLive(t), "{} gave no request table", what);
    EXPECT(GC_REFCOUNT(t) == 1 && GC_TYPE_INFO(t) == GC_ARRAY, "{}: count {}, type info {:#x}", what, GC_REFCOUNT(t),
           GC_TYPE_INFO(t));
    // The destructor has to be ZVAL_PTR_DTOR, because through it the table releases its elements
    // when they are removed or the table is destroyed.
    EXPECT(zend_array_count(t) == 0 && t->pDestructor == ZVAL_PTR_DTOR, "{}: not a fresh table", what);
    EXPECT(t->nTableSize == expectedTableSize(hint), "{}: table size {} for the hint {}", what, t->nTableSize, hint);
    return m_.newTable(t, false);
}

// A table that loses a reference but stays alive may be held only by a cycle, so the engine must
// have offered it to the collector. Going from 3 holders to 2 requires a nonzero GC_INFO; staying
// at 3 or growing requires nothing. Objects created since holdersBefore was taken lie beyond its
// size and are not visited.
void Fuzzer::checkPossibleRoots(std::vector<int> const& holdersBefore) {
    std::vector<int> const now = m_.holders();
    for (Id id = 0; id < static_cast<Id>(holdersBefore.size()); ++id) {
        Object const& o = O(id);
        // Tables listed in rawDropped_ are exempt, since those drops are not expected to offer a
        // root.
        bool offersNothing = std::find(rawDropped_.begin(), rawDropped_.end(), id) != rawDropped_.end();
        if (!o.alive || o.kind != Kind::Array || !o.counted || o.persistent || offersNothing ||
            now[static_cast<size_t>(id)] >= holdersBefore[static_cast<size_t>(id)]) {
            continue;
        }
        auto* t = static_cast<zend_refcounted*>(o.ptr);
        EXPECT(GC_INFO(t) != 0,
               "table#{} lost a reference ({} -> {} holders) and is no possible root of the cycle collector", id,
               holdersBefore[static_cast<size_t>(id)], now[static_cast<size_t>(id)]);
    }
}

}  // namespace fuzz
