// Fuzzer.h - the fuzzer: the pool, the model beside it, and the operations on them, one source per class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zend.h>

#include "Checks.h"
#include "Fixtures.h"
#include "Input.h"
#include "Model.h"
#include "Pool.h"
#include <zhandles/zhandles.h>

namespace fuzz {

// Runs inputs on one pool. The operations of each class live in its own
// source (StringOps.cpp, ArrayOps.cpp, ValueOps.cpp, DumpOps.cpp, and
// RefCountedOps.cpp for the members of the common base); Input.cpp decodes
// their arguments, Checks.cpp compares the engine with the model, and
// Fuzzer.cpp holds the table of operation codes and runs an input.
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

    // Checks (Checks.cpp)
    bool sameValue(zval const* z, Value const& v) const;
    std::string show(zval const* z) const;
    void checkTable(Id id);
    void checkAll();
    // Every request table that lost a reference in the last operation and is
    // still alive must be a possible root of the engine's cycle collector
    // (GC_INFO set), as zval_ptr_dtor leaves it; the fuzzer's own raw
    // zend_array_release() of `rawDropped_` offers nothing.
    void checkPossibleRoots(std::vector<int> const& holdersBefore);
    Id freshString(zend_string* s, std::string bytes, bool persistent, char const* what);
    Id freshTable(zend_array* t, uint32_t hint, char const* what);
    unsigned expectedCount(Id id) {
        if (id == kNone) {
            return 0;
        }
        return O(id).counted ? static_cast<unsigned>(m_.holders()[static_cast<size_t>(id)]) : O(id).storedCount;
    }

    // Sources (Input.cpp)
    int queriedSlot();
    StrRef borrowedString();
    StrRef ownedString();
    ArrRef borrowedTable();
    ArrRef ownedTable();
    Arg makeArg();
    Arg factoryArg();
    void makeKey(KeyArg& key, bool allowAppend, Id table);
    void resolveKey(KeyArg& key, Id table);

    // Releases of the fuzzer's own raw references, as engine code would (Pool.cpp).
    void releaseRawStr(int k);
    void releaseRawArr(int k);
    void releaseRawVal(int k);
    static void releaseZval(zval* z);

public:
    // Operations
    void step();
    void teardown();

    // ZendString (StringOps.cpp)
    void opStrCtor();
    void opStrAssign();
    void opStrRelease();
    void opStrDetach();
    void opStrQuery();
    void opStrExtract();
    void opStrPtr();
    void opRawStr();

    // ZendRefCounted, through either handle (RefCountedOps.cpp)
    void opCounts(bool onString);
    void opStrCounts() { opCounts(true); }
    void opArrCounts() { opCounts(false); }

    // ZendArray (ArrayOps.cpp)
    void opArrCtor();
    void opArrAssign();
    void opArrRelease();
    void opArrRaw();
    void opEdit(bool insert);
    void opAdd() { opEdit(false); }
    void opInsert() { opEdit(true); }
    void opAt();
    void opContains();
    void opRemove();
    void opIterate();
    void opMark();

    // ZVal (ValueOps.cpp)
    void opValCtor();
    void opValAssign();
    void opValRelease();
    void opValQuery();
    void opValRaw();
    void opRawVal();
    void opRaw() { r_.flag() ? opRawStr() : opRawVal(); }

    // The dumps (DumpOps.cpp)
    void opDump();

    // PHP's own semantics (SemanticsOps.cpp): PHP keys, copy-on-write,
    // dereference and assignment, the indirect walk, strings from text
    void opPhpKey();
    void opCopyOnWrite();
    void opDerefAssign();
    void opIndirectWalk();
    void opFromText();

    // The borrowed views (BorrowedOps.cpp)
    void opBorrowed();

private:
    struct Extracted {
        ZendStringPtr ptr;
        Id id = kNone;
        std::string desc;
    };
    Extracted extract();
    Id modelDup(Id source, bool packed, std::vector<int> const& count, zend_array* copy, unsigned refs);

    Model m_;
    Fixtures fx_;
    Pool pool_;
    Reader r_;
    uint64_t op_ = 0;
    Id rawDropped_ = kNone;  // a table the last operation dropped the engine's way that offers nothing
};

}  // namespace fuzz
