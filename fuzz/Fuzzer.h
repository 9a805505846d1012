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
    // zend_array_release() and the engine's separations (of `rawDropped_`) offer nothing.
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
    // Whether `v` is start-up data, held without a reference during the request.
    bool startupValue(Value const& v) const;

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
    // removeIf with a test drawn from the input, which may share the table during the walk.
    void opRemoveIf();
    // Writers that borrow a slot's table: separateIn() and nested() (ArrayOps.cpp).
    void opInPlace();
    void opListFill();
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
    // ZVal::makeRef and ZVal::newRef: references, as `$r = &$v` makes them.
    void opValRef();
    Value madeRef(Value const& held, zval const* z, std::string const& line);
    bool copiedIntoReference(Value const& v) const;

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

    // Objects, calls and iterables, each beside the engine's own function for the same job (ObjectOps.cpp)
    void opObjectProperties();
    void opObjectTables();
    void opObjectCalls();
    void opIterables();

private:
    // Whether PHP code may see the value (ObjectOps.cpp), and a value for an object operation.
    bool phpSafe(Value const& v, int depth = 0) const;
    Arg objectArg();
    void makeTwins(int cls, Arg const& arg, ZendObject& ours, ZendObject& theirs, std::string& line);
    void checkTwins(ZendObject const& ours, ZendObject const& theirs, std::string const& what);

    struct Extracted {
        ZendStringPtr ptr;
        Id id = kNone;
        std::string desc;
    };
    Extracted extract();
    Id modelDup(Id source, bool packed, std::vector<int> const& count, zend_array* copy, unsigned refs);
    // The model of the request copy of start-up table `source` that the library made as `copy`.
    Id modelRequestCopy(Id source, zend_array* copy);
    // The model of the request copy of start-up data `v` that the library put into `out`; other values as they are.
    Value requestCopyOf(Value const& v, zval const& out);
    // The slot an edit of `table` stored into: under the key, or the last one for an append.
    static zval const* storedSlot(zend_array* table, KeyQuery const& query, bool append);

    // The edits and reads on a handle or an InPlace writer on table `t` (ArrayOps.cpp).
    template <class Table>
    void editTable(Table& a, Id t, std::string const& name, bool insert, KeyArg& key, Arg& arg);
    template <class Table>
    void removeFrom(Table& a, Id t, std::string const& name, KeyArg& key);
    template <class Table>
    void removeIfOn(Table& a, Id t, std::string const& name);
    // nested() on `parent` (table `t`) with a key read from the input: the
    // writer it gives and the model's table for it (kNone for a null writer).
    template <class Table>
    Id nestedStep(Table& parent, Id t, std::string& name, ZendArray::InPlace& out, Arg const& arg);
    // The key of a new element of `t`: `keyObj` for a string key the table
    // keeps, else the key string the engine made for a text key.
    Key newKey(Id t, KeyQuery const& query, Id keyObj, std::string const& line);
    // Whether the engine finds `id` held once (SEPARATE_ARRAY leaves it in
    // place): a counted table with one holder, or start-up data at count 1.
    bool heldOnce(Id id, std::vector<int> const& count) const {
        Object const& o = m_.obj(id);
        return o.counted ? count[static_cast<size_t>(id)] == 1 : o.startup && o.storedCount == 1;
    }
    // The holders of every object with the argument `arg` (held outside the model) counted too.
    std::vector<int> holdersWith(Arg const& arg) const {
        std::vector<int> count = m_.holders();
        if (arg.model.counted() && arg.model.obj != kNone) {
            ++count[static_cast<size_t>(arg.model.obj)];
        }
        return count;
    }

    Model m_;
    Fixtures fx_;
    Pool pool_;
    Reader r_;
    uint64_t op_ = 0;
    std::vector<Id> rawDropped_;  // tables the last operation dropped the engine's way, which offers nothing
};

}  // namespace fuzz
