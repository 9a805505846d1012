// Fuzzer.cpp - the libFuzzer target: the table of operations and the run of one input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Fuzzer.h"
#include "HeapObserver.h"

namespace fuzz {
namespace {

// Inputs longer than this are cut: the model's checks grow with the pool.
constexpr uint64_t kMaxOperations = 2000;

uint64_t operationCount = 0;
uint64_t inputCount = 0;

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
    {"ZendArray::removeIf", &Fuzzer::opRemoveIf},
    {"ZendArray::InPlace: separateIn, nested", &Fuzzer::opInPlace},
    {"ZendArray::InPlace: separateIn, nested", &Fuzzer::opInPlace},
    {"ZendArray iteration", &Fuzzer::opIterate},
    {"ZendArray counting", &Fuzzer::opArrCounts},
    {"GC_PROTECTED mark", &Fuzzer::opMark},
    {"ZVal construction", &Fuzzer::opValCtor},
    {"ZVal assignment", &Fuzzer::opValAssign},
    {"ZVal::release", &Fuzzer::opValRelease},
    {"ZVal query", &Fuzzer::opValQuery},
    {"ZVal::detach / get", &Fuzzer::opValRaw},
    {"ZVal::makeRef, ZVal::newRef", &Fuzzer::opValRef},
    {"ZVal::makeRef, ZVal::newRef", &Fuzzer::opValRef},
    {"raw strings and values", &Fuzzer::opRaw},
    {"dump", &Fuzzer::opDump},
    {"ZendArray PHP keys", &Fuzzer::opPhpKey},
    {"ZendArray PHP keys", &Fuzzer::opPhpKey},
    {"ZendArray separate, dup, take, separateIn", &Fuzzer::opCopyOnWrite},
    {"ZVal::deref, ZVal::tryAssign", &Fuzzer::opDerefAssign},
    {"ZendArray::indirect walk", &Fuzzer::opIndirectWalk},
    {"values and strings from text", &Fuzzer::opFromText},
    {"borrowed views", &Fuzzer::opBorrowed},
    {"ZendObject property access", &Fuzzer::opObjectProperties},
    {"ZendObject property tables, objectVars, toArray", &Fuzzer::opObjectTables},
    {"ZendObject::call, Callable", &Fuzzer::opObjectCalls},
    {"zhandles::iterate", &Fuzzer::opIterables},
    {"ZendArray::ListFill", &Fuzzer::opListFill},
};

}  // namespace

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
        HT_ALLOW_COW_VIOLATION(t);  // cleaned while the fuzzer holds it too (a debug engine asserts otherwise)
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
        // A string the engine interned during the input (ZendString::interned
        // where the opcode cache is not built in, before 8.5) is the engine's
        // until the request ends.
        bool const engineOwned = O(id).kind == Kind::String && !O(id).counted;
        EXPECT(!O(id).alive || engineOwned, "object#{} outlives the input", id);
    }
    for (Id id = 0; id < m_.fixtures; ++id) {
        auto const& elems = O(id).elems;
        if (O(id).kind == Kind::Array && !O(id).counted && !elems.empty()) {
            checkTable(id);  // immutable tables are never written
        }
    }
    std::string leaks;
    for (auto const& [block, size] : heap::live()) {
        leaks += fmt::format("request block {} of {} bytes: {}\n", block, size,
                             quote(std::string_view(static_cast<char const*>(block), size)));
    }
    EXPECT(leaks.empty(), "request memory leaked at the end of the input:\n{}", leaks);
}

void Fuzzer::run(uint8_t const* data, size_t size) {
    ++inputCount;
    traceText.clear();
    m_.resetInput();
    heap::reset();
    r_.reset(data, size);
    op_ = 0;
    while (!r_.done() && op_ < kMaxOperations) {
        ++op_;
        ++operationCount;
        std::vector<int> const holdersBefore = m_.holders();
        rawDropped_.clear();
        step();
        checkAll();
        checkPossibleRoots(holdersBefore);
    }
    if (printTraces) {
        std::fprintf(stderr, "==zhandles-fuzz== input of %zu bytes: %llu operations, then the end of input\n", size,
                     static_cast<unsigned long long>(op_));
    }
    teardown();
}

namespace {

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
