// Fuzzer.cpp - the libFuzzer target: operations on a pool of handles and values, checked against the model.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <zend_smart_str.h>

#include "Fixtures.h"
#include "Heap.h"
#include "Model.h"
#include <zhandles/zhandles.h>

namespace fuzz {
namespace {

// Inputs longer than this are cut: the model's checks grow with the pool.
constexpr uint64_t kMaxOperations = 2000;

// ZHANDLES_FUZZ_TRACE=1 prints every operation as it runs, also the ones
// that lead to a sanitizer's report (which ends the process at once).
bool const printTraces = std::getenv("ZHANDLES_FUZZ_TRACE") != nullptr;

uint64_t operationCount = 0;
uint64_t inputCount = 0;
std::string traceText;  // the operations of the current input, one a line

char const* currentOperation = "";  // the operation being run, named before its line is written
uint64_t currentIndex = 0;

void printTrace() {
    std::fprintf(stderr,
                 "==zhandles-fuzz== operations of this input (s: ZendString, a: ZendArray, v: ZVal slots; "
                 "rs/ra/rv: raw references the caller owns):\n%s  #%-4llu %s (the operation that failed)\n",
                 traceText.c_str(), static_cast<unsigned long long>(currentIndex), currentOperation);
}

[[noreturn]] void fail(std::string const& what) {
    std::fprintf(stderr, "\n==zhandles-fuzz== mismatch: %s\n", what.c_str());
    printTrace();
    std::fflush(stderr);
    std::abort();
}

// Fails the input unless `cond` holds; the rest is a {fmt} message.
#define EXPECT(cond, ...)                                                                              \
    do {                                                                                               \
        if (!(cond)) {                                                                                 \
            fail(fmt::format("{} (check `{}`, line {})", fmt::format(__VA_ARGS__), #cond, __LINE__)); \
        }                                                                                              \
    } while (0)

char const kAlphabet[8] = {'a', 'b', 'c', '5', '\0', 'x', '\x80', 'Z'};

uint64_t const kIndices[] = {0, 1, 2, 3, 5, 7, 8, 9, 16, 100, 1u << 31, 1ull << 32,
                             static_cast<uint64_t>(ZEND_LONG_MAX), 1ull << 63, ~0ull, ~0ull - 4};
int64_t const kLongs[] = {0, 1, -1, -5, 42, ZEND_LONG_MAX, ZEND_LONG_MIN, 1ll << 40};
double const kDoubles[] = {0.0, 1.5, 1.0, -2.25, 1e20, 2.5e-5, 123456789.0, -0.0,
                           std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};

// The input, read front to back; past its end every read gives zero.
class Reader {
public:
    void reset(uint8_t const* data, size_t size) {
        data_ = data;
        size_ = size;
        pos_ = 0;
    }
    bool done() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int pick(size_t n) { return static_cast<int>(byte() % n); }
    bool flag() { return (byte() & 1) != 0; }
    std::string text(unsigned maxLength) {
        std::string s;
        for (int n = pick(maxLength + 1); n > 0; --n) {
            s += kAlphabet[byte() & 7];
        }
        return s;
    }
    // Keys come from small sets, so that operations meet each other's keys.
    uint64_t index() {
        uint8_t b = byte();
        return b < 160 ? b % 8 : kIndices[b % (sizeof kIndices / sizeof kIndices[0])];
    }
    std::string key() {
        static char const letters[4] = {'a', 'b', '5', '\0'};
        std::string s;
        for (int n = pick(3); n > 0; --n) {
            s += letters[byte() & 3];
        }
        return s;
    }
    int64_t number() {
        uint8_t b = byte();
        return b < 64 ? kLongs[b % (sizeof kLongs / sizeof kLongs[0])] : static_cast<int64_t>(b) - 160;
    }
    double real() { return kDoubles[pick(sizeof kDoubles / sizeof kDoubles[0])]; }

private:
    uint8_t const* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
};

// One pool object, rebuilt in place so that every constructor can be used on it.
template <class T>
class Slot {
public:
    Slot() { new (mem_) T(); }
    ~Slot() { get().~T(); }
    Slot(Slot const&) = delete;
    Slot& operator=(Slot const&) = delete;
    T& get() { return *std::launder(reinterpret_cast<T*>(mem_)); }
    // Builds the new object first (so it may read the old one), then destroys
    // the old one and moves the new one in.
    template <class Make>
    void rebuild(Make&& make) {
        alignas(T) unsigned char tmp[sizeof(T)];
        T* fresh = new (tmp) T(make());
        get().~T();
        new (mem_) T(std::move(*fresh));
        fresh->~T();
    }

private:
    alignas(T) unsigned char mem_[sizeof(T)];
};

// Handles of classes derived from the library's, which send the library down
// its virtual paths; they add nothing of their own.
class DerivedString final : public ZendString {
public:
    DerivedString() = default;
    DerivedString(ZendString&& s) noexcept : ZendString(std::move(s)) {}
};
class DerivedArray final : public ZendArray {
public:
    DerivedArray() = default;
    DerivedArray(ZendArray&& a) noexcept : ZendArray(std::move(a)) {}
};

struct Pool {
    Slot<ZendString> s[kStrings - 1];
    Slot<DerivedString> sDerived;
    Slot<ZendArray> a[kArrays - 1];
    Slot<DerivedArray> aDerived;
    Slot<ZVal> v[kValues];
    zend_string* rawStr[kRaw] = {};
    zend_array* rawArr[kRaw] = {};
    zval rawVal[kRaw];
    bool extraKnown[kValues] = {};   // whether the fuzzer wrote the value slot's extra word
    uint32_t extra[kValues] = {};

    Pool() {
        for (auto& z : rawVal) {
            ZVAL_UNDEF(&z);
        }
    }
};

// A stream buffer that takes `limit` bytes and then throws (or fails).
struct StreamFull {};
class LimitedBuf : public std::streambuf {
public:
    explicit LimitedBuf(size_t limit) : limit_(limit) {}
    std::string text;
    std::function<void()> watch;  // runs before every write: state checks in the middle of a dump

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (watch) {
            watch();
        }
        if (text.size() >= limit_) {
            throw StreamFull();
        }
        text += traits_type::to_char_type(c);
        return c;
    }
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        if (watch) {
            watch();
        }
        size_t room = limit_ - text.size();
        size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        text.append(s, take);
        if (take < static_cast<size_t>(n)) {
            throw StreamFull();
        }
        return n;
    }

private:
    size_t limit_;
};

struct StrRef {
    zend_string* p = nullptr;
    Id id = kNone;
    std::string desc;
};
struct ArrRef {
    zend_array* p = nullptr;
    Id id = kNone;
    std::string desc;
};
struct Arg {
    ZVal v;
    Value model;
    std::string desc;
};
struct KeyArg {
    int form = 0;       // 0 ZendString slot, 1 ZendString temporary, 2 char const*, 3 string_view,
                        // 4 size_t, 5 int, 6 append
    int slot = 0;
    ZendString temp;
    Id tempId = kNone;
    std::string text;
    bool null = false;
    uint64_t index = 0;
    int small = 0;
    std::string desc;
    // Resolved when the call is made.
    bool refused = false;
    Id keyObj = kNone;
    KeyQuery query;

    char const* cText() const { return null ? nullptr : text.c_str(); }
    std::string_view view() const { return null ? std::string_view() : std::string_view(text); }
};

uint32_t expectedTableSize(uint32_t hint) {
    uint32_t size = HT_MIN_SIZE;
    while (size < hint) {
        size <<= 1;
    }
    return size;
}

bool isStringKeyForm(int form) { return form == 0 || form == 1; }

class Fuzzer {
public:
    void start() { startEngine(m_, fx_); }
    void run(uint8_t const* data, size_t size);

private:
    // The last slot of each kind holds a handle of a derived class.
    ZendString& S(int i) { return i == kStrings - 1 ? pool_.sDerived.get() : pool_.s[i].get(); }
    ZendArray& A(int i) { return i == kArrays - 1 ? pool_.aDerived.get() : pool_.a[i].get(); }
    template <class Make>
    void rebuildS(int i, Make&& make) {
        i == kStrings - 1 ? pool_.sDerived.rebuild(make) : pool_.s[i].rebuild(make);
    }
    template <class Make>
    void rebuildA(int i, Make&& make) {
        i == kArrays - 1 ? pool_.aDerived.rebuild(make) : pool_.a[i].rebuild(make);
    }
    ZVal& V(int i) { return pool_.v[i].get(); }
    Object& O(Id id) { return m_.obj(id); }
    void* ptrOf(Id id) const { return id == kNone ? nullptr : m_.obj(id).ptr; }
    Id known(void const* p, char const* what) {
        if (p == nullptr) {
            return kNone;
        }
        Id id = m_.find(p);
        EXPECT(id != kNone, "{} {} is no object the model knows", what, p);
        return id;
    }
    void log(std::string line) {
        std::string entry = fmt::format("  #{:<4} {}\n", op_, line);
        if (printTraces) {
            std::fputs(entry.c_str(), stderr);
        }
        traceText += entry;
    }

    // Checks
    bool sameValue(zval const* z, Value const& v) const;
    std::string show(zval const* z) const;
    void checkTable(Id id);
    void checkAll();
    Id freshString(zend_string* s, std::string bytes, bool persistent, char const* what);
    Id freshTable(zend_array* t, uint32_t hint, char const* what);
    unsigned expectedCount(Id id) {
        if (id == kNone) {
            return 0;
        }
        return O(id).counted ? static_cast<unsigned>(m_.holders()[static_cast<size_t>(id)]) : O(id).storedCount;
    }

    // Sources
    StrRef borrowedString();
    StrRef ownedString();
    ArrRef borrowedTable();
    ArrRef ownedTable();
    Arg makeArg();
    Arg factoryArg();
    void makeKey(KeyArg& key, bool allowAppend, Id table);
    void resolveKey(KeyArg& key, Id table);

    // Releases of the fuzzer's own raw references, as engine code would.
    void releaseRawStr(int k);
    void releaseRawArr(int k);
    void releaseRawVal(int k);
    static void releaseZval(zval* z);

public:
    // Operations
    void step();
    void opAdd() { opEdit(false); }
    void opInsert() { opEdit(true); }
    void opStrCounts() { opCounts(true); }
    void opArrCounts() { opCounts(false); }
    void opRaw() { r_.flag() ? opRawStr() : opRawVal(); }
    void opStrCtor();
    void opStrAssign();
    void opStrRelease();
    void opStrDetach();
    void opStrQuery();
    void opCounts(bool onString);
    void opStrExtract();
    void opStrPtr();
    void opArrCtor();
    void opArrAssign();
    void opArrRelease();
    void opArrRaw();
    void opEdit(bool insert);
    void opAt();
    void opContains();
    void opRemove();
    void opIterate();
    void opMark();
    void opValCtor();
    void opValAssign();
    void opValRelease();
    void opValQuery();
    void opValRaw();
    void opRawStr();
    void opRawVal();
    void opDump();
    void teardown();

private:
    struct Extracted {
        ZendStringPtr ptr;
        Id id = kNone;
        std::string desc;
    };
    Extracted extract();

    Model m_;
    Fixtures fx_;
    Pool pool_;
    Reader r_;
    uint64_t op_ = 0;
};

// Checks -----------------------------------------------------------------------

bool Fuzzer::sameValue(zval const* z, Value const& v) const {
    if (Z_TYPE_INFO_P(z) != v.typeInfo) {
        return false;
    }
    switch (v.type()) {
    case IS_LONG: return Z_LVAL_P(z) == v.lval;
    case IS_DOUBLE: return std::memcmp(&Z_DVAL_P(z), &v.dval, sizeof(double)) == 0;
    case IS_STRING:
    case IS_ARRAY:
    case IS_OBJECT:
    case IS_RESOURCE:
    case IS_REFERENCE:
    case IS_CONSTANT_AST: return Z_COUNTED_P(z) == m_.obj(v.obj).ptr;
    case IS_INDIRECT:
    case IS_PTR: return Z_PTR_P(z) == v.raw;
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
        EXPECT(k < elems.size(), "table#{} has more elements than the model", id);
        Element const& e = elems[k];
        if (e.key.isString) {
            EXPECT(key == ptrOf(e.key.str), "table#{} element {}: key {} where the model has string#{}", id, k,
                   static_cast<void*>(key), e.key.str);
        } else {
            EXPECT(key == nullptr && h == e.key.index, "table#{} element {}: key {} where the model has [{}]", id, k,
                   h, e.key.index);
        }
        EXPECT(sameValue(z, e.value), "table#{} element {}: {} where the model has {}", id, k, show(z),
               describe(m_, e.value));
        ++k;
    }
    EXPECT(k == elems.size(), "table#{} has fewer elements than the model", id);
}

void Fuzzer::checkAll() {
    for (Id id : m_.settle()) {
        Object const& o = O(id);
        if (o.persistent) {
            EXPECT(!heap::mallocOwns(o.ptr), "persistent object#{} should be freed", id);
            heap::allowEfree(o.ptr);
        } else {
            EXPECT(!heap::isLive(o.ptr), "object#{} should be freed with efree", id);
        }
    }
    std::vector<int> count = m_.holders();
    for (Id id = 0; id < static_cast<Id>(m_.objects.size()); ++id) {
        Object const& o = O(id);
        if (!o.alive) {
            continue;
        }
        auto* rc = static_cast<zend_refcounted*>(o.ptr);
        unsigned expected = o.counted ? static_cast<unsigned>(count[static_cast<size_t>(id)]) : o.storedCount;
        EXPECT(GC_REFCOUNT(rc) == expected, "object#{} has count {}, the model {}", id, GC_REFCOUNT(rc), expected);
        switch (o.kind) {
        case Kind::String: {
            auto* s = static_cast<zend_string*>(o.ptr);
            EXPECT(ZSTR_LEN(s) == o.bytes.size() && std::memcmp(ZSTR_VAL(s), o.bytes.data(), o.bytes.size()) == 0,
                   "string#{} holds {}, the model {}", id, quote(std::string_view(ZSTR_VAL(s), ZSTR_LEN(s))),
                   quote(o.bytes));
            EXPECT(ZSTR_VAL(s)[ZSTR_LEN(s)] == '\0', "string#{} lost its terminator", id);
            EXPECT(((GC_FLAGS(s) & IS_STR_INTERNED) == 0) == o.counted, "string#{}: interned flag changed", id);
            EXPECT(((GC_FLAGS(s) & IS_STR_PERSISTENT) != 0) == o.persistent, "string#{}: persistent flag", id);
            break;
        }
        case Kind::Array: {
            auto* t = static_cast<HashTable*>(o.ptr);
            EXPECT(((GC_FLAGS(t) & GC_IMMUTABLE) == 0) == o.counted, "table#{}: immutable flag changed", id);
            if (o.counted) {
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
    std::string faults = heap::takeFaults();
    EXPECT(faults.empty(), "heap faults:\n{}", faults);
}

// A string the library has just made: one reference, no hash, the block of the new-string rule.
Id Fuzzer::freshString(zend_string* s, std::string bytes, bool persistent, char const* what) {
    EXPECT(s != nullptr, "{} gave no string", what);
    EXPECT(GC_REFCOUNT(s) == 1, "{}: count {}", what, GC_REFCOUNT(s));
    EXPECT(GC_TYPE_INFO(s) == (persistent ? 0x96u : 0x16u), "{}: type info {:#x}", what, GC_TYPE_INFO(s));
    EXPECT(ZSTR_H(s) == 0, "{}: hash set", what);
    EXPECT(ZSTR_LEN(s) == bytes.size() && std::memcmp(ZSTR_VAL(s), bytes.data(), bytes.size()) == 0 &&
               ZSTR_VAL(s)[bytes.size()] == '\0',
           "{}: text {}", what, quote(std::string_view(ZSTR_VAL(s), ZSTR_LEN(s))));
    size_t block = ZEND_MM_ALIGNED_SIZE(_ZSTR_STRUCT_SIZE(bytes.size()));
    if (persistent) {
        EXPECT(!heap::isLive(s) && heap::mallocSize(s) == block, "{}: persistent block of {} bytes, not {}", what,
               heap::mallocSize(s), block);
        heap::forbidEfree(s);
    } else {
        EXPECT(heap::requestedSize(s) == block, "{}: request block of {} bytes, not {}", what,
               heap::requestedSize(s), block);
    }
    return m_.newString(s, std::move(bytes), persistent);
}

Id Fuzzer::freshTable(zend_array* t, uint32_t hint, char const* what) {
    EXPECT(t != nullptr && heap::isLive(t), "{} gave no request table", what);
    EXPECT(GC_REFCOUNT(t) == 1 && GC_TYPE_INFO(t) == GC_ARRAY, "{}: count {}, type info {:#x}", what,
           GC_REFCOUNT(t), GC_TYPE_INFO(t));
    EXPECT(zend_array_count(t) == 0 && t->pDestructor == ZVAL_PTR_DTOR, "{}: not a fresh table", what);
    EXPECT(t->nTableSize == expectedTableSize(hint), "{}: table size {} for the hint {}", what, t->nTableSize, hint);
    return m_.newTable(t, false);
}

// Sources ----------------------------------------------------------------------

StrRef Fuzzer::borrowedString() {
    StrRef out;
    switch (r_.pick(7)) {
    case 0: out.desc = "(zend_string*)nullptr"; break;
    case 1: {
        int k = r_.pick(kStrings);
        out.p = S(k).get();
        out.desc = fmt::format("s{}.get()", k);
        break;
    }
    case 2: {
        int k = r_.pick(kRaw);
        out.p = pool_.rawStr[k];
        out.desc = fmt::format("rs{}", k);
        break;
    }
    case 3: {
        Id id = fx_.interned[static_cast<size_t>(r_.pick(fx_.interned.size()))];
        out.p = static_cast<zend_string*>(ptrOf(id));
        out.desc = "interned " + quote(O(id).bytes);
        break;
    }
    case 4: {
        Id id = fx_.persistentStrings[static_cast<size_t>(r_.pick(fx_.persistentStrings.size()))];
        out.p = static_cast<zend_string*>(ptrOf(id));
        out.desc = "persistent " + quote(O(id).bytes);
        break;
    }
    case 5: {
        int k = r_.pick(kArrays);
        int e = r_.byte();
        Id t = m_.arrSlot[k];
        out.desc = fmt::format("key of a{} element {}", k, e);
        if (t != kNone && !O(t).elems.empty()) {
            Key const& key = O(t).elems[static_cast<size_t>(e) % O(t).elems.size()].key;
            out.p = key.isString ? static_cast<zend_string*>(ptrOf(key.str)) : nullptr;
        }
        break;
    }
    default: {
        int k = r_.pick(kValues);
        out.p = V(k).isString() ? Z_STR_P(V(k).get()) : nullptr;
        out.desc = fmt::format("Z_STR(v{})", k);
        break;
    }
    }
    out.id = known(out.p, "borrowed string");
    return out;
}

StrRef Fuzzer::ownedString() {
    StrRef out;
    switch (r_.pick(6)) {
    case 0: {
        int k = r_.pick(kRaw);
        out.p = pool_.rawStr[k];
        out.id = m_.rawStr[k];
        pool_.rawStr[k] = nullptr;
        m_.rawStr[k] = kNone;
        out.desc = fmt::format("rs{} (handed over)", k);
        break;
    }
    case 1:
    case 2: {
        bool persistent = r_.flag();
        std::string text = r_.text(8);
        out.p = zend_string_init(text.data(), text.size(), persistent);
        out.id = m_.newString(out.p, text, persistent);
        if (persistent) {
            heap::forbidEfree(out.p);
        }
        out.desc = fmt::format("zend_string_init({}, {})", quote(text), persistent);
        break;
    }
    case 3: {
        Id id = fx_.interned[static_cast<size_t>(r_.pick(fx_.interned.size()))];
        out.p = static_cast<zend_string*>(ptrOf(id));
        out.id = id;
        out.desc = "interned " + quote(O(id).bytes);
        break;
    }
    case 4: out.desc = "(zend_string*)nullptr"; break;
    default: {
        int k = r_.pick(kStrings);
        out.p = S(k).get() ? zend_string_copy(S(k).get()) : nullptr;
        out.id = m_.strSlot[k];
        out.desc = fmt::format("zend_string_copy(s{}.get())", k);
        break;
    }
    }
    return out;
}

ArrRef Fuzzer::borrowedTable() {
    ArrRef out;
    switch (r_.pick(6)) {
    case 0: out.desc = "(zend_array*)nullptr"; break;
    case 1: {
        int k = r_.pick(kArrays);
        out.p = A(k).get();
        out.desc = fmt::format("a{}.get()", k);
        break;
    }
    case 2: {
        int k = r_.pick(kRaw);
        out.p = pool_.rawArr[k];
        out.desc = fmt::format("ra{}", k);
        break;
    }
    case 3: {
        Id id = fx_.immutableTables[static_cast<size_t>(r_.pick(fx_.immutableTables.size()))];
        out.p = static_cast<zend_array*>(ptrOf(id));
        out.desc = fmt::format("immutable table#{}", id);
        break;
    }
    case 4:
        out.p = static_cast<zend_array*>(ptrOf(fx_.persistentTable));
        out.desc = "the persistent table";
        break;
    default: {
        int k = r_.pick(kValues);
        out.p = V(k).isArray() ? Z_ARR_P(V(k).get()) : nullptr;
        out.desc = fmt::format("Z_ARR(v{})", k);
        break;
    }
    }
    out.id = known(out.p, "borrowed table");
    return out;
}

ArrRef Fuzzer::ownedTable() {
    ArrRef out;
    switch (r_.pick(6)) {
    case 0: {
        int k = r_.pick(kRaw);
        out.p = pool_.rawArr[k];
        out.id = m_.rawArr[k];
        pool_.rawArr[k] = nullptr;
        m_.rawArr[k] = kNone;
        out.desc = fmt::format("ra{} (handed over)", k);
        break;
    }
    case 1: {
        unsigned hint = r_.byte() % 20;
        out.p = ZendArray::zendNewArray(hint);
        out.id = freshTable(out.p, hint, "zendNewArray");
        out.desc = fmt::format("ZendArray::zendNewArray({})", hint);
        break;
    }
    case 2: {
        Id id = fx_.immutableTables[static_cast<size_t>(r_.pick(fx_.immutableTables.size()))];
        out.p = static_cast<zend_array*>(ptrOf(id));
        out.id = id;
        out.desc = fmt::format("immutable table#{}", id);
        break;
    }
    case 3: out.desc = "(zend_array*)nullptr"; break;
    case 4:
        out.p = static_cast<zend_array*>(ptrOf(fx_.persistentTable));
        GC_ADDREF(out.p);
        out.id = fx_.persistentTable;
        out.desc = "GC_ADDREF(the persistent table)";
        break;
    default: {
        int k = r_.pick(kArrays);
        out.p = A(k).get();
        if (out.p != nullptr) {
            GC_TRY_ADDREF(out.p);
        }
        out.id = m_.arrSlot[k];
        out.desc = fmt::format("GC_TRY_ADDREF(a{}.get())", k);
        break;
    }
    }
    return out;
}

Arg Fuzzer::makeArg() {
    switch (r_.pick(18)) {
    case 0: {
        int k = r_.pick(kValues);
        return {ZVal(V(k)), m_.valSlot[k], fmt::format("ZVal(v{})", k)};
    }
    case 1: {
        int k = r_.pick(kValues);
        Value mv = m_.valSlot[k];
        m_.valSlot[k] = Value();
        return {ZVal(std::move(V(k))), mv, fmt::format("ZVal(std::move(v{}))", k)};
    }
    case 2: {
        switch (r_.pick(8)) {
        case 0: {
            long long n = r_.number();
            return {ZVal(n), Model::scalar(IS_LONG, n), fmt::format("ZVal({}LL)", n)};
        }
        case 1: {
            int n = static_cast<int8_t>(r_.byte());
            return {ZVal(n), Model::scalar(IS_LONG, n), fmt::format("ZVal(int {})", n)};
        }
        case 2: {
            unsigned n = 0xfffffff0u + r_.byte() % 32;
            return {ZVal(n), Model::scalar(IS_LONG, static_cast<long long>(n)), fmt::format("ZVal({}u)", n)};
        }
        case 3: {
            size_t n = r_.index();
            return {ZVal(n), Model::scalar(IS_LONG, static_cast<long long>(n)), fmt::format("ZVal(size_t {})", n)};
        }
        case 4: {
            double d = r_.real();
            return {ZVal(d), Model::scalar(IS_DOUBLE, 0, d), fmt::format("ZVal({})", d)};
        }
        case 5: {
            bool b = r_.flag();
            return {ZVal(b), Model::scalar(b ? IS_TRUE : IS_FALSE), fmt::format("ZVal({})", b)};
        }
        case 6: {
            char c = static_cast<char>(r_.byte());
            return {ZVal(c), Model::scalar(IS_LONG, static_cast<long long>(c)), fmt::format("ZVal(char {})", int(c))};
        }
        default: {
            short n = static_cast<short>(-static_cast<int>(r_.byte()));
            return {ZVal(n), Model::scalar(IS_LONG, n), fmt::format("ZVal(short {})", n)};
        }
        }
    }
    case 3: {
        std::string text = r_.text(8);
        ZendString fresh{std::string_view(text)};
        Id id = freshString(fresh.get(), text, false, "ZendString(std::string_view)");
        return {ZVal(std::move(fresh)), m_.stringValue(id), fmt::format("ZVal(ZendString({}))", quote(text))};
    }
    case 4: {
        int k = r_.pick(kStrings);
        return {ZVal(S(k)), m_.stringValue(m_.strSlot[k]), fmt::format("ZVal(s{})", k)};
    }
    case 5: {
        int k = r_.pick(kStrings);
        Value mv = m_.stringValue(m_.strSlot[k]);
        m_.strSlot[k] = kNone;
        return {ZVal(std::move(S(k))), mv, fmt::format("ZVal(std::move(s{}))", k)};
    }
    case 6: {
        int k = r_.pick(kArrays);
        return {ZVal(A(k)), m_.arrayValue(m_.arrSlot[k]), fmt::format("ZVal(a{})", k)};
    }
    case 7: {
        int k = r_.pick(kArrays);
        Value mv = m_.arrayValue(m_.arrSlot[k]);
        m_.arrSlot[k] = kNone;
        return {ZVal(std::move(A(k))), mv, fmt::format("ZVal(std::move(a{}))", k)};
    }
    case 8: {
        unsigned hint = r_.byte() % 20;
        ZendArray fresh(hint);
        Id id = freshTable(fresh.get(), hint, "ZendArray(int)");
        return {ZVal(std::move(fresh)), m_.arrayValue(id), fmt::format("ZVal(ZendArray({}))", hint)};
    }
    case 9: return {ZVal(), Value(), "ZVal()"};
    case 10: {
        size_t k = static_cast<size_t>(r_.pick(fx_.counted.size()));
        Value mv;
        mv.typeInfo = Z_TYPE_INFO(fx_.counted[k]);
        mv.obj = fx_.countedIds[k];
        return {ZVal(fx_.counted[k]), mv, fmt::format("ZVal(zval const& {})", describe(m_, mv))};
    }
    case 11: {
        int k = r_.pick(kRaw);
        return {ZVal(pool_.rawVal[k]), m_.rawVal[k], fmt::format("ZVal(zval const& rv{})", k)};
    }
    case 12: {
        int k = r_.pick(kRaw);
        zval& src = pool_.rawVal[k];
        Z_EXTRA(src) = 0x5eed;
        zend_value word = src.value;
        Value mv = m_.rawVal[k];
        ZVal taken = ZVal::take(src);
        EXPECT(Z_TYPE_INFO(src) == IS_UNDEF && std::memcmp(&word, &src.value, sizeof word) == 0 &&
                   Z_EXTRA(src) == 0x5eed,
               "ZVal::take(rv{}) left {}", k, show(&src));
        m_.rawVal[k] = Value();
        return {std::move(taken), mv, fmt::format("ZVal::take(rv{})", k)};
    }
    case 13: {
        bool factory = r_.flag();
        StrRef s = ownedString();
        Value mv = m_.stringValue(s.id);
        if (factory) {
            return {ZVal::makeString(s.p), mv, fmt::format("ZVal::makeString({})", s.desc)};
        }
        return {ZVal(s.p), mv, fmt::format("ZVal({})", s.desc)};
    }
    case 14: {
        bool factory = r_.flag();
        ArrRef a = ownedTable();
        Value mv = m_.arrayValue(a.id);
        if (factory) {
            return {ZVal::makeArray(a.p), mv, fmt::format("ZVal::makeArray({})", a.desc)};
        }
        return {ZVal(a.p), mv, fmt::format("ZVal({})", a.desc)};
    }
    case 15: {
        zval z;
        Value mv;
        if (r_.flag()) {
            ZVAL_INDIRECT(&z, &fx_.indirectTarget);
            mv.typeInfo = IS_INDIRECT;
            mv.raw = &fx_.indirectTarget;
        } else {
            ZVAL_PTR(&z, &fx_.ptrTarget);
            mv.typeInfo = IS_PTR;
            mv.raw = &fx_.ptrTarget;
        }
        return {ZVal(z), mv, fmt::format("ZVal(zval const& {})", mv.typeInfo == IS_PTR ? "IS_PTR" : "IS_INDIRECT")};
    }
    case 16: return factoryArg();
    default: {
        int k = r_.pick(kArrays);
        int e = r_.byte();
        Id t = m_.arrSlot[k];
        if (t == kNone || O(t).elems.empty()) {
            return {ZVal(), Value(), fmt::format("ZVal() (a{} has no elements)", k)};
        }
        size_t n = static_cast<size_t>(e) % O(t).elems.size();
        auto it = A(k).begin();
        for (size_t i = 0; i < n; ++i) {
            ++it;
        }
        return {ZVal(*(*it).val), O(t).elems[n].value, fmt::format("ZVal(*(a{} element {}).val)", k, n)};
    }
    }
}

Arg Fuzzer::factoryArg() {
    switch (r_.pick(10)) {
    case 0: return {ZVal::makeNull(), Model::scalar(IS_NULL), "ZVal::makeNull()"};
    case 1: return {ZVal::makeFalse(), Model::scalar(IS_FALSE), "ZVal::makeFalse()"};
    case 2: return {ZVal::makeTrue(), Model::scalar(IS_TRUE), "ZVal::makeTrue()"};
    case 3: {
        bool b = r_.flag();
        return {ZVal::makeBool(b), Model::scalar(b ? IS_TRUE : IS_FALSE), fmt::format("ZVal::makeBool({})", b)};
    }
    case 4: {
        long n = static_cast<long>(r_.number());
        return {ZVal::makeLong(n), Model::scalar(IS_LONG, n), fmt::format("ZVal::makeLong({})", n)};
    }
    case 5: {
        double d = r_.real();
        return {ZVal::makeDouble(d), Model::scalar(IS_DOUBLE, 0, d), fmt::format("ZVal::makeDouble({})", d)};
    }
    case 6: {
        int k = r_.pick(kStrings);
        return {ZVal::makeString(S(k)), m_.stringValue(m_.strSlot[k]), fmt::format("ZVal::makeString(s{})", k)};
    }
    case 7: {
        int k = r_.pick(kStrings);
        Value mv = m_.stringValue(m_.strSlot[k]);
        m_.strSlot[k] = kNone;
        return {ZVal::makeString(std::move(S(k))), mv, fmt::format("ZVal::makeString(std::move(s{}))", k)};
    }
    case 8: {
        int k = r_.pick(kArrays);
        return {ZVal::makeArray(A(k)), m_.arrayValue(m_.arrSlot[k]), fmt::format("ZVal::makeArray(a{})", k)};
    }
    default: {
        int k = r_.pick(kArrays);
        Value mv = m_.arrayValue(m_.arrSlot[k]);
        m_.arrSlot[k] = kNone;
        return {ZVal::makeArray(std::move(A(k))), mv, fmt::format("ZVal::makeArray(std::move(a{}))", k)};
    }
    }
}

void Fuzzer::makeKey(KeyArg& key, bool allowAppend, Id table) {
    int form = r_.pick(8);
    if (form == 7 && !allowAppend) {
        form = 6;
    }
    if (form == 6) {
        // The key of an element the table has, spelled in one of the forms.
        auto const* elems = table == kNone ? nullptr : &O(table).elems;
        if (elems == nullptr || elems->empty()) {
            form = 4;
        } else {
            Key const& k = (*elems)[static_cast<size_t>(r_.byte()) % elems->size()].key;
            int spelling = r_.pick(3);
            if (!k.isString) {
                key.form = 4;
                key.index = k.index;
                key.desc = fmt::format("size_t({})", key.index);
                return;
            }
            key.text = O(k.str).bytes;
            key.form = spelling == 0 ? 1 : spelling == 1 ? 3 : 2;
            if (key.form == 1) {
                key.temp = std::string_view(key.text);
                key.tempId = freshString(key.temp.get(), key.text, false, "ZendString key");
                key.desc = fmt::format("ZendString({})", quote(key.text));
            } else {
                key.desc = key.form == 3 ? fmt::format("std::string_view({}, {})", quote(key.text), key.text.size())
                                         : fmt::format("(char const*){}", quote(key.text));
            }
            return;
        }
    }
    key.form = form;
    switch (key.form) {
    case 0:
        key.slot = r_.pick(kStrings);
        key.desc = fmt::format("s{}", key.slot);
        break;
    case 1:
        key.text = r_.key();
        key.temp = std::string_view(key.text);
        key.tempId = freshString(key.temp.get(), key.text, false, "ZendString key");
        key.desc = fmt::format("ZendString({})", quote(key.text));
        break;
    case 2:
        key.null = (r_.byte() & 7) == 0;
        key.text = r_.key();
        key.desc = key.null ? "(char const*)nullptr" : fmt::format("(char const*){}", quote(key.text));
        break;
    case 3:
        key.null = (r_.byte() & 7) == 0;
        key.text = r_.key();
        key.desc = key.null ? "std::string_view()" : fmt::format("std::string_view({}, {})", quote(key.text),
                                                                  key.text.size());
        break;
    case 4:
        key.index = r_.index();
        key.desc = fmt::format("size_t({})", key.index);
        break;
    case 5:
        key.small = static_cast<int>(r_.byte() % 12) - 2;
        key.index = static_cast<uint64_t>(static_cast<int64_t>(key.small));
        key.desc = fmt::format("int({})", key.small);
        break;
    default: key.form = 6; key.desc = "append"; break;
    }
}

// What the key means at the moment of the call (the value argument may have
// moved a key handle away).
void Fuzzer::resolveKey(KeyArg& key, Id table) {
    key.refused = false;
    key.keyObj = kNone;
    key.query = KeyQuery();
    switch (key.form) {
    case 0:
    case 1:
        key.keyObj = key.form == 0 ? m_.strSlot[key.slot] : key.tempId;
        key.refused = key.keyObj == kNone;
        if (!key.refused) {
            key.query.isString = true;
            key.query.bytes = O(key.keyObj).bytes;
        }
        break;
    case 2:
    case 3:
        key.query.isString = true;
        key.query.bytes = key.form == 2 ? std::string(key.text.c_str()) : key.text;
        key.refused = key.null || key.query.bytes.empty();
        break;
    case 4:
    case 5: key.query.index = key.index; break;
    default:
        if (table != kNone) {
            zend_long next = static_cast<HashTable*>(O(table).ptr)->nNextFreeElement;
            // The next free key is the engine's own bookkeeping (it depends on
            // the slot layout); the model takes it from the table.
            key.query.index = static_cast<uint64_t>(next == ZEND_LONG_MIN ? 0 : next);
        }
        break;
    }
}

void Fuzzer::releaseZval(zval* z) {
    if (Z_TYPE_P(z) == IS_STRING) {
        zend_string_release(Z_STR_P(z));
    } else {
        zval_ptr_dtor(z);
    }
    ZVAL_UNDEF(z);
}

void Fuzzer::releaseRawStr(int k) {
    if (pool_.rawStr[k] != nullptr) {
        zend_string_release(pool_.rawStr[k]);
    }
    pool_.rawStr[k] = nullptr;
    m_.rawStr[k] = kNone;
}

void Fuzzer::releaseRawArr(int k) {
    if (pool_.rawArr[k] != nullptr) {
        zend_array_release(pool_.rawArr[k]);
    }
    pool_.rawArr[k] = nullptr;
    m_.rawArr[k] = kNone;
}

void Fuzzer::releaseRawVal(int k) {
    releaseZval(&pool_.rawVal[k]);
    m_.rawVal[k] = Value();
}

// String handles -------------------------------------------------------------

void Fuzzer::opStrCtor() {
    int i = r_.pick(kStrings);
    switch (r_.pick(12)) {
    case 0:
        rebuildS(i, [] { return ZendString(); });
        m_.strSlot[i] = kNone;
        log(fmt::format("s{} = ZendString()", i));
        break;
    case 1:
        rebuildS(i, [] { return ZendString(nullptr); });
        m_.strSlot[i] = kNone;
        log(fmt::format("s{} = ZendString(nullptr)", i));
        break;
    case 2: {
        bool null = (r_.byte() & 7) == 0;
        std::string text = r_.text(8);
        char const* p = null ? nullptr : text.c_str();
        rebuildS(i, [&] { return ZendString(p); });
        log(fmt::format("s{} = ZendString((char const*){})", i, null ? "nullptr" : quote(text)));
        m_.strSlot[i] = null ? kNone : freshString(S(i).get(), std::string(p), false, "ZendString(char const*)");
        break;
    }
    case 3: {
        int form = r_.pick(4);
        std::string text = r_.text(8);
        // Null data with a length: the length must not matter.
        std::string_view view = form == 0 ? std::string_view() : form == 1 ? std::string_view(nullptr, 3) : text;
        rebuildS(i, [&] { return ZendString(view); });
        log(fmt::format("s{} = ZendString(std::string_view({}, {}))", i,
                        view.data() ? quote(text) : std::string("nullptr"), view.size()));
        m_.strSlot[i] = view.data() ? freshString(S(i).get(), text, false, "ZendString(std::string_view)") : kNone;
        break;
    }
    case 4: {
        StrRef s = borrowedString();
        rebuildS(i, [&] { return ZendString(s.p, false); });
        m_.strSlot[i] = s.id;
        log(fmt::format("s{} = ZendString({}, false)", i, s.desc));
        break;
    }
    case 5: {
        StrRef s = ownedString();
        rebuildS(i, [&] { return ZendString(s.p, true); });
        m_.strSlot[i] = s.id;
        log(fmt::format("s{} = ZendString({}, true)", i, s.desc));
        break;
    }
    case 6: {
        int j = r_.pick(kStrings);
        rebuildS(i, [&] { return ZendString(S(j)); });
        m_.strSlot[i] = m_.strSlot[j];
        log(fmt::format("s{} = ZendString(s{})", i, j));
        break;
    }
    case 7: {
        int j = r_.pick(kStrings);
        rebuildS(i, [&] { return ZendString(std::move(S(j))); });
        Id moved = m_.strSlot[j];
        m_.strSlot[j] = kNone;
        m_.strSlot[i] = moved;
        log(fmt::format("s{} = ZendString(std::move(s{}))", i, j));
        break;
    }
    case 8: {
        Extracted x = extract();
        rebuildS(i, [&] { return ZendString(std::move(x.ptr)); });
        EXPECT(!x.ptr, "the owning pointer still holds its string");
        m_.strSlot[i] = x.id;
        log(fmt::format("s{} = ZendString(std::move({}))", i, x.desc));
        break;
    }
    case 9: {
        StrRef s = ownedString();
        rebuildS(i, [&] { return ZendString::take(s.p); });
        m_.strSlot[i] = s.id;
        log(fmt::format("s{} = ZendString::take({})", i, s.desc));
        break;
    }
    case 10: {
        bool persistent = r_.flag();
        StrRef s = borrowedString();
        rebuildS(i, [&] { return ZendString::deep_copy(s.p, persistent); });
        log(fmt::format("s{} = ZendString::deep_copy({}, {})", i, s.desc, persistent));
        m_.strSlot[i] = s.p ? freshString(S(i).get(), O(s.id).bytes, persistent, "deep_copy") : kNone;
        break;
    }
    default: {
        int j = r_.pick(kStrings);
        std::string_view view = S(j).view();
        bool null = view.data() == nullptr;
        std::string bytes(null ? std::string_view() : view);  // the old string may go with the rebuild
        rebuildS(i, [&] { return ZendString(view); });
        log(fmt::format("s{} = ZendString(s{}.view())", i, j));
        m_.strSlot[i] = null ? kNone : freshString(S(i).get(), bytes, false, "ZendString(view)");
        break;
    }
    }
}

void Fuzzer::opStrAssign() {
    int i = r_.pick(kStrings);
    switch (r_.pick(8)) {
    case 0: {
        int j = r_.pick(kStrings);
        S(i) = std::move(S(j));
        if (i != j) {
            m_.strSlot[i] = m_.strSlot[j];
            m_.strSlot[j] = kNone;
        }
        log(fmt::format("s{} = std::move(s{})", i, j));
        break;
    }
    case 1: {
        int j = r_.pick(kStrings);
        S(i) = S(j);
        m_.strSlot[i] = m_.strSlot[j];
        log(fmt::format("s{} = s{}", i, j));
        break;
    }
    case 2: {
        StrRef s = borrowedString();
        S(i) = s.p;
        m_.strSlot[i] = s.id;
        log(fmt::format("s{} = {}", i, s.desc));
        break;
    }
    case 3: {
        bool null = (r_.byte() & 7) == 0;
        std::string text = r_.text(8);
        char const* p = null ? nullptr : text.c_str();
        S(i) = p;
        log(fmt::format("s{} = (char const*){}", i, null ? "nullptr" : quote(text)));
        m_.strSlot[i] = null ? kNone : freshString(S(i).get(), std::string(p), false, "operator=(char const*)");
        break;
    }
    case 4: {
        std::string text = r_.text(8);
        std::string_view view;
        std::string what;
        int form = r_.pick(4);
        if (form == 0) {
            view = text;
            what = quote(text);
        } else if (form == 1) {
            what = "std::string_view()";
        } else if (form == 2) {
            // A view into the handle's own text, maybe its only reference.
            size_t len = S(i).size();
            size_t from = len ? r_.byte() % (len + 1) : 0;
            view = S(i).view().substr(from);
            what = fmt::format("s{}.view().substr({})", i, from);
        } else {
            int j = r_.pick(kStrings);
            view = S(j).view();
            what = fmt::format("s{}.view()", j);
        }
        std::string bytes(view.data() ? view : std::string_view());
        bool null = view.data() == nullptr;
        S(i) = view;
        log(fmt::format("s{} = std::string_view {}", i, what));
        m_.strSlot[i] = null ? kNone : freshString(S(i).get(), bytes, false, "operator=(std::string_view)");
        break;
    }
    case 5:
        S(i) = nullptr;
        m_.strSlot[i] = kNone;
        log(fmt::format("s{} = nullptr", i));
        break;
    case 6: {
        int j = r_.pick(kStrings);
        static_cast<ZendRefCounted&>(S(i)) = std::move(static_cast<ZendRefCounted&>(S(j)));
        if (i != j) {
            m_.strSlot[i] = m_.strSlot[j];
            m_.strSlot[j] = kNone;
        }
        log(fmt::format("(ZendRefCounted&)s{} = std::move((ZendRefCounted&)s{})", i, j));
        break;
    }
    default: {
        // Assigning the pointer the handle holds, also when it holds the only reference.
        S(i) = S(i).get();
        log(fmt::format("s{} = s{}.get()", i, i));
        break;
    }
    }
}

void Fuzzer::opStrRelease() {
    int i = r_.pick(kStrings);
    int how = r_.pick(3);
    if (how == 0) {
        S(i).release();
    } else if (how == 1) {
        static_cast<ZendRefCounted&>(S(i)).release();
    } else {
        S(i).release();
        S(i).release();
    }
    EXPECT(S(i).isNull(), "s{} is not null after release()", i);
    m_.strSlot[i] = kNone;
    log(fmt::format("s{}.release(){}", i, how == 1 ? " (virtual)" : how == 2 ? " twice" : ""));
}

void Fuzzer::opStrDetach() {
    int i = r_.pick(kStrings);
    int k = r_.pick(kRaw);
    bool base = r_.flag();
    releaseRawStr(k);
    Id held = m_.strSlot[i];
    zend_string* p = base ? reinterpret_cast<zend_string*>(static_cast<ZendRefCounted&>(S(i)).detach())
                          : S(i).detach();
    EXPECT(p == ptrOf(held) && S(i).isNull(), "s{}.detach() gave {}", i, static_cast<void*>(p));
    pool_.rawStr[k] = p;
    m_.rawStr[k] = held;
    m_.strSlot[i] = kNone;
    log(fmt::format("rs{} = s{}.detach(){}", k, i, base ? " (base)" : ""));
}

void Fuzzer::opStrQuery() {
    int i = r_.pick(kStrings);
    ZendString const& s = S(i);
    Id id = m_.strSlot[i];
    std::optional<std::string> self;
    if (id != kNone) {
        self = O(id).bytes;
    }
    size_t const npos = ZendString::npos;
    size_t const len = self ? self->size() : 0;
    int q = r_.pick(14);

    // The argument: its view as the library must see it, and how it is passed.
    int form = r_.pick(4);          // 0 view, 1 ZendString, 2 char const*, 3 zend_string const*
    std::string text = r_.text(4);
    bool nullArg = (r_.byte() & 7) == 0;
    int j = r_.pick(kStrings);
    StrRef borrowed;
    if (form == 3) {
        borrowed = borrowedString();
    }
    std::optional<std::string> arg;
    std::string argDesc;
    std::string_view argView;
    switch (form) {
    case 0:
        if (!nullArg) {
            if (text.empty() && self && (r_.byte() & 1)) {
                // A view of the handle's own tail.
                size_t from = len ? r_.byte() % (len + 1) : 0;
                argView = s.view().substr(from);
                arg = std::string(argView);
                argDesc = fmt::format("s{}.view().substr({})", i, from);
            } else {
                argView = text;
                arg = text;
                argDesc = fmt::format("std::string_view({}, {})", quote(text), text.size());
            }
        } else {
            argDesc = "std::string_view()";
        }
        break;
    case 1:
        if (m_.strSlot[j] != kNone) {
            arg = O(m_.strSlot[j]).bytes;
        }
        argDesc = fmt::format("s{}", j);
        break;
    case 2:
        if (!nullArg) {
            arg = std::string(text.c_str());
        }
        argDesc = nullArg ? "(char const*)nullptr" : fmt::format("(char const*){}", quote(text));
        break;
    default:
        if (borrowed.p) {
            arg = O(borrowed.id).bytes;
        }
        argDesc = fmt::format("(zend_string const*){}", borrowed.desc);
        break;
    }
    size_t pos = r_.pick(4) == 0 ? npos - r_.pick(3) : r_.byte() % 12;

    switch (q) {
    case 0: {
        EXPECT(s.size() == len && s.empty() == (len == 0), "s{}.size() {} / empty() {}", i, s.size(), s.empty());
        log(fmt::format("s{}.size(), s{}.empty()", i, i));
        break;
    }
    case 1: {
        char const* data = s.data();
        char const* c = s.c_str();
        std::string_view v = s.view();
        if (self) {
            char const* text0 = ZSTR_VAL(static_cast<zend_string*>(O(id).ptr));
            EXPECT(data == text0 && c == text0 && v.data() == text0 && v.size() == len, "s{}: text pointers", i);
            EXPECT(&s.front() == text0, "s{}.front() is not the first byte", i);
            if (len > 0) {
                EXPECT(&s.back() == text0 + len - 1, "s{}.back() is not the last byte", i);
            }
        } else {
            EXPECT(data == nullptr && v.data() == nullptr && v.size() == 0 && c != nullptr && *c == '\0',
                   "s{}: a null handle's text", i);
        }
        log(fmt::format("s{}.data(), c_str(), view(), front(), back()", i));
        break;
    }
    case 2: {
        zend_ulong h = s.hash();
        zend_ulong expected = self ? engineHash(*self) : 0;
        EXPECT(h == expected, "s{}.hash() {:#x}, expected {:#x}", i, h, expected);
        if (self) {
            EXPECT(ZSTR_H(static_cast<zend_string*>(O(id).ptr)) == expected, "s{}: hash not stored", i);
        }
        log(fmt::format("s{}.hash()", i));
        break;
    }
    case 3:
    case 4: {
        int got = 0;
        if (q == 4) {
            got = s.compare(nullptr);
            arg.reset();
            argDesc = "nullptr";
        } else {
            switch (form) {
            case 0: got = s.compare(argView); break;
            case 1: got = s.compare(S(j)); break;
            case 2: got = s.compare(nullArg ? static_cast<char const*>(nullptr) : text.c_str()); break;
            default: got = s.compare(static_cast<zend_string const*>(borrowed.p)); break;
            }
        }
        int expected;
        bool exact = true;
        if (!self) {
            expected = arg ? -1 : 0;
        } else if (!arg) {
            expected = 1;
        } else {
            size_t n = arg->size();
            int r = std::memcmp(self->data(), arg->data(), len < n ? len : n);
            if (r != 0) {
                expected = r < 0 ? -1 : 1;
                exact = false;
            } else {
                expected = len < n ? -1 : len > n ? 1 : 0;
            }
        }
        bool ok = exact ? got == expected : (got < 0) == (expected < 0) && got != 0;
        EXPECT(ok, "s{}.compare({}) gave {}, expected {}{}", i, argDesc, got, exact ? "" : "the sign of ", expected);
        log(fmt::format("s{}.compare({})", i, argDesc));
        break;
    }
    case 5:
    case 6:
    case 7: {
        bool defaultPos = q == 6;
        if (defaultPos) {
            pos = 0;
        }
        size_t got = 0;
        if (q == 7) {
            got = s.find(nullptr, pos);
            arg.reset();
            argDesc = "nullptr";
        } else {
            switch (form) {
            case 0: got = defaultPos ? s.find(argView) : s.find(argView, pos); break;
            case 1: got = defaultPos ? s.find(S(j)) : s.find(S(j), pos); break;
            case 2: {
                char const* p = nullArg ? nullptr : text.c_str();
                got = defaultPos ? s.find(p) : s.find(p, pos);
                break;
            }
            default:
                got = defaultPos ? s.find(static_cast<zend_string const*>(borrowed.p))
                                 : s.find(static_cast<zend_string const*>(borrowed.p), pos);
                break;
            }
        }
        size_t expected = npos;
        if (self && arg && !arg->empty() && arg->size() <= len && pos <= len - arg->size()) {
            expected = std::string_view(*self).find(*arg, pos);
        }
        EXPECT(got == expected, "s{}.find({}, {}) gave {}, expected {}", i, argDesc, pos, got, expected);
        log(fmt::format("s{}.find({}, {})", i, argDesc, defaultPos ? std::string("default") : std::to_string(pos)));
        break;
    }
    case 8:
    case 9: {
        bool got = false;
        if (q == 9) {
            got = s.contains(nullptr);
            arg.reset();
            argDesc = "nullptr";
        } else {
            switch (form) {
            case 0: got = s.contains(argView); break;
            case 1: got = s.contains(S(j)); break;
            case 2: got = s.contains(nullArg ? static_cast<char const*>(nullptr) : text.c_str()); break;
            default: got = s.contains(static_cast<zend_string const*>(borrowed.p)); break;
            }
        }
        bool expected = self && arg && !arg->empty() && std::string_view(*self).find(*arg) != std::string_view::npos;
        EXPECT(got == expected, "s{}.contains({}) gave {}", i, argDesc, got);
        log(fmt::format("s{}.contains({})", i, argDesc));
        break;
    }
    case 10:
    case 11: {
        char c = kAlphabet[r_.byte() & 7];
        bool defaultPos = q == 11;
        if (defaultPos) {
            pos = 0;
        }
        size_t got = defaultPos ? s.find_first_of(c) : s.find_first_of(c, pos);
        size_t expected = self && pos < len ? std::string_view(*self).find(c, pos) : npos;
        EXPECT(got == expected, "s{}.find_first_of({:#x}, {}) gave {}, expected {}", i, c & 0xff, pos, got,
               expected);
        log(fmt::format("s{}.find_first_of({:#x}, {})", i, c & 0xff, pos));
        break;
    }
    case 12: {
        char c = kAlphabet[r_.byte() & 7];
        bool got = s.ends_with(c);
        bool expected = self && !self->empty() && self->back() == c;
        EXPECT(got == expected, "s{}.ends_with(char {:#x}) gave {}", i, c & 0xff, got);
        log(fmt::format("s{}.ends_with(char {:#x})", i, c & 0xff));
        break;
    }
    default: {
        bool got = false;
        int how = form;
        if (how == 0) {
            got = s.ends_with(argView);
        } else if (how == 2) {
            got = s.ends_with(nullArg ? static_cast<char const*>(nullptr) : text.c_str());
        } else {
            got = s.ends_with(nullptr);
            arg.reset();
            argDesc = "nullptr";
        }
        bool expected = self && arg &&
                        (arg->empty() || (arg->size() <= len && self->compare(len - arg->size(), arg->size(), *arg) == 0));
        EXPECT(got == expected, "s{}.ends_with({}) gave {}", i, argDesc, got);
        log(fmt::format("s{}.ends_with({})", i, argDesc));
        break;
    }
    }
}

// Counting members of either handle, directly or through the base.
void Fuzzer::opCounts(bool onString) {
    int i = r_.pick(onString ? kStrings : kArrays);
    ZendRefCounted& h = onString ? static_cast<ZendRefCounted&>(S(i)) : static_cast<ZendRefCounted&>(A(i));
    Id id = onString ? m_.strSlot[i] : m_.arrSlot[i];
    std::string name = fmt::format("{}{}", onString ? 's' : 'a', i);
    unsigned count = expectedCount(id);
    bool counted = id != kNone && O(id).counted;
    switch (r_.pick(7)) {
    case 0:
        EXPECT(h.refCount() == count, "{}.refCount() {}, expected {}", name, h.refCount(), count);
        log(name + ".refCount()");
        break;
    case 1:
        EXPECT(h.isImmutable() == (id != kNone && !counted), "{}.isImmutable()", name);
        EXPECT(h.isPersistent() == (id != kNone && (GC_FLAGS(static_cast<zend_refcounted*>(O(id).ptr)) & GC_PERSISTENT)),
               "{}.isPersistent()", name);
        if (onString) {
            EXPECT(S(i).isInterned() == (id != kNone && !counted), "{}.isInterned()", name);
        }
        log(name + ".isImmutable(), isPersistent()");
        break;
    case 2: {
        unsigned got = h.addRef();
        unsigned expected = id == kNone ? 0 : counted ? count + 1 : 1;
        EXPECT(got == expected, "{}.addRef() {}, expected {}", name, got, expected);
        if (counted) {
            ++O(id).ownRefs;
            ++O(id).extraRefs;
        }
        log(name + ".addRef()");
        break;
    }
    case 3: {
        if (counted && O(id).extraRefs == 0) {
            log(name + ".delRef() skipped: no reference of the fuzzer's own to give back");
            break;
        }
        unsigned got = h.delRef();
        unsigned expected = id == kNone ? 0 : counted ? count - 1 : 1;
        EXPECT(got == expected, "{}.delRef() {}, expected {}", name, got, expected);
        if (counted) {
            --O(id).ownRefs;
            --O(id).extraRefs;
        }
        log(name + ".delRef()");
        break;
    }
    case 4:
        EXPECT(static_cast<bool>(h) == (id != kNone) && h.isNull() == (id == kNone), "{}: bool/isNull", name);
        EXPECT(h.get() == ptrOf(id), "{}.get() through the base", name);
        log(name + ": operator bool, isNull(), get()");
        break;
    case 5:
        if (!onString) {
            size_t n = id == kNone ? 0 : O(id).elems.size();
            EXPECT(A(i).size() == n && A(i).isEmpty() == (n == 0), "{}.size() {}, expected {}", name, A(i).size(), n);
            log(name + ".size(), isEmpty()");
        } else {
            EXPECT(S(i).get() == ptrOf(id), "{}.get()", name);
            log(name + ".get()");
        }
        break;
    default: {
        // The virtual dump through the base, at level 0.
        std::ostringstream os;
        std::ostream& back = h.dump(os, 0);
        std::string expected = onString ? m_.dumpString(id, 0, os.flags()) : m_.dumpArray(id, 0, os.flags());
        EXPECT(&back == &os && os.str() == expected, "{}.dump() through the base wrote\n{}\nexpected\n{}", name,
               os.str(), expected);
        log(name + ".dump(os, 0) through the base");
        break;
    }
    }
}

Fuzzer::Extracted Fuzzer::extract() {
    Extracted out;
    int kind = r_.pick(6);
    bool persistent = r_.flag();
    std::string text = r_.text(kind == 5 ? 255 : 8);
    if (kind == 5) {
        text = std::string(text.size() * 2, 'q') + text;  // past the builder's first block
    }
    smart_str b = {nullptr, 0};
    switch (kind) {
    case 0: {
        b.a = 17;
        out.ptr = ZendString::smartStrExtract(b, persistent);
        EXPECT(out.ptr.get() == ZSTR_EMPTY_ALLOC() && b.s == nullptr && b.a == 17, "an empty builder");
        out.id = known(out.ptr.get(), "extracted string");
        out.desc = fmt::format("smartStrExtract(empty builder, {})", persistent);
        break;
    }
    case 1:
    case 5: {
        smart_str_appendl_ex(&b, text.data(), text.size(), persistent);
        zend_ulong h = zend_string_hash_val(b.s);
        GC_ADD_FLAGS(b.s, IS_STR_VALID_UTF8);
        size_t room = b.a;
        zend_string* before = b.s;
        out.ptr = ZendString::smartStrExtract(b, persistent);
        zend_string* s = out.ptr.get();
        EXPECT(b.s == nullptr && b.a == text.size(), "builder left with s {} a {}", static_cast<void*>(b.s), b.a);
        EXPECT(GC_REFCOUNT(s) == 1 && ZSTR_VAL(s)[text.size()] == '\0', "extracted string: count {}", GC_REFCOUNT(s));
        if (room == text.size()) {
            // The builder's block fits its text exactly: nothing to trim.
            EXPECT(s == before && ZSTR_H(s) == h && (GC_FLAGS(s) & IS_STR_VALID_UTF8), "an untrimmed builder string");
        } else {
            EXPECT(ZSTR_H(s) == 0 && !(GC_FLAGS(s) & IS_STR_VALID_UTF8) &&
                       GC_TYPE_INFO(s) == (persistent ? 0x96u : 0x16u),
                   "extracted string: hash {:#x}, type info {:#x}", ZSTR_H(s), GC_TYPE_INFO(s));
            size_t block = persistent ? heap::mallocSize(s) : heap::requestedSize(s);
            EXPECT(block == text.size() + 32, "extracted string: block of {} bytes", block);
            EXPECT(s == before || !(persistent ? heap::mallocOwns(before) : heap::isLive(before)), "old block kept");
        }
        out.id = m_.newString(s, text, persistent);
        if (persistent) {
            heap::forbidEfree(s);
        }
        out.desc = fmt::format("smartStrExtract(builder {}, {})", quote(text), persistent);
        break;
    }
    case 2: {
        int k = r_.pick(kRaw);
        releaseRawStr(k);
        smart_str_appendl_ex(&b, text.data(), text.size(), persistent);
        zend_string* shared = b.s;
        GC_ADDREF(shared);
        pool_.rawStr[k] = shared;
        m_.rawStr[k] = m_.newString(shared, text, persistent);
        if (persistent) {
            heap::forbidEfree(shared);
        }
        out.ptr = ZendString::smartStrExtract(b, persistent);
        EXPECT(out.ptr.get() != shared && b.s == nullptr && b.a == text.size(), "a shared builder string");
        EXPECT(GC_REFCOUNT(shared) == 1, "the shared string has count {}", GC_REFCOUNT(shared));
        out.id = freshString(out.ptr.get(), text, persistent, "smartStrExtract copy");
        out.desc = fmt::format("smartStrExtract(builder {} also held by rs{}, {})", quote(text), k, persistent);
        break;
    }
    case 3: {
        b.s = zend_string_alloc(text.size(), persistent);
        std::memcpy(ZSTR_VAL(b.s), text.data(), text.size());
        ZSTR_LEN(b.s) = text.size();
        ZSTR_VAL(b.s)[text.size()] = 'Q';
        b.a = text.size();
        zend_ulong h = zend_string_hash_val(b.s);
        GC_ADD_FLAGS(b.s, IS_STR_VALID_UTF8);
        zend_string* before = b.s;
        out.ptr = ZendString::smartStrExtract(b, persistent);
        zend_string* s = out.ptr.get();
        EXPECT(s == before && b.s == nullptr && b.a == text.size(), "a builder without spare room");
        EXPECT(ZSTR_H(s) == h && (GC_FLAGS(s) & IS_STR_VALID_UTF8) && ZSTR_VAL(s)[text.size()] == '\0',
               "a builder without spare room: hash, flags or terminator");
        out.id = m_.newString(s, text, persistent);
        if (persistent) {
            heap::forbidEfree(s);
        }
        out.desc = fmt::format("smartStrExtract(full builder {}, {})", quote(text), persistent);
        break;
    }
    default: {
        Id in = fx_.interned[static_cast<size_t>(r_.pick(fx_.interned.size()))];
        b.s = static_cast<zend_string*>(ptrOf(in));
        b.a = ZSTR_LEN(b.s) + 8;
        out.ptr = ZendString::smartStrExtract(b, persistent);
        EXPECT(b.s == nullptr && b.a == O(in).bytes.size(), "an interned builder string");
        out.id = freshString(out.ptr.get(), O(in).bytes, persistent, "smartStrExtract of an interned string");
        out.desc = fmt::format("smartStrExtract(builder on interned {}, {})", quote(O(in).bytes), persistent);
        break;
    }
    }
    return out;
}

void Fuzzer::opStrExtract() {
    Extracted x = extract();
    if (r_.flag()) {
        int k = r_.pick(kRaw);
        releaseRawStr(k);
        pool_.rawStr[k] = x.ptr.release();
        m_.rawStr[k] = x.id;
        log(fmt::format("rs{} = {}.release()", k, x.desc));
    } else {
        x.ptr.reset();
        log(fmt::format("{} dropped", x.desc));
    }
}

void Fuzzer::opStrPtr() {
    int i = r_.pick(kStrings);
    switch (r_.pick(4)) {
    case 0: {
        StrRef s = ownedString();
        { ZendStringPtr owned(s.p); }
        log(fmt::format("ZendStringPtr({}) dropped", s.desc));
        break;
    }
    case 1: {
        StrRef s = ownedString();
        ZendStringPtr owned(s.p);
        rebuildS(i, [&] { return ZendString(std::move(owned)); });
        EXPECT(!owned, "the owning pointer still holds its string");
        m_.strSlot[i] = s.id;
        log(fmt::format("s{} = ZendString(ZendStringPtr({}))", i, s.desc));
        break;
    }
    case 2:
        ZendStringPtrDestructor()(nullptr);
        log("ZendStringPtrDestructor()(nullptr)");
        break;
    default: {
        ZendStringPtr empty;
        rebuildS(i, [&] { return ZendString(std::move(empty)); });
        m_.strSlot[i] = kNone;
        log(fmt::format("s{} = ZendString(ZendStringPtr())", i));
        break;
    }
    }
}

// Array handles --------------------------------------------------------------

void Fuzzer::opArrCtor() {
    int i = r_.pick(kArrays);
    switch (r_.pick(6)) {
    case 0:
        rebuildA(i, [] { return ZendArray(); });
        m_.arrSlot[i] = kNone;
        log(fmt::format("a{} = ZendArray()", i));
        break;
    case 1: {
        static size_t const hints[] = {0, 1, 7, 8, 9, 100, (size_t(1) << 32) + 5};
        size_t hint = hints[r_.pick(7)];
        rebuildA(i, [&] { return ZendArray(hint); });
        m_.arrSlot[i] = freshTable(A(i).get(), static_cast<uint32_t>(hint), "ZendArray(size_t)");
        log(fmt::format("a{} = ZendArray(size_t({}))", i, hint));
        break;
    }
    case 2: {
        int hint = r_.byte() % 20;
        rebuildA(i, [&] { return ZendArray(hint); });
        m_.arrSlot[i] = freshTable(A(i).get(), static_cast<uint32_t>(hint), "ZendArray(int)");
        log(fmt::format("a{} = ZendArray({})", i, hint));
        break;
    }
    case 3: {
        ArrRef a = borrowedTable();
        rebuildA(i, [&] { return ZendArray(a.p); });
        m_.arrSlot[i] = a.id;
        log(fmt::format("a{} = ZendArray({})", i, a.desc));
        break;
    }
    case 4: {
        int j = r_.pick(kArrays);
        rebuildA(i, [&] { return ZendArray(A(j)); });
        m_.arrSlot[i] = m_.arrSlot[j];
        log(fmt::format("a{} = ZendArray(a{})", i, j));
        break;
    }
    default: {
        int j = r_.pick(kArrays);
        rebuildA(i, [&] { return ZendArray(std::move(A(j))); });
        Id moved = m_.arrSlot[j];
        m_.arrSlot[j] = kNone;
        m_.arrSlot[i] = moved;
        log(fmt::format("a{} = ZendArray(std::move(a{}))", i, j));
        break;
    }
    }
}

void Fuzzer::opArrAssign() {
    int i = r_.pick(kArrays);
    switch (r_.pick(5)) {
    case 0: {
        int j = r_.pick(kArrays);
        A(i) = A(j);
        m_.arrSlot[i] = m_.arrSlot[j];
        log(fmt::format("a{} = a{}", i, j));
        break;
    }
    case 1: {
        int j = r_.pick(kArrays);
        A(i) = std::move(A(j));
        if (i != j) {
            m_.arrSlot[i] = m_.arrSlot[j];
            m_.arrSlot[j] = kNone;
        }
        log(fmt::format("a{} = std::move(a{})", i, j));
        break;
    }
    case 2: {
        ArrRef a = borrowedTable();
        A(i) = a.p;
        m_.arrSlot[i] = a.id;
        log(fmt::format("a{} = {}", i, a.desc));
        break;
    }
    case 3: {
        int j = r_.pick(kArrays);
        static_cast<ZendRefCounted&>(A(i)) = std::move(static_cast<ZendRefCounted&>(A(j)));
        if (i != j) {
            m_.arrSlot[i] = m_.arrSlot[j];
            m_.arrSlot[j] = kNone;
        }
        log(fmt::format("(ZendRefCounted&)a{} = std::move((ZendRefCounted&)a{})", i, j));
        break;
    }
    default:
        A(i) = A(i).get();
        log(fmt::format("a{} = a{}.get()", i, i));
        break;
    }
}

void Fuzzer::opArrRelease() {
    int i = r_.pick(kArrays);
    int how = r_.pick(3);
    if (how == 0) {
        A(i).release();
    } else if (how == 1) {
        static_cast<ZendRefCounted&>(A(i)).release();
    } else {
        A(i).release();
        A(i).release();
    }
    EXPECT(A(i).isNull(), "a{} is not null after release()", i);
    m_.arrSlot[i] = kNone;
    log(fmt::format("a{}.release(){}", i, how == 1 ? " (virtual)" : how == 2 ? " twice" : ""));
}

void Fuzzer::opArrRaw() {
    int k = r_.pick(kRaw);
    switch (r_.pick(6)) {
    case 0: {
        int i = r_.pick(kArrays);
        bool base = r_.flag();
        releaseRawArr(k);
        Id held = m_.arrSlot[i];
        zend_array* p = base ? reinterpret_cast<zend_array*>(static_cast<ZendRefCounted&>(A(i)).detach())
                             : A(i).detach();
        EXPECT(p == ptrOf(held) && A(i).isNull(), "a{}.detach() gave {}", i, static_cast<void*>(p));
        pool_.rawArr[k] = p;
        m_.rawArr[k] = held;
        m_.arrSlot[i] = kNone;
        log(fmt::format("ra{} = a{}.detach(){}", k, i, base ? " (base)" : ""));
        break;
    }
    case 1:
    case 3:
    case 4: {
        releaseRawArr(k);
        ArrRef a = ownedTable();
        pool_.rawArr[k] = a.p;
        m_.rawArr[k] = a.id;
        log(fmt::format("ra{} = {}", k, a.desc));
        break;
    }
    case 2: {
        ZendArray::zendArrayRelease(pool_.rawArr[k]);
        pool_.rawArr[k] = nullptr;
        m_.rawArr[k] = kNone;
        log(fmt::format("ZendArray::zendArrayRelease(ra{})", k));
        break;
    }
    default:
        releaseRawArr(k);
        log(fmt::format("zend_array_release(ra{})", k));
        break;
    }
}

void Fuzzer::opEdit(bool insert) {
    int i = r_.pick(kArrays);
    KeyArg key;
    makeKey(key, !insert, m_.arrSlot[i]);
    Arg arg = makeArg();
    Id t = m_.arrSlot[i];
    resolveKey(key, t);
    bool persistentTable = t != kNone && O(t).persistent;
    bool refused = t == kNone || !O(t).counted || key.refused || arg.model.type() == IS_UNDEF ||
                   (arg.model.type() == IS_STRING && m_.isCountedPersistentString(arg.model.obj) && !persistentTable) ||
                   (isStringKeyForm(key.form) && m_.isCountedPersistentString(key.keyObj) && !persistentTable);
    int found = refused ? -1 : m_.findElement(t, key.query);
    bool expected = !refused && (insert || found < 0);
    ZendArray& a = A(i);
    bool ok = false;
    ZVal v = std::move(arg.v);
    if (insert) {
        switch (key.form) {
        case 0: ok = a.insert(S(key.slot), std::move(v)); break;
        case 1: ok = a.insert(key.temp, std::move(v)); break;
        case 2: ok = a.insert(key.cText(), std::move(v)); break;
        case 3: ok = a.insert(key.view(), std::move(v)); break;
        case 4: ok = a.insert(static_cast<size_t>(key.index), std::move(v)); break;
        default: ok = a.insert(key.small, std::move(v)); break;
        }
    } else {
        switch (key.form) {
        case 0: ok = a.add(S(key.slot), std::move(v)); break;
        case 1: ok = a.add(key.temp, std::move(v)); break;
        case 2: ok = a.add(key.cText(), std::move(v)); break;
        case 3: ok = a.add(key.view(), std::move(v)); break;
        case 4: ok = a.add(static_cast<size_t>(key.index), std::move(v)); break;
        case 5: ok = a.add(key.small, std::move(v)); break;
        default: ok = a.add(std::move(v)); break;
        }
    }
    std::string line = fmt::format("a{}.{}({}{}{})", i, insert ? "insert" : "add", key.desc == "append" ? "" : key.desc,
                                   key.desc == "append" ? "" : ", ", arg.desc);
    log(fmt::format("{} -> {}", line, ok));
    EXPECT(v.isUndef(), "the value argument was not consumed");
    EXPECT(ok == expected, "{} returned {}", line, ok);
    if (!ok) {
        return;
    }
    if (found >= 0) {
        O(t).elems[static_cast<size_t>(found)].value = arg.model;
        return;
    }
    Element e;
    e.value = arg.model;
    e.key.isString = key.query.isString;
    e.key.index = key.query.index;
    if (isStringKeyForm(key.form)) {
        e.key.str = key.keyObj;
    } else if (key.query.isString) {
        // The engine made the key string for the text key.
        auto* table = static_cast<HashTable*>(O(t).ptr);
        zval* slot = zend_hash_str_find(table, key.query.bytes.data(), key.query.bytes.size());
        EXPECT(slot != nullptr, "{}: the element is not found", line);
        zend_string* ks = reinterpret_cast<Bucket*>(slot)->key;
        e.key.str = m_.newString(ks, key.query.bytes, persistentTable);
        if (persistentTable) {
            heap::forbidEfree(ks);
        }
    }
    O(t).elems.push_back(e);
}

void Fuzzer::opAt() {
    int i = r_.pick(kArrays);
    KeyArg key;
    makeKey(key, false, m_.arrSlot[i]);
    int disposal = r_.pick(3);
    int k = r_.pick(kValues);
    Id t = m_.arrSlot[i];
    resolveKey(key, t);
    int found = t == kNone || key.refused ? -1 : m_.findElement(t, key.query);
    Value expected = found >= 0 ? O(t).elems[static_cast<size_t>(found)].value : Value();
    ZendArray const& a = A(i);
    auto call = [&]() -> ZVal {
        switch (key.form) {
        case 0: return a.at(S(key.slot));
        case 1: return a.at(key.temp);
        case 2: return a.at(key.cText());
        case 3: return a.at(key.view());
        case 4: return a.at(static_cast<size_t>(key.index));
        default: return a.at(key.small);
        }
    };
    std::string line = fmt::format("a{}.at({})", i, key.desc);
    if (disposal == 0) {
        ZVal got = call();
        EXPECT(sameValue(got.get(), expected), "{} gave {}, expected {}", line, show(got.get()),
               describe(m_, expected));
        EXPECT(static_cast<bool>(got) == (found >= 0), "{}: operator bool", line);
        log(line + " dropped");
    } else if (disposal == 1) {
        V(k) = call();
        m_.valSlot[k] = expected;
        log(fmt::format("v{} = {}", k, line));
    } else {
        pool_.v[k].rebuild(call);
        m_.valSlot[k] = expected;
        pool_.extraKnown[k] = false;
        log(fmt::format("v{} = ZVal({})", k, line));
    }
}

void Fuzzer::opContains() {
    int i = r_.pick(kArrays);
    KeyArg key;
    makeKey(key, false, m_.arrSlot[i]);
    Id t = m_.arrSlot[i];
    resolveKey(key, t);
    bool expected = t != kNone && !key.refused && m_.findElement(t, key.query) >= 0;
    ZendArray const& a = A(i);
    bool got = false;
    switch (key.form) {
    case 0: got = a.contains(S(key.slot)); break;
    case 1: got = a.contains(key.temp); break;
    case 2: got = a.contains(key.cText()); break;
    case 3: got = a.contains(key.view()); break;
    case 4: got = a.contains(static_cast<size_t>(key.index)); break;
    default: got = a.contains(key.small); break;
    }
    log(fmt::format("a{}.contains({}) -> {}", i, key.desc, got));
    EXPECT(got == expected, "a{}.contains({}) gave {}", i, key.desc, got);
}

void Fuzzer::opRemove() {
    int i = r_.pick(kArrays);
    KeyArg key;
    makeKey(key, false, m_.arrSlot[i]);
    Id t = m_.arrSlot[i];
    resolveKey(key, t);
    int found = t == kNone || !O(t).counted || key.refused ? -1 : m_.findElement(t, key.query);
    ZendArray& a = A(i);
    bool got = false;
    switch (key.form) {
    case 0: got = a.remove(S(key.slot)); break;
    case 1: got = a.remove(key.temp); break;
    case 2: got = a.remove(key.cText()); break;
    case 3: got = a.remove(key.view()); break;
    case 4: got = a.remove(static_cast<size_t>(key.index)); break;
    default: got = a.remove(key.small); break;
    }
    log(fmt::format("a{}.remove({}) -> {}", i, key.desc, got));
    EXPECT(got == (found >= 0), "a{}.remove({}) gave {}", i, key.desc, got);
    if (found >= 0) {
        auto& elems = O(t).elems;
        elems.erase(elems.begin() + found);
    }
}

void Fuzzer::opIterate() {
    int i = r_.pick(kArrays);
    int walk = r_.pick(9);
    ZendArray const& a = A(i);
    Id t = m_.arrSlot[i];
    std::vector<Element> none;
    std::vector<Element> const& elems = t == kNone ? none : O(t).elems;
    size_t const n = elems.size();
    std::string name = fmt::format("a{}", i);
    auto same = [&](ZendArray::Entry const& e, size_t k, char const* how) {
        EXPECT(k < n, "{}: {} walks past the last element", name, how);
        Element const& m = elems[k];
        EXPECT(e.hasStringKey() == m.key.isString, "{}: {} element {}: key kind", name, how, k);
        if (m.key.isString) {
            EXPECT(e.key == ptrOf(m.key.str), "{}: {} element {}: key", name, how, k);
        } else {
            EXPECT(e.key == nullptr && e.index == m.key.index, "{}: {} element {}: index {}, expected {}", name, how,
                   k, e.index, m.key.index);
        }
        EXPECT(e.val != nullptr && sameValue(e.val, m.value), "{}: {} element {}: value", name, how, k);
    };
    switch (walk) {
    case 0: {
        size_t k = 0;
        for (auto it = a.begin(); it != a.end(); ++it) {
            same(*it, k++, "++it");
        }
        EXPECT(k == n, "{}: ++it saw {} of {} elements", name, k, n);
        log(name + ": walk begin() to end() with ++it");
        break;
    }
    case 1: {
        size_t k = 0;
        for (auto it = a.begin(); it != a.end();) {
            auto before = it++;
            same(*before, k++, "it++");
        }
        EXPECT(k == n, "{}: it++ saw {} of {} elements", name, k, n);
        log(name + ": walk begin() to end() with it++");
        break;
    }
    case 2: {
        size_t k = n;
        for (auto it = a.rbegin(); it != a.rend(); ++it) {
            EXPECT(k > 0, "{}: reverse walk too long", name);
            same(*it, --k, "reverse ++it");
        }
        EXPECT(k == 0, "{}: the reverse walk missed {} elements", name, k);
        auto it = a.rbegin();
        for (size_t s = 0; s < n; ++s) {
            auto before = it++;
            same(*before, n - 1 - s, "reverse it++");
        }
        EXPECT(it == a.rend(), "{}: reverse it++ does not end at rend()", name);
        log(name + ": walk rbegin() to rend()");
        break;
    }
    case 3: {
        auto it = a.end();
        for (size_t k = n; k > 0; --k) {
            if (k % 2) {
                --it;
            } else {
                it--;
            }
            same(*it, k - 1, "--it");
        }
        EXPECT(it == a.begin(), "{}: walking back from end() does not reach begin()", name);
        log(name + ": walk end() back to begin() with --");
        break;
    }
    case 4: {
        auto it = a.rend();
        for (size_t k = 0; k < n; ++k) {
            if (k % 2) {
                --it;
            } else {
                it--;
            }
            same(*it, k, "reverse --it");
        }
        EXPECT(it == a.rbegin(), "{}: walking back from rend() does not reach rbegin()", name);
        log(name + ": walk rend() back to rbegin() with --");
        break;
    }
    case 5: {
        ZendArray::Iterator b = a.begin(), e = a.end(), d;
        ZendArray::RIterator rb = a.rbegin(), re = a.rend(), rd;
        EXPECT(!d.table && !d.current && !d.limit && !rd.table && !rd.current && !rd.limit, "default iterators");
        HashTable* table = a.get();
        if (table == nullptr) {
            EXPECT(!b.table && !b.current && !b.limit && !e.table && !e.current && !e.limit && !rb.table &&
                       !rb.current && !rb.limit && !re.table && !re.current && !re.limit && b == e && rb == re,
                   "{}: iterators of a null handle", name);
        } else {
            auto at = [&](std::ptrdiff_t slot) {
                std::ptrdiff_t stride = HT_IS_PACKED(table) ? sizeof(zval) : sizeof(Bucket);
                return reinterpret_cast<Bucket*>(reinterpret_cast<std::uintptr_t>(table->arData) +
                                                 static_cast<std::uintptr_t>(slot * stride));
            };
            std::ptrdiff_t used = table->nNumUsed;
            EXPECT(b.table == table && b.current == at(0) && b.limit == at(used), "{}: begin()", name);
            EXPECT(e.table == table && e.current == at(used) && e.limit == at(used), "{}: end()", name);
            EXPECT(rb.table == table && rb.current == at(used - 1) && rb.limit == at(-1), "{}: rbegin()", name);
            EXPECT(re.table == table && re.current == at(-1) && re.limit == at(-1), "{}: rend()", name);
            EXPECT((b == e) == (n == 0) && (rb == re) == (n == 0), "{}: empty walks", name);
        }
        log(name + ": begin(), end(), rbegin(), rend() positions");
        break;
    }
    case 6: {
        HashTable* table = a.get();
        if (table == nullptr) {
            log(name + ": two-argument iterators skipped (null handle)");
            break;
        }
        bool packed = HT_IS_PACKED(table);
        std::ptrdiff_t stride = packed ? sizeof(zval) : sizeof(Bucket);
        std::ptrdiff_t used = table->nNumUsed;
        auto at = [&](std::ptrdiff_t slot) {
            return reinterpret_cast<Bucket*>(reinterpret_cast<std::uintptr_t>(table->arData) +
                                             static_cast<std::uintptr_t>(slot * stride));
        };
        auto hole = [&](std::ptrdiff_t slot) {
            return Z_TYPE_P(packed ? &table->arPacked[slot] : &table->arData[slot].val) == IS_UNDEF;
        };
        std::ptrdiff_t from = r_.byte() % (used + 1);
        std::ptrdiff_t live = from;
        while (live < used && hole(live)) {
            ++live;
        }
        ZendArray::Iterator it(table, at(from));
        EXPECT(it.position() == at(live) && it.limit == at(used), "{}: Iterator at slot {}", name, from);
        std::ptrdiff_t rfrom = from - 1;
        std::ptrdiff_t rlive = rfrom;
        while (rlive >= 0 && hole(rlive)) {
            --rlive;
        }
        ZendArray::RIterator rit(table, at(rfrom));
        EXPECT(rit.position() == at(rlive) && rit.limit == at(-1), "{}: RIterator at slot {}", name, rfrom);
        if (live < used) {
            ZendArray::Entry e = *it;
            EXPECT(e.val == (packed ? &table->arPacked[live] : &table->arData[live].val), "{}: entry at slot {}",
                   name, live);
        }
        log(fmt::format("{}: Iterator(table, slot {}), RIterator(table, slot {})", name, from, rfrom));
        break;
    }
    case 7: {
        size_t k = 0;
        std::vector<int> count = m_.holders();
        for (ZendArray::Entry e : a) {
            same(e, k, "range for");
            ZVal copy = e.value();
            EXPECT(sameValue(copy.get(), elems[k].value), "{}: Entry::value() of element {}", name, k);
            if (elems[k].value.counted()) {
                Id id = elems[k].value.obj;
                EXPECT(GC_REFCOUNT(static_cast<zend_refcounted*>(O(id).ptr)) ==
                           static_cast<unsigned>(count[static_cast<size_t>(id)]) + 1,
                       "{}: Entry::value() of element {} holds no reference", name, k);
            }
            ++k;
        }
        EXPECT(k == n, "{}: range for saw {} of {} elements", name, k, n);
        log(name + ": range for with Entry::value()");
        break;
    }
    default: {
        // Post-decrement and comparisons on a copy.
        auto it = a.begin();
        auto copy = it;
        EXPECT(copy == it && !(copy != it), "{}: a copied iterator differs", name);
        if (n > 0) {
            ++it;
            EXPECT(copy != it, "{}: ++ did not move", name);
            auto back = it--;
            EXPECT(it == copy && back != copy, "{}: it-- did not come back", name);
        }
        log(name + ": iterator copies and comparisons");
        break;
    }
    }
}

void Fuzzer::opMark() {
    int i = r_.pick(kArrays);
    Id t = m_.arrSlot[i];
    if (t == kNone || !O(t).counted) {
        log(fmt::format("a{}: mark skipped", i));
        return;
    }
    auto* table = static_cast<HashTable*>(O(t).ptr);
    if (O(t).marked) {
        GC_DEL_FLAGS(table, GC_PROTECTED);
    } else {
        GC_ADD_FLAGS(table, GC_PROTECTED);
    }
    O(t).marked = !O(t).marked;
    log(fmt::format("a{}: GC_PROTECTED {}", i, O(t).marked ? "set" : "cleared"));
}

// Values ---------------------------------------------------------------------

void Fuzzer::opValCtor() {
    int i = r_.pick(kValues);
    Arg arg = makeArg();
    pool_.v[i].rebuild([&] { return std::move(arg.v); });
    m_.valSlot[i] = arg.model;
    pool_.extraKnown[i] = false;
    log(fmt::format("v{} = {}", i, arg.desc));
}

void Fuzzer::opValAssign() {
    int i = r_.pick(kValues);
    switch (r_.pick(4)) {
    case 0: {
        int j = r_.pick(kValues);
        V(i) = V(j);
        m_.valSlot[i] = m_.valSlot[j];
        log(fmt::format("v{} = v{}", i, j));
        break;
    }
    case 1: {
        int j = r_.pick(kValues);
        V(i) = std::move(V(j));
        if (i != j) {
            m_.valSlot[i] = m_.valSlot[j];
            m_.valSlot[j] = Value();
        }
        log(fmt::format("v{} = std::move(v{})", i, j));
        break;
    }
    case 2: {
        Arg arg = makeArg();
        V(i) = std::move(arg.v);
        m_.valSlot[i] = arg.model;
        log(fmt::format("v{} = {} (move-assigned)", i, arg.desc));
        break;
    }
    default: {
        pool_.extra[i] = 0xa000u + r_.byte();
        Z_EXTRA_P(V(i).get()) = pool_.extra[i];
        pool_.extraKnown[i] = true;
        log(fmt::format("Z_EXTRA_P(v{}.get()) = {:#x}", i, pool_.extra[i]));
        break;
    }
    }
}

void Fuzzer::opValRelease() {
    int i = r_.pick(kValues);
    bool twice = r_.flag();
    V(i).release();
    if (twice) {
        V(i).release();
    }
    EXPECT(V(i).isUndef(), "v{} is not UNDEF after release()", i);
    m_.valSlot[i] = Value();
    log(fmt::format("v{}.release(){}", i, twice ? " twice" : ""));
}

void Fuzzer::opValQuery() {
    int i = r_.pick(kValues);
    ZVal const& v = V(i);
    Value const mv = m_.valSlot[i];
    uint8_t type = mv.type();
    int q = r_.pick(8);
    std::string name = fmt::format("v{}", i);
    if (q == 0) {
        EXPECT(v.getType() == type && v.getTypeFlags() == ((mv.typeInfo >> 8) & 0xff) &&
                   v.getTypeInfo() == mv.typeInfo && v.get() == pool_.v[i].get().get(),
               "{}: type {} flags {} info {:#x}", name, v.getType(), v.getTypeFlags(), v.getTypeInfo());
        EXPECT(v.isUndef() == (type == IS_UNDEF) && v.isNull() == (type == IS_NULL) &&
                   v.isFalse() == (type == IS_FALSE) && v.isTrue() == (type == IS_TRUE) &&
                   v.isBool() == (type == IS_FALSE || type == IS_TRUE) && v.isLong() == (type == IS_LONG) &&
                   v.isDouble() == (type == IS_DOUBLE) && v.isString() == (type == IS_STRING) &&
                   v.isArray() == (type == IS_ARRAY) && static_cast<bool>(v) == (type != IS_UNDEF),
               "{}: type tests", name);
        log(name + ": type queries and tests");
        return;
    }
    auto expectThrow = [&](auto&& call, bool ok, char const* message, char const* what) {
        try {
            call();
            EXPECT(ok, "{}.{} did not throw", name, what);
        } catch (std::runtime_error const& e) {
            EXPECT(!ok && std::string(e.what()) == message, "{}.{} threw \"{}\"", name, what, e.what());
        }
        log(fmt::format("{}.{}{}", name, what, ok ? "" : " (throws)"));
    };
    switch (q) {
    case 1:
        expectThrow([&] { EXPECT(v.asBool() == (type == IS_TRUE), "{}.asBool()", name); },
                    type == IS_TRUE || type == IS_FALSE, "Not a boolean value", "asBool()");
        break;
    case 2:
        expectThrow([&] { EXPECT(v.asLong() == mv.lval, "{}.asLong()", name); }, type == IS_LONG, "Not a long value",
                    "asLong()");
        break;
    case 3:
        expectThrow(
            [&] {
                double d = v.asDouble();
                EXPECT(std::memcmp(&d, &mv.dval, sizeof d) == 0, "{}.asDouble() gave {}", name, d);
            },
                    type == IS_DOUBLE, "Not a double value", "asDouble()");
        break;
    case 4:
    case 5: {
        int k = r_.pick(kStrings);
        bool keep = q == 5;
        expectThrow(
            [&] {
                if (keep) {
                    S(k) = v.asString();
                    m_.strSlot[k] = mv.obj;
                } else {
                    ZendString s = v.asString();
                    EXPECT(s.get() == ptrOf(mv.obj), "{}.asString() gave another string", name);
                    if (O(mv.obj).counted) {
                        EXPECT(GC_REFCOUNT(s.get()) == expectedCount(mv.obj) + 1, "{}.asString() holds no reference",
                               name);
                    }
                }
            },
            type == IS_STRING, "Not a string", keep ? "asString() into a string slot" : "asString()");
        break;
    }
    default: {
        int k = r_.pick(kArrays);
        bool keep = q == 7;
        expectThrow(
            [&] {
                if (keep) {
                    A(k) = v.asArray();
                    m_.arrSlot[k] = mv.obj;
                } else {
                    ZendArray a = v.asArray();
                    EXPECT(a.get() == ptrOf(mv.obj), "{}.asArray() gave another table", name);
                }
            },
            type == IS_ARRAY, "Not an array", keep ? "asArray() into an array slot" : "asArray()");
        break;
    }
    }
}

void Fuzzer::opValRaw() {
    int i = r_.pick(kValues);
    int k = r_.pick(kRaw);
    if (r_.flag()) {
        releaseRawVal(k);
        Z_EXTRA(pool_.rawVal[k]) = 0xbeef;
        V(i).detach(pool_.rawVal[k]);
        EXPECT(V(i).isUndef() && Z_EXTRA(pool_.rawVal[k]) == 0xbeef, "v{}.detach(rv{})", i, k);
        m_.rawVal[k] = m_.valSlot[i];
        m_.valSlot[i] = Value();
        log(fmt::format("v{}.detach(rv{})", i, k));
    } else {
        // Exchanging through get(): the ZVal owns whatever its zval holds afterwards.
        zval tmp;
        ZVAL_COPY_VALUE(&tmp, V(i).get());
        ZVAL_COPY_VALUE(V(i).get(), &pool_.rawVal[k]);
        ZVAL_COPY_VALUE(&pool_.rawVal[k], &tmp);
        std::swap(m_.valSlot[i], m_.rawVal[k]);
        log(fmt::format("swap(*v{}.get(), rv{})", i, k));
    }
}

// Engine-side raw references -------------------------------------------------

void Fuzzer::opRawStr() {
    int k = r_.pick(kRaw);
    switch (r_.pick(3)) {
    case 0: {
        releaseRawStr(k);
        StrRef s = ownedString();
        pool_.rawStr[k] = s.p;
        m_.rawStr[k] = s.id;
        log(fmt::format("rs{} = {}", k, s.desc));
        break;
    }
    case 1:
        releaseRawStr(k);
        log(fmt::format("zend_string_release(rs{})", k));
        break;
    default: opStrDetach(); break;
    }
}

void Fuzzer::opRawVal() {
    int k = r_.pick(kRaw);
    zval& z = pool_.rawVal[k];
    switch (r_.pick(6)) {
    case 0: {
        releaseRawVal(k);
        zval inner;
        Value innerModel;
        int what = r_.pick(3);
        if (what == 0) {
            ZVAL_LONG(&inner, r_.number());
            innerModel = Model::scalar(IS_LONG, Z_LVAL(inner));
        } else if (what == 1) {
            Id id = fx_.interned[static_cast<size_t>(r_.pick(fx_.interned.size()))];
            ZVAL_INTERNED_STR(&inner, static_cast<zend_string*>(ptrOf(id)));
            innerModel = m_.stringValue(id);
        } else {
            std::string text = r_.text(6);
            zend_string* s = zend_string_init(text.data(), text.size(), false);
            ZVAL_STR(&inner, s);
            innerModel = m_.stringValue(m_.newString(s, text, false));
        }
        ZVAL_NEW_REF(&z, &inner);
        Object o;
        o.kind = Kind::Reference;
        o.ptr = Z_REF(z);
        o.inner = innerModel;
        Value mv;
        mv.typeInfo = IS_REFERENCE_EX;
        mv.obj = m_.add(std::move(o));
        m_.rawVal[k] = mv;
        log(fmt::format("rv{} = new reference to {}", k, describe(m_, innerModel)));
        break;
    }
    case 1: {
        releaseRawVal(k);
        size_t f = static_cast<size_t>(r_.pick(fx_.counted.size()));
        ZVAL_COPY(&z, &fx_.counted[f]);
        m_.rawVal[k].typeInfo = Z_TYPE_INFO(z);
        m_.rawVal[k].obj = fx_.countedIds[f];
        log(fmt::format("rv{} = ZVAL_COPY({})", k, describe(m_, m_.rawVal[k])));
        break;
    }
    case 2: {
        releaseRawVal(k);
        bool persistent = r_.flag();
        std::string text = r_.text(6);
        zend_string* s = zend_string_init(text.data(), text.size(), persistent);
        ZVAL_STR(&z, s);
        if (persistent) {
            heap::forbidEfree(s);
        }
        m_.rawVal[k] = m_.stringValue(m_.newString(s, text, persistent));
        log(fmt::format("rv{} = ZVAL_STR(zend_string_init({}, {}))", k, quote(text), persistent));
        break;
    }
    case 3: {
        releaseRawVal(k);
        ArrRef a = ownedTable();
        if (a.p != nullptr) {
            // The engine stores an immutable table uncounted.
            if (GC_FLAGS(a.p) & GC_IMMUTABLE) {
                Z_ARR(z) = a.p;
                Z_TYPE_INFO(z) = IS_ARRAY;
            } else {
                ZVAL_ARR(&z, a.p);
            }
            m_.rawVal[k] = m_.arrayValue(a.id);
        }
        log(fmt::format("rv{} = ZVAL_ARR({})", k, a.desc));
        break;
    }
    case 4: {
        releaseRawVal(k);
        int j = r_.pick(kArrays);
        Id t = m_.arrSlot[j];
        if (t != kNone && !O(t).elems.empty()) {
            size_t e = static_cast<size_t>(r_.byte()) % O(t).elems.size();
            KeyQuery q = m_.keyOf(O(t).elems[e].key);
            auto* table = static_cast<HashTable*>(O(t).ptr);
            zval* slot = q.isString ? zend_hash_str_find(table, q.bytes.data(), q.bytes.size())
                                    : zend_hash_index_find(table, q.index);
            ZVAL_COPY(&z, slot);
            m_.rawVal[k] = O(t).elems[e].value;
        }
        log(fmt::format("rv{} = ZVAL_COPY(an element of a{})", k, j));
        break;
    }
    default:
        releaseRawVal(k);
        log(fmt::format("zval_ptr_dtor(rv{})", k));
        break;
    }
}

// Dump -----------------------------------------------------------------------

void Fuzzer::opDump() {
    int target = r_.pick(5);
    int k = r_.byte();
    static int const levels[] = {0, 1, 2, 3, -1, -7, 17, 40};
    int level = levels[r_.pick(8)];
    int streamKind = r_.pick(3);          // 0 plain, 1 throws after N bytes, 2 fails after N bytes
    size_t limit = streamKind ? static_cast<size_t>(r_.byte()) * (r_.flag() ? 4 : 1) : SIZE_MAX;
    static std::ios_base::fmtflags const flagSets[] = {
        std::ios_base::dec, std::ios_base::hex, std::ios_base::oct,
        std::ios_base::hex | std::ios_base::showbase | std::ios_base::uppercase};
    std::ios_base::fmtflags flags = flagSets[r_.pick(4)];

    LimitedBuf buf(limit);
    std::ostream os(&buf);
    os.setf(flags, std::ios_base::basefield | std::ios_base::showbase | std::ios_base::uppercase);
    if (streamKind == 1) {
        os.exceptions(std::ios_base::badbit);
    }
    // While a table's dump runs, the table is marked and holds one more
    // reference for the dump (and one for the temporary handle of a ZVal's dump).
    Id top = kNone;
    unsigned extra = 1;
    if (target == 1 || target == 4) {
        top = m_.arrSlot[k % kArrays];
    } else if (target == 2 && m_.valSlot[k % kValues].type() == IS_ARRAY) {
        top = m_.valSlot[k % kValues].obj;
        extra = 2;
    }
    if (top != kNone && O(top).counted) {
        auto* table = static_cast<zend_refcounted*>(O(top).ptr);
        unsigned during = expectedCount(top) + extra;
        buf.watch = [table, during, top] {
            EXPECT(GC_FLAGS(table) & GC_PROTECTED, "table#{} is not marked while its dump writes", top);
            EXPECT(GC_REFCOUNT(table) == during, "table#{} has count {} while its dump writes, expected {}", top,
                   GC_REFCOUNT(table), during);
        };
    }
    std::string expected;
    std::string what;
    std::ostream* back = nullptr;
    bool threw = false;
    try {
        switch (target) {
        case 0: {
            int i = k % kStrings;
            what = fmt::format("s{}.dump", i);
            expected = m_.dumpString(m_.strSlot[i], level, os.flags());
            back = &S(i).dump(os, level);
            break;
        }
        case 1: {
            int i = k % kArrays;
            what = fmt::format("a{}.dump", i);
            expected = m_.dumpArray(m_.arrSlot[i], level, os.flags());
            back = &A(i).dump(os, level);
            break;
        }
        case 2: {
            int i = k % kValues;
            what = fmt::format("v{}.dump", i);
            expected = m_.dumpValue(m_.valSlot[i], level, os.flags());
            back = &V(i).dump(os, level);
            break;
        }
        case 3: {
            int i = k % kStrings;
            what = fmt::format("((ZendRefCounted&)s{}).dump", i);
            expected = m_.dumpString(m_.strSlot[i], level, os.flags());
            back = &static_cast<ZendRefCounted const&>(S(i)).dump(os, level);
            break;
        }
        default: {
            int i = k % kArrays;
            what = fmt::format("((ZendRefCounted&)a{}).dump", i);
            expected = m_.dumpArray(m_.arrSlot[i], level, os.flags());
            back = &static_cast<ZendRefCounted const&>(A(i)).dump(os, level);
            break;
        }
        }
    } catch (StreamFull const&) {
        threw = true;
    }
    static char const* const kinds[] = {"a string stream", "a stream that throws after", "a stream that fails after"};
    log(fmt::format("{}(os, {}) on {}{} (flags {:#x})", what, level, kinds[streamKind],
                    streamKind ? fmt::format(" {} bytes", limit) : std::string(), static_cast<unsigned>(flags)));
    std::string want = expected.substr(0, limit < expected.size() ? limit : expected.size());
    EXPECT(buf.text == want, "{} wrote\n{}\nexpected\n{}", what, buf.text, want);
    bool mustThrow = streamKind == 1 && expected.size() > limit;
    EXPECT(threw == mustThrow, "{}: {}", what, threw ? "an exception passed" : "no exception passed");
    if (!threw) {
        EXPECT(back == &os, "{} did not return its stream", what);
    }
}

// Driver ---------------------------------------------------------------------

struct Operation {
    char const* name;
    void (Fuzzer::*run)();
};

// The operation codes: the first byte of each operation picks one; some are
// listed twice to be picked more often.
Operation const kOperations[] = {
    {"ZendString construction", &Fuzzer::opStrCtor},
    {"ZendString assignment", &Fuzzer::opStrAssign},
    {"ZendString::release", &Fuzzer::opStrRelease},
    {"ZendString::detach", &Fuzzer::opStrDetach},
    {"ZendString query", &Fuzzer::opStrQuery},
    {"ZendString query", &Fuzzer::opStrQuery},
    {"ZendString counting", &Fuzzer::opStrCounts},
    {"ZendString::smartStrExtract", &Fuzzer::opStrExtract},
    {"ZendStringPtr", &Fuzzer::opStrPtr},
    {"ZendArray construction", &Fuzzer::opArrCtor},
    {"ZendArray assignment", &Fuzzer::opArrAssign},
    {"ZendArray::release", &Fuzzer::opArrRelease},
    {"raw tables", &Fuzzer::opArrRaw},
    {"ZendArray::add", &Fuzzer::opAdd},
    {"ZendArray::add", &Fuzzer::opAdd},
    {"ZendArray::insert", &Fuzzer::opInsert},
    {"ZendArray::at", &Fuzzer::opAt},
    {"ZendArray::contains", &Fuzzer::opContains},
    {"ZendArray::remove", &Fuzzer::opRemove},
    {"ZendArray iteration", &Fuzzer::opIterate},
    {"ZendArray counting", &Fuzzer::opArrCounts},
    {"GC_PROTECTED mark", &Fuzzer::opMark},
    {"ZVal construction", &Fuzzer::opValCtor},
    {"ZVal assignment", &Fuzzer::opValAssign},
    {"ZVal::release", &Fuzzer::opValRelease},
    {"ZVal query", &Fuzzer::opValQuery},
    {"ZVal::detach / get", &Fuzzer::opValRaw},
    {"raw strings and values", &Fuzzer::opRaw},
    {"dump", &Fuzzer::opDump},
};

void Fuzzer::step() {
    Operation const& op = kOperations[r_.pick(sizeof kOperations / sizeof kOperations[0])];
    currentOperation = op.name;
    currentIndex = op_;
    if (printTraces) {
        std::fprintf(stderr, "  #%-4llu (%s)\n", static_cast<unsigned long long>(op_), op.name);
    }
    (this->*op.run)();
}

void Fuzzer::teardown() {
    op_ = 0;
    currentIndex = 0;
    currentOperation = "end of input";
    log("end of input: references of the fuzzer's own given back, pool destroyed, raw references released");
    for (Id id = 0; id < static_cast<Id>(m_.objects.size()); ++id) {
        Object& o = O(id);
        for (; o.alive && o.extraRefs > 0; --o.extraRefs, --o.ownRefs) {
            if (o.kind == Kind::String) {
                zend_string_release(static_cast<zend_string*>(o.ptr));
            } else {
                zend_array_release(static_cast<zend_array*>(o.ptr));
            }
        }
    }
    for (int i = 0; i < kStrings; ++i) {
        rebuildS(i, [] { return ZendString(); });
        m_.strSlot[i] = kNone;
    }
    for (int i = 0; i < kArrays; ++i) {
        rebuildA(i, [] { return ZendArray(); });
        m_.arrSlot[i] = kNone;
    }
    for (int i = 0; i < kValues; ++i) {
        pool_.v[i].rebuild([] { return ZVal(); });
        m_.valSlot[i] = Value();
        pool_.extraKnown[i] = false;
    }
    for (int k = 0; k < kRaw; ++k) {
        releaseRawStr(k);
        releaseRawArr(k);
        releaseRawVal(k);
    }
    cleanPersistentTable(m_, fx_);
    checkAll();

    // What is left are tables that hold each other: reference cycles, which
    // counting alone never frees. The fuzzer takes them apart.
    std::vector<zend_array*> cycles;
    for (Id id = m_.fixtures; id < static_cast<Id>(m_.objects.size()); ++id) {
        if (O(id).alive && O(id).kind == Kind::Array) {
            cycles.push_back(static_cast<zend_array*>(O(id).ptr));
            O(id).elems.clear();
        }
    }
    for (zend_array* t : cycles) {
        GC_ADDREF(t);
    }
    for (zend_array* t : cycles) {
        zend_hash_clean(t);
    }
    for (zend_array* t : cycles) {
        zend_array_release(t);
    }
    if (!cycles.empty()) {
        log(fmt::format("end of input: {} tables in reference cycles taken apart", cycles.size()));
    }
    checkAll();
    for (Id id = m_.fixtures; id < static_cast<Id>(m_.objects.size()); ++id) {
        EXPECT(!O(id).alive, "object#{} outlives the input", id);
    }
    for (Id id = 0; id < m_.fixtures; ++id) {
        auto const& elems = O(id).elems;
        if (O(id).kind == Kind::Array && !O(id).counted && !elems.empty()) {
            checkTable(id);  // immutable tables are never written
        }
    }
    std::string leaks;
    for (auto const& [block, size] : heap::live()) {
        leaks += fmt::format("request block {} of {} bytes\n", block, size);
    }
    EXPECT(leaks.empty(), "request memory leaked at the end of the input:\n{}", leaks);
}

void Fuzzer::run(uint8_t const* data, size_t size) {
    ++inputCount;
    traceText.clear();
    m_.resetInput();
    heap::beginInput();
    r_.reset(data, size);
    op_ = 0;
    while (!r_.done() && op_ < kMaxOperations) {
        ++op_;
        ++operationCount;
        step();
        checkAll();
    }
    if (printTraces) {
        std::fprintf(stderr, "==zhandles-fuzz== input of %zu bytes: %llu operations, then the end of input\n", size,
                     static_cast<unsigned long long>(op_));
    }
    teardown();
}

Fuzzer* fuzzer = nullptr;

void report() {
    std::fprintf(stderr, "zhandles-fuzz: %llu operations executed over %llu inputs\n",
                 static_cast<unsigned long long>(operationCount), static_cast<unsigned long long>(inputCount));
}

}  // namespace
}  // namespace fuzz

// The engine stays up for the whole run, and what its start-up allocated goes
// only with its shutdown: leaks are looked for after each input, not at exit.
extern "C" char const* __asan_default_options() { return "leak_check_at_exit=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzzer = new fuzz::Fuzzer();
    fuzz::fuzzer->start();
    std::atexit(fuzz::report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    fuzz::fuzzer->run(data, size);
    return 0;
}
