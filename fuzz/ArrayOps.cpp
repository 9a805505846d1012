// ArrayOps.cpp - the operations on ZendArray handles: construction, assignment, elements, iteration, raw tables.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Fuzzer.h"
#include "HeapObserver.h"

namespace fuzz {

// Each case builds the handle anew in its place through rebuildA() and then brings m_.arrSlot[i],
// the model's record of which table the handle holds, into line. A case that forgot the second
// step would make later checks compare the handle with the wrong table.
void Fuzzer::opArrCtor() {
    int i = r_.pick(kArrays);
    switch (r_.pick(6)) {
    case 0:
        rebuildA(i, [] { return ZendArray(); });
        m_.arrSlot[i] = kNone;
        log(fmt::format("a{} = ZendArray()", i));
        break;
    case 1: {
        // The last hint does not fit in 32 bits: the cast below keeps the low half, so for 2^32 +
        // 5 the model's freshTable() is told 5. The others lie at and around small sizes, 7, 8 and
        // 9 among them.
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
        // j may equal i, and then the model's assignment below changes nothing.
        int j = r_.pick(kArrays);
        rebuildA(i, [&] { return ZendArray(A(j)); });
        m_.arrSlot[i] = m_.arrSlot[j];
        log(fmt::format("a{} = ZendArray(a{})", i, j));
        break;
    }
    default: {
        int j = r_.pick(kArrays);
        rebuildA(i, [&] { return ZendArray(std::move(A(j))); });
        // The id is read first, then j is cleared, then i is set, so that i == j works without a
        // test. With i = j = 2 and table 5: moved is 5, slot 2 becomes kNone, then 5 again.
        // Setting i before clearing j would lose the table.
        Id moved = m_.arrSlot[j];
        m_.arrSlot[j] = kNone;
        m_.arrSlot[i] = moved;
        log(fmt::format("a{} = ZendArray(std::move(a{}))", i, j));
        break;
    }
    }
}

// Assigns to a live handle, which has to give up the table it held, unlike opArrCtor(), which
// builds a handle in place. The forms are copy, move, raw pointer, move through the base class and
// the handle's own pointer.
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
        // A handle moved onto itself is expected to keep its table. Without this test the model
        // would set the slot to kNone while the handle still held the table.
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
        // Both sides are cast to the base, so the base's move assignment is chosen instead of
        // ZendArray's. The outcome expected of it is the same as in case 1, self-move included.
        static_cast<ZendRefCounted&>(A(i)) = std::move(static_cast<ZendRefCounted&>(A(j)));
        if (i != j) {
            m_.arrSlot[i] = m_.arrSlot[j];
            m_.arrSlot[j] = kNone;
        }
        log(fmt::format("(ZendRefCounted&)a{} = std::move((ZendRefCounted&)a{})", i, j));
        break;
    }
    default:
        // The handle is given the very pointer it holds, so the model stays as it is. An
        // assignment that dropped the old reference before taking the new one could free the table
        // here when the handle is its only holder.
        A(i) = A(i).get();
        log(fmt::format("a{} = a{}.get()", i, i));
        break;
    }
}

// Releases through the handle's own type, through the base reference, or twice in a row. The
// second call of the last form meets a null handle and has to leave it null.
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

// Works on the raw table pointers in pool_.rawArr, each of which owns the reference it names. What
// the slot held is given back before a new pointer is written over it, or that reference would
// leak; m_.rawArr follows each step.
void Fuzzer::opArrRaw() {
    int k = r_.pick(kRaw);
    switch (r_.pick(6)) {
    case 0: {
        int i = r_.pick(kArrays);
        bool base = r_.flag();
        // Done before anything is detached: the slot's old reference has to go first, since the
        // pointer is overwritten below.
        releaseRawArr(k);
        Id held = m_.arrSlot[i];
        zend_array* p =
            base ? reinterpret_cast<zend_array*>(static_cast<ZendRefCounted&>(A(i)).detach()) : A(i).detach();
        // detach() hands the reference over without changing the count, so the model only moves
        // the id from the handle to the raw slot. The pointer must be the one the handle held, and
        // the handle must be null afterwards.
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
        // Three of the six picks land here, so raw slots are filled more often than they are
        // emptied.
        ArrRef a = ownedTable();
        pool_.rawArr[k] = a.p;
        m_.rawArr[k] = a.id;
        log(fmt::format("ra{} = {}", k, a.desc));
        break;
    }
    case 2: {
        // The null test comes first because O() may only be asked about a slot that holds a table.
        // Start-up data is simply forgotten: giving back a reference that was never taken would
        // spoil its count.
        if (pool_.rawArr[k] != nullptr && O(m_.rawArr[k]).startup) {
            log(fmt::format("ra{}: start-up data, no reference to give back", k));
            pool_.rawArr[k] = nullptr;
            m_.rawArr[k] = kNone;
            break;
        }
        rawDropped_.push_back(m_.rawArr[k]);  // the engine's zend_array_release(), which offers nothing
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

// The order matters: the key is drawn, then the argument, and only inside editTable() is the key
// resolved against the table. Drawing the argument may change what the handle holds, so
// m_.arrSlot[i] is read again for the call.
void Fuzzer::opEdit(bool insert) {
    int i = r_.pick(kArrays);
    KeyArg key;
    // Of the two edits only add() has a form without a key, the append, so true is passed for it
    // and false for insert().
    makeKey(key, !insert, m_.arrSlot[i]);
    Arg arg = makeArg();
    // The table as it stands at the call: the argument may have moved the handle away.
    editTable(A(i), m_.arrSlot[i], fmt::format("a{}", i), insert, key, arg);
}

template <class Table>
void Fuzzer::editTable(Table& a, Id t, std::string const& name, bool insert, KeyArg& key, Arg& arg) {
    // The edit runs in four steps: predict from the model whether it is refused, make the call on
    // the handle or writer, compare the result and the value's fate, and only then change the
    // model. A refused edit leaves the model as it was.
    resolveKey(key, t);
    bool persistentTable = t != kNone && O(t).persistent;
    // An edit writes only a table held once and counted (the argument may
    // hold the table itself, one reference more). A request table refuses
    // persistent strings and tables (its destructor would efree them); a
    // persistent table refuses counted request memory of every kind and
    // request string keys (they would dangle after the request), strings
    // interned for the request only among them, and a counted persistent
    // table unless its own element destructor is the library's, which frees
    // nested tables (ZVAL_INTERNAL_PTR_DTOR ends the process on them).
    // Start-up data goes into a request table as its request copy
    // (ZVAL_COPY_OR_DUP's), a persistent string or table of this thread's
    // own is refused there.
    int extra = arg.model.counted() && arg.model.obj == t ? 1 : 0;
    bool const copied = !persistentTable && (arg.model.type() == IS_STRING || arg.model.type() == IS_ARRAY) &&
                        m_.isStartUpData(arg.model.obj);
    // The destructor is read from the table itself, and only behind persistentTable, which is
    // false for kNone; so O(t) is never asked about a missing table.
    bool freesNested =
        persistentTable && static_cast<zend_array*>(O(t).ptr)->pDestructor == &ZendArray::persistentElementDestructor;
    // Undefined and indirect values and refused keys are turned away whatever the table is; the
    // terms after them depend on whether the table is persistent. Each term must match a refusal
    // in the library, or the comparison of `ok` with `expected` below fails.
    bool refused =
        !m_.writable(t, extra) || key.refused || arg.model.type() == IS_UNDEF || arg.model.type() == IS_INDIRECT ||
        (arg.model.type() == IS_STRING && m_.isPersistentString(arg.model.obj) && !persistentTable && !copied) ||
        (arg.model.type() == IS_ARRAY && m_.isPersistentTable(arg.model.obj) && !persistentTable && !copied) ||
        (isStringKeyForm(key.form) && m_.isPersistentString(key.keyObj) && !persistentTable) ||
        (persistentTable && m_.diesWithRequest(arg.model.obj)) ||
        (persistentTable && arg.model.type() == IS_ARRAY && m_.isPersistentTable(arg.model.obj) &&
         arg.model.counted() && !freesNested) ||
        (persistentTable && isStringKeyForm(key.form) && m_.diesWithRequest(key.keyObj));
    // A refused edit gets -1 without a lookup, as t may be kNone. Otherwise add() succeeds only on
    // a free key and insert() always: with the key at place 2, insert() overwrites that element
    // and add() returns false.
    int found = refused ? -1 : m_.findElement(t, key.query);
    bool expected = !refused && (insert || found < 0);
    // Moved out of the argument so that the one `v` can be handed over, or lent and then released,
    // and be checked for emptiness on both paths.
    ZVal v = std::move(arg.v);
    // The value goes in as the owned argument, or borrowed from it: then the
    // table shares it (one reference for the slot, refused: none) and the
    // argument keeps its own until it is released below, which leaves the
    // same counts as the owned form.
    bool const borrowed = r_.pick(2) == 0;
#ifdef NDEBUG
    bool const appendNew = false;  // a taken next key would be stored twice
#else
    bool const appendNew = r_.pick(2) == 0;
#endif
    // The value's category has to survive the lambda, because the overloads tell an owned argument
    // from a borrowed one; hence auto&& with std::forward. Each key form is a call of its own so
    // that every overload for keys is reached.
    auto edit = [&](auto&& value) {
        using Value = decltype(value);
        if (insert) {
            switch (key.form) {
            case 0: return a.insert(S(key.slot), std::forward<Value>(value));
            case 1: return a.insert(key.temp, std::forward<Value>(value));
            case 2: return a.insert(key.cText(), std::forward<Value>(value));
            case 3: return a.insert(key.view(), std::forward<Value>(value));
            case 4: return a.insert(static_cast<size_t>(key.index), std::forward<Value>(value));
            default: return a.insert(key.small, std::forward<Value>(value));
            }
        }
        switch (key.form) {
        case 0: return a.add(S(key.slot), std::forward<Value>(value));
        case 1: return a.add(key.temp, std::forward<Value>(value));
        case 2: return a.add(key.cText(), std::forward<Value>(value));
        case 3: return a.add(key.view(), std::forward<Value>(value));
        case 4: return a.add(static_cast<size_t>(key.index), std::forward<Value>(value));
        case 5: return a.add(key.small, std::forward<Value>(value));
        default:
            // The append, or the one that does not look the next key up:
            // refused alike where that key is taken (a build without NDEBUG).
            return appendNew ? a.addNew(std::forward<Value>(value)) : a.add(std::forward<Value>(value));
        }
    };
    // Exactly one of the two calls is made. The owned form has to consume `v` even when the edit
    // is refused, and the borrowed form is emptied by the release below, so the check for an
    // undefined `v` holds for both.
    bool const ok = borrowed ? edit(v.borrow()) : edit(std::move(v));
    if (borrowed) {
        v.release();
    }
    // appendNew is drawn for any add(), not just for appends, so the line names addNew only when
    // the key's description is "append".
    std::string line = fmt::format("{}.{}({}{}{}{})", name,
                                   insert                              ? "insert"
                                   : appendNew && key.desc == "append" ? "addNew"
                                                                       : "add",
                                   key.desc == "append" ? "" : key.desc, key.desc == "append" ? "" : ", ", arg.desc,
                                   borrowed ? ".borrow()" : "");
    // Written before the checks, so that the log already names the call when one of them fails.
    log(fmt::format("{} -> {}", line, ok));
    EXPECT(v.isUndef(), "the value argument was not consumed");
    EXPECT(ok == expected, "{} returned {}", line, ok);
    if (!ok) {
        return;
    }
    Value stored = arg.model;
    // The table now holds a request copy that the model has not seen. Its address is known only to
    // the engine, so it is read from the slot the edit wrote and recorded as a new object.
    if (copied) {
        zval const* slot = storedSlot(static_cast<zend_array*>(O(t).ptr), key.query, key.desc == "append");
        EXPECT(slot != nullptr, "{}: the element is not found", line);
        stored = requestCopyOf(arg.model, *slot);
    }
    // Overwriting keeps the element's place and its key, so only the value changes; the key passed
    // in this call is not the one the table keeps.
    if (found >= 0) {
        O(t).elems[static_cast<size_t>(found)].value = stored;
        return;
    }
    Element e;
    e.value = stored;
    // Only the forms that carry a zend_string pass its id on. For the text forms newKey() gets
    // kNone and looks up the string the engine created.
    e.key = newKey(t, key.query, isStringKeyForm(key.form) ? key.keyObj : kNone, line);
    // A new key goes to the end, because the model lists elements in the table's insertion order,
    // which the walks in opIterate() compare place by place.
    O(t).elems.push_back(e);
}

// Finds the slot an edit has just written. The append branch is right only straight after a
// successful append: with nNumUsed at 4 the new element is in slot 3. The result is null if the
// key is not found, which the caller checks.
zval const* Fuzzer::storedSlot(zend_array* table, KeyQuery const& query, bool append) {
    if (append) {
        uint32_t last = table->nNumUsed - 1;
        // A packed table stores bare zvals and a hash table stores Buckets, so the same slot
        // number needs a different array.
        return HT_IS_PACKED(table) ? &table->arPacked[last] : &table->arData[last].val;
    }
    // The lookup is the plain one, not the symbol table's, so the text "12" is sought as a string
    // key and not as the index 12.
    return query.isString ? zend_hash_str_find(table, query.bytes.data(), query.bytes.size())
                          : zend_hash_index_find(table, query.index);
}

// Makes the model's key for an element just added, so it has to run after the call that added it.
// An integer key needs the index alone; a string key also needs the id of the zend_string that the
// table holds.
Key Fuzzer::newKey(Id t, KeyQuery const& query, Id keyObj, std::string const& line) {
    Key key;
    key.isString = query.isString;
    key.index = query.index;
    if (keyObj != kNone) {
        key.str = keyObj;  // the table keeps the string itself
    } else if (query.isString) {
        // The engine made the key string for the text key.
        bool persistentTable = O(t).persistent;
        auto* table = static_cast<HashTable*>(O(t).ptr);
        zval* slot = zend_hash_str_find(table, query.bytes.data(), query.bytes.size());
        EXPECT(slot != nullptr, "{}: the element is not found", line);
        // The zval found by a string lookup is the first member of its Bucket, so the cast reaches
        // the key beside it. This works because a table with string keys is never packed.
        zend_string* ks = reinterpret_cast<Bucket*>(slot)->key;
        key.str = m_.newString(ks, query.bytes, persistentTable);
        // The key of a persistent table is not request memory, so an efree() of it would be an
        // error that the heap observer is told to look for.
        if (persistentTable) {
            heap::forbidEfree(ks);
        }
    }
    return key;
}

// Looks an element up and disposes of the returned ZVal in one of three ways: dropped at once,
// assigned to a live value, or built in place in a value slot. These let the returned reference
// end in a temporary, an assignment and a construction.
void Fuzzer::opAt() {
    int i = r_.pick(kArrays);
    KeyArg key;
    makeKey(key, false, m_.arrSlot[i]);
    int disposal = r_.pick(3);
    int k = r_.pick(kValues);
    Id t = m_.arrSlot[i];
    resolveKey(key, t);
    // There is no test for writable here: reading is allowed on a table that is shared, so only a
    // null handle or a refused key rules the lookup out.
    int found = t == kNone || key.refused ? -1 : m_.findElement(t, key.query);
    // Taken before the call, since storing the result in v[k] may drop the old value there and
    // with it other objects. A key that is not found gives an empty Value.
    Value expected = found >= 0 ? m_.held(O(t).elems[static_cast<size_t>(found)].value) : Value();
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
        // operator bool tells whether the element was found, not whether its value is truthy: an
        // element holding null or false still has to give true.
        EXPECT(static_cast<bool>(got) == (found >= 0), "{}: operator bool", line);
        log(line + " dropped");
    } else if (disposal == 1) {
        V(k) = call();
        m_.valSlot[k] = expected;
        log(fmt::format("v{} = {}", k, line));
    } else {
        pool_.v[k].rebuild(call);
        m_.valSlot[k] = expected;
        // Cleared only when the slot is rebuilt; the assignment in the branch above leaves the
        // mark as it was.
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
    // A null handle and a refused key both have to answer false. The order of the terms keeps
    // findElement() from being asked about kNone.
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
    removeFrom(A(i), m_.arrSlot[i], fmt::format("a{}", i), key);
}

template <class Table>
void Fuzzer::removeFrom(Table& a, Id t, std::string const& name, KeyArg& key) {
    // Shared by the handle's and the writer's remove(). A table that is not writable is refused
    // before any lookup, so got has to be false even when the key is there.
    resolveKey(key, t);
    int found = !m_.writable(t) || key.refused ? -1 : m_.findElement(t, key.query);
    bool got = false;
    switch (key.form) {
    case 0: got = a.remove(S(key.slot)); break;
    case 1: got = a.remove(key.temp); break;
    case 2: got = a.remove(key.cText()); break;
    case 3: got = a.remove(key.view()); break;
    case 4: got = a.remove(static_cast<size_t>(key.index)); break;
    default: got = a.remove(key.small); break;
    }
    log(fmt::format("{}.remove({}) -> {}", name, key.desc, got));
    EXPECT(got == (found >= 0), "{}.remove({}) gave {}", name, key.desc, got);
    if (found >= 0) {
        auto& elems = O(t).elems;
        // Erasing moves the later elements down one place, whereas the engine may leave a hole in
        // the table. The model therefore counts live elements, not slots.
        elems.erase(elems.begin() + found);
    }
}

void Fuzzer::opRemoveIf() {
    int i = r_.pick(kArrays);
    removeIfOn(A(i), m_.arrSlot[i], fmt::format("a{}", i));
}

template <class Table>
void Fuzzer::removeIfOn(Table& a, Id t, std::string const& name) {
    // The test's choice: by place (every m-th from r), by the value's type,
    // by the key's kind, or nothing; and the match (1st to 3rd, or none) at
    // which it shares the table, kept until removeIf returns.
    static uint8_t const types[] = {IS_NULL,   IS_FALSE, IS_TRUE,   IS_LONG,     IS_DOUBLE,
                                    IS_STRING, IS_ARRAY, IS_OBJECT, IS_REFERENCE};
    int const by = r_.pick(4);
    // `every` is 1 to 3 and `from` is below it, so at least the remainder can occur: with every =
    // 3 and from = 1 the places 1, 4, 7 are chosen.
    size_t const every = 1 + static_cast<size_t>(r_.pick(3));
    size_t const from = static_cast<size_t>(r_.pick(every));
    uint8_t const type = types[r_.pick(sizeof types)];
    bool const stringKeys = r_.flag();
    int const shareAt = r_.pick(4);
    // The model's loop and the callback given to removeIf() both decide through this one function,
    // so a difference between them comes from the walk and not from the test.
    auto chosen = [&](size_t place, bool stringKey, uint8_t valueType) {
        switch (by) {
        case 0: return place % every == from;
        case 1: return valueType == type;
        case 2: return stringKey == stringKeys;
        default: return false;
        }
    };
    std::string line = fmt::format("{}.removeIf({}{})", name,
                                   by == 0   ? fmt::format("every {} from {}", every, from)
                                   : by == 1 ? fmt::format("type {}", type)
                                   : by == 2 ? (stringKeys ? "string keys" : "integer keys")
                                             : "nothing",
                                   shareAt ? fmt::format(", shared at match {}", shareAt) : "");

    // The model: refused before the walk unless writable (the test is then
    // never asked); else each match before the shared one goes, and the walk
    // stops at the shared one (the test is not asked again; the rest stays).
    bool const writable = m_.writable(t);
    // A copy, because the callback compares against the elements as they stood before the walk,
    // and the model's own list is replaced only at the end.
    std::vector<Element> const before = t == kNone ? std::vector<Element>() : O(t).elems;
    std::vector<Element> after;
    bool expected = writable;
    size_t expectedAsks = 0;
    int matches = 0;
    // For five elements with every = 2, from = 0 and shareAt = 2: place 0 goes, 1 stays, 2 is the
    // second match and stays with expected turned false, 3 and 4 stay unasked. That makes three
    // asks and leaves places 1 to 4.
    for (size_t k = 0; writable && k < before.size(); ++k) {
        Element const& m = before[k];
        if (!expected) {
            after.push_back(m);  // past the refused removal: not looked at
            continue;
        }
        ++expectedAsks;
        if (!chosen(k, m.key.isString, m.value.type())) {
            // matches goes up only for a chosen element and starts from 1, so shareAt = 0 is never
            // reached and means that the table is not shared.
            after.push_back(m);
        } else if (++matches == shareAt) {
            after.push_back(m);
            expected = false;
        }
    }

    // Declared outside the callback so that the extra reference lasts past the callback's return;
    // a local handle would drop it before the removal is tried.
    std::optional<ZendArray> kept;
    size_t asked = 0;
    int seen = 0;
    bool const got = a.removeIf([&](ZendArray::Entry const& e) {
        // Counted before any check, so `asked` is the number of calls and k is the place among the
        // elements as they were, whatever has been removed since.
        size_t const k = asked++;
        EXPECT(k < before.size(), "{}: the test asked about more than {} elements", line, before.size());
        Element const& m = before[k];
        EXPECT(e.hasStringKey() == m.key.isString &&
                   (m.key.isString ? e.key == ptrOf(m.key.str) : e.key == nullptr && e.index == m.key.index) &&
                   e.val != nullptr && sameValue(e.val, m.value),
               "{}: the test asked about element {}: not the model's key and value", line, k);
        bool const match = chosen(k, e.hasStringKey(), Z_TYPE_P(e.val));
        if (match && ++seen == shareAt) {
            // The second reference makes the table shared in the middle of the walk. The removal
            // of this very match then has to be refused, though the callback still answers true.
            kept.emplace(a.get());
        }
        return match;
    });
    log(fmt::format("{} -> {}", line, got));
    EXPECT(asked == expectedAsks, "{}: the test was asked {} times, the model says {} (the table holds {})", line,
           asked, expectedAsks, before.size());
    EXPECT(got == expected, "{} gave {}", line, got);
    EXPECT(!kept || kept->get() == ptrOf(t), "{}: the test shared another table", line);
    // Given back before the model is updated, so the table's count returns to what the model holds
    // for it.
    kept.reset();
    // When the table is not writable the loop above never ran and `after` is empty; storing it
    // would wipe the model's elements.
    if (writable) {
        O(t).elems = after;
    }
}

void Fuzzer::opIterate() {
    int i = r_.pick(kArrays);
    int walk = r_.pick(10);
    ZendArray const& a = A(i);
    Id t = m_.arrSlot[i];
    // Stands in for the elements of a null handle, so that each walk below expects zero elements
    // without a case of its own.
    std::vector<Element> none;
    std::vector<Element> const& elems = t == kNone ? none : O(t).elems;
    size_t const n = elems.size();
    std::string name = fmt::format("a{}", i);
    // Compares one entry with the model's element in place k. The bound is tested first because
    // elems[k] would otherwise be read out of range when a walk runs too long.
    auto same = [&](ZendArray::Entry const& e, size_t k, char const* how) {
        EXPECT(k < n, "{}: {} walks past the last element", name, how);
        Element const& m = elems[k];
        EXPECT(e.hasStringKey() == m.key.isString, "{}: {} element {}: key kind", name, how, k);
        if (m.key.isString) {
            EXPECT(e.key == ptrOf(m.key.str), "{}: {} element {}: key", name, how, k);
        } else {
            EXPECT(e.key == nullptr && e.index == m.key.index, "{}: {} element {}: index {}, expected {}", name, how, k,
                   e.index, m.key.index);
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
            // Tested before `--k` below, which would wrap a size_t at 0 and turn one step too many
            // into a huge place.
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
        // Prefix and postfix decrement take turns by the parity of k. With three elements: k = 3
        // uses --it, 2 uses it--, 1 uses --it, and the places compared are 2, 1, 0.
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
            // The address is worked out on integers because slot -1, the limit of a reverse walk,
            // lies before the array, where pointer arithmetic is not defined. The stride follows
            // the layout, as packed tables hold zvals instead of Buckets.
            auto at = [&](std::ptrdiff_t slot) {
                std::ptrdiff_t stride = HT_IS_PACKED(table) ? sizeof(zval) : sizeof(Bucket);
                return reinterpret_cast<Bucket*>(reinterpret_cast<std::uintptr_t>(table->arData) +
                                                 static_cast<std::uintptr_t>(slot * stride));
            };
            std::ptrdiff_t used = table->nNumUsed;
            // `current` is the raw slot: begin() has to name slot 0 even if that is a hole.
            // Skipping holes is left to position(), which case 6 checks.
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
        // The range is 0 to `used`, end included, and the + 1 also keeps an empty table from a
        // division by zero.
        std::ptrdiff_t from = r_.byte() % (used + 1);
        std::ptrdiff_t live = from;
        // The expected position is the next live slot. With slots 0 and 3 live out of four and
        // from = 1, the forward iterator has to stand at 3, and the reverse one, starting from
        // slot 0, at 0.
        while (live < used && hole(live)) {
            ++live;
        }
        ZendArray::Iterator it(table, at(from));
        EXPECT(it.position() == at(live) && it.limit == at(used), "{}: Iterator at slot {}", name, from);
        std::ptrdiff_t rfrom = from - 1;
        std::ptrdiff_t rlive = rfrom;
        // May run down to -1, which is the reverse walk's limit; the bound is tested before hole()
        // so that slot -1 is never read.
        while (rlive >= 0 && hole(rlive)) {
            --rlive;
        }
        ZendArray::RIterator rit(table, at(rfrom));
        EXPECT(rit.position() == at(rlive) && rit.limit == at(-1), "{}: RIterator at slot {}", name, rfrom);
        if (live < used) {
            ZendArray::Entry e = *it;
            EXPECT(e.val == (packed ? &table->arPacked[live] : &table->arData[live].val), "{}: entry at slot {}", name,
                   live);
        }
        log(fmt::format("{}: Iterator(table, slot {}), RIterator(table, slot {})", name, from, rfrom));
        break;
    }
    case 7: {
        size_t k = 0;
        // Taken before the walk, so it does not include the reference that each `copy` below holds
        // for one pass of the loop.
        std::vector<int> count = m_.holders();
        for (ZendArray::Entry e : a) {
            same(e, k, "range for");
            // The copy adds one reference to a counted value and drops it at the end of the pass.
            // Without that, an object stored twice in the table would be found with too high a
            // count at its second place.
            ZVal copy = e.value();
            EXPECT(sameValue(copy.get(), m_.held(elems[k].value)), "{}: Entry::value() of element {}", name, k);
            if (elems[k].value.counted() && O(elems[k].value.obj).counted) {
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
    case 8: {
        // A visitor that stops the walk (returns false) at the element in
        // place `stop` of the walk's order (n or more: never): the walk visits
        // the model's elements up to it and no more.
        bool const reverse = r_.pick(2) == 1;
        // The range is 0 to n + 1, so stops at and beyond the end are drawn as well.
        size_t const stop = static_cast<size_t>(r_.pick(n + 2));
        size_t k = 0;
        auto visit = [&](ZendArray::Entry e) {
            size_t const place = k++;
            same(e, reverse ? n - 1 - place : place, reverse ? "forEachReverse with a stop" : "forEach with a stop");
            return place != stop;
        };
        if (reverse) {
            a.forEachReverse(visit);
        } else {
            a.forEach(visit);
        }
        // The element at the stop is visited too, hence the + 1: with n = 3, stop = 1 sees two
        // elements, and stop = 3 or 4 sees all three.
        EXPECT(k == std::min(stop + 1, n), "{}: the walk stopped at place {} saw {} of {} elements", name, stop, k, n);
        log(fmt::format("{}: {} stopped at place {}", name, reverse ? "forEachReverse" : "forEach", stop));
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

// Flips GC_PROTECTED, the mark the engine uses against endless recursion, and notes it in the
// model, so later operations meet tables that are already marked.
void Fuzzer::opMark() {
    int i = r_.pick(kArrays);
    Id t = m_.arrSlot[i];
    // An uncounted table is left alone, since its header must not be written.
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

// InPlace writers --------------------------------------------------------------

template <class Table>
Id Fuzzer::nestedStep(Table& parent, Id t, std::string& name, ZendArray::InPlace& out, Arg const& arg) {
    // Makes one nested() call: it predicts a Plan from the model, calls, checks the writer in
    // `out` against the plan and updates the model. It returns the id of the table that `out`
    // borrows, or kNone for a null writer, and extends `name` so that steps can be chained.
    KeyArg key;
    makeKey(key, false, t);
    bool php = key.form < 4 && r_.pick(3) == 0;  // the same key as a PhpKey
    resolveKey(key, t);
    KeyQuery query = key.query;
    Id keyObj = isStringKeyForm(key.form) ? key.keyObj : kNone;
    bool refusedKey = key.refused;
    if (php) {
        // A PhpKey of text names an index for a canonical decimal; the empty text is a key.
        refusedKey = isStringKeyForm(key.form) ? keyObj == kNone : key.null;
        // The text is read as PHP reads an array key: "12" becomes the index 12, while "012" stays
        // a string. Form 2 goes through c_str() and so ends at the first NUL. For an index keyObj
        // is dropped, as the table keeps no string then.
        if (!refusedKey) {
            query = phpKeyQuery(isStringKeyForm(key.form) ? O(keyObj).bytes
                                : key.form == 2           ? std::string(key.text.c_str())
                                                          : key.text);
            keyObj = query.isString ? keyObj : kNone;
        }
    }
    refusedKey = refusedKey || (keyObj != kNone && m_.isPersistentString(keyObj));

    // What $parent[$key] fetched for writing finds.
    enum class Plan { Null, Existing, Separate, Made, MadeInSlot } plan = Plan::Null;
    // Counts the pending argument as a holder too. The nested table may be what the argument
    // holds, and then it is shared although the model's slots name it only once.
    std::vector<int> count = holdersWith(arg);
    int extra = arg.model.counted() && arg.model.obj == t ? 1 : 0;
    int found = -1;
    Id ref = kNone;
    Id inner = kNone;
    if (m_.writable(t, extra) && !refusedKey) {
        found = m_.findElement(t, query);
        if (found < 0) {
            // A missing key does not fail: as in `$a['x'][] = 1`, a new table is made and added
            // under it.
            plan = Plan::Made;
        } else {
            Value v = O(t).elems[static_cast<size_t>(found)].value;
            if (v.type() == IS_REFERENCE) {
                // The reference is remembered because a new table has to go inside it, where all
                // its holders see it, and not over the element.
                ref = v.obj;
                v = O(ref).inner;
            }
            if (v.type() == IS_INDIRECT) {
                EXPECT(static_cast<zval const*>(v.raw) == &fx_.indirectTarget && Z_TYPE(fx_.indirectTarget) == IS_LONG,
                       "an unknown indirect target");
            } else if (v.type() == IS_NULL) {
                plan = Plan::MadeInSlot;
            } else if (v.type() == IS_ARRAY) {
                inner = v.obj;
                // A table held once is written where it is. One with other holders must be copied
                // first, or the write would show through them. A value that is neither null nor an
                // array leaves the plan at Null.
                plan = heldOnce(inner, count) ? Plan::Existing : Plan::Separate;
            }
        }
    }
    zend_array* before = inner == kNone ? nullptr : static_cast<zend_array*>(O(inner).ptr);
    // Noted before the call, because modelDup() below needs the layout and the holder counts of
    // the original as they were when the copy was made.
    bool packed = before != nullptr && HT_IS_PACKED(before);
    if (plan == Plan::Separate) {
        rawDropped_.push_back(inner);  // SEPARATE_ARRAY's GC_TRY_DELREF offers nothing
    }
    auto call = [&]() -> ZendArray::InPlace {
        if (php) {
            switch (key.form) {
            case 0: return parent.nested(ZendArray::PhpKey(S(key.slot)));
            case 1: return parent.nested(ZendArray::PhpKey(key.temp));
            case 2: return parent.nested(ZendArray::PhpKey(key.cText()));
            default: return parent.nested(ZendArray::PhpKey(key.view()));
            }
        }
        switch (key.form) {
        case 0: return parent.nested(S(key.slot));
        case 1: return parent.nested(key.temp);
        case 2: return parent.nested(key.cText());
        case 3: return parent.nested(key.view());
        case 4: return parent.nested(static_cast<size_t>(key.index));
        default: return parent.nested(key.small);
        }
    };
    out = call();
    std::string step = fmt::format("{}.nested({}{}{})", name, php ? "PhpKey(" : "", key.desc, php ? ")" : "");
    name = step;
    log(fmt::format("{} -> {}", step, out ? fmt::format("{}", static_cast<void*>(out.get())) : "null"));
    // Puts the table where the value was found, inside the reference if there was one, otherwise
    // in the element. It is used only when the key existed, so `found` is not -1.
    auto store = [&](Id table) {
        Value v = m_.arrayValue(table);
        if (ref != kNone) {
            O(ref).inner = v;
        } else {
            O(t).elems[static_cast<size_t>(found)].value = v;
        }
    };
    switch (plan) {
    case Plan::Null: EXPECT(out.isNull(), "{} gave a writer on {}", step, static_cast<void*>(out.get())); return kNone;
    case Plan::Existing:
        EXPECT(out.get() == before, "{} gives {}, not the nested table held once", step, static_cast<void*>(out.get()));
        return inner;
    case Plan::Separate: {
        EXPECT(out.get() != nullptr && out.get() != before, "{}: the shared nested table was not separated", step);
        // The copy must be a different table at another address, and the model builds its elements
        // from those of the original. Other holders keep the original's id, since only this slot
        // is pointed at the copy.
        Id copy = modelDup(inner, packed, count, out.get(), 1);
        store(copy);
        return copy;
    }
    default: {
        EXPECT(out.get() != nullptr, "{}: no new nested table", step);
        Id fresh = freshTable(out.get(), 0, "nested()");
        if (plan == Plan::MadeInSlot) {
            store(fresh);
        } else {
            // The key was missing, so the element is added at the end, in contrast to MadeInSlot,
            // where the null already had a place and a key.
            Element e;
            e.value = m_.arrayValue(fresh);
            e.key = newKey(t, query, keyObj, step);
            O(t).elems.push_back(e);
        }
        return fresh;
    }
    }
}

void Fuzzer::opInPlace() {
    int source =
        r_.pick(4);  // separateIn(zval&) of a value, separateIn(ZVal&), separateIn(zval&) of a raw value, nested()
    // With source 3 the first nested() call comes on top of these, so a chain is up to three
    // levels deep.
    int steps = r_.pick(3);   // nested() steps on the writer
    int what = r_.pick(7);    // add, insert, remove, share(), reads, nothing, removeIf
    int i = r_.pick(kArrays);
    bool raw = source == 2;
    int k = r_.pick(raw ? kRaw : kValues);
    // The argument is made first: the writer is valid only while its slot
    // keeps the table. Often it is the slot's own value: through a reference
    // that makes the table hold itself, as `$a['self'] = &$a`.
    Arg arg;
    if (what < 2 && source < 3 && r_.pick(3) == 0) {
        arg.v = raw ? ZVal(pool_.rawVal[k]) : ZVal(V(k));
        arg.model = raw ? m_.rawVal[k] : m_.valSlot[k];
        arg.desc = fmt::format("ZVal({}{})", raw ? "rv" : "v", k);
    } else if (what < 2) {
        arg = makeArg();
    }
    ZendArray::InPlace w;
    Id t = kNone;
    std::string name;
    if (source < 3) {
        // Both the slot and the model's value are references, so what the separation writes and
        // what the model records land in the pool and the model themselves.
        zval& slot = raw ? pool_.rawVal[k] : *V(k).get();
        Value& model = raw ? m_.rawVal[k] : m_.valSlot[k];
        name = fmt::format("ZendArray::separateIn({}{}{})", raw ? "rv" : "v", k, source == 1 ? " as ZVal&" : "");
        Value seen = model.type() == IS_REFERENCE ? O(model.obj).inner : model;
        Id held = seen.type() == IS_ARRAY ? seen.obj : kNone;
        std::vector<int> count = holdersWith(arg);
        // True for a slot without an array as well, since there is nothing to separate and the
        // writer is expected to be null.
        bool own = held == kNone || heldOnce(held, count);
        zend_array* before = held == kNone ? nullptr : static_cast<zend_array*>(O(held).ptr);
        bool packed = before != nullptr && HT_IS_PACKED(before);
        if (!own) {
            rawDropped_.push_back(held);  // SEPARATE_ARRAY's GC_TRY_DELREF offers nothing
        }
        w = source == 1 ? ZendArray::separateIn(V(k)) : ZendArray::separateIn(slot);
        log(name);
        // Looked up again after the call: when the slot is a reference, the table that was
        // separated sits inside it.
        zval const* variable = Z_ISREF(slot) ? Z_REFVAL(slot) : &slot;
        t = held;
        if (!own) {
            EXPECT(Z_TYPE_P(variable) == IS_ARRAY && Z_ARR_P(variable) != before, "{}: not separated", name);
            t = modelDup(held, packed, count, Z_ARR_P(variable), 1);
            Value v = m_.arrayValue(t);
            if (model.type() == IS_REFERENCE) {
                O(model.obj).inner = v;
            } else {
                model = v;
            }
        } else if (held != kNone) {
            EXPECT(Z_ARR_P(variable) == before, "{}: separated a table the variable alone held", name);
        }
        // The writer takes no reference of its own: the count it reports has to be the one the
        // model expects for the table.
        EXPECT(w.get() == ptrOf(t) && w.refCount() == expectedCount(t), "{}: the writer borrows {} at count {}", name,
               static_cast<void*>(w.get()), w.refCount());
    } else {
        name = fmt::format("a{}", i);
        t = nestedStep(A(i), m_.arrSlot[i], name, w, arg);
    }
    for (int s = 0; s < steps; ++s) {
        ZendArray::InPlace next;
        t = nestedStep(w, t, name, next, arg);
        // The first step copies the writer and the second moves it, so both assignments are used;
        // a copy leaves two writers on one table, a move has to leave the source null.
        if (s == 0) {
            w = next;  // borrows the same table
            EXPECT(w.get() == next.get(), "{}: a copied writer borrows another table", name);
        } else {
            w = std::move(next);  // takes over what `next` borrows
            // NOLINTNEXTLINE(bugprone-use-after-move): what the move leaves is the point
            EXPECT(next.isNull(), "{}: a moved-from writer still borrows a table", name);
        }
    }
    switch (what) {
    case 0:
    case 1: {
        KeyArg key;
        makeKey(key, what == 0, t);
        editTable(w, t, name, what == 1, key, arg);
        break;
    }
    case 2: {
        KeyArg key;
        makeKey(key, false, t);
        removeFrom(w, t, name, key);
        break;
    }
    case 3:
        // share() turns the borrowed table into a handle with a reference of its own. It comes
        // last in the operation, because a table with a second holder may no longer be written
        // through the writer.
        rebuildA(i, [&] { return w.share(); });
        m_.arrSlot[i] = t;
        log(fmt::format("a{} = {}.share()", i, name));
        break;
    case 4: {
        size_t n = t == kNone ? 0 : O(t).elems.size();
        std::ostringstream os;
        w.dump(os, 1);
        std::string expected = m_.dumpArray(t, 1, os.flags());
        EXPECT(w.size() == n && w.empty() == (n == 0) && w.refCount() == expectedCount(t) &&
                   static_cast<bool>(w) == (t != kNone) && os.str() == expected,
               "{}: size {}, count {}, dump\n{}\nexpected\n{}", name, w.size(), w.refCount(), os.str(), expected);
        log(name + ": size(), refCount(), dump()");
        break;
    }
    // The writer goes out of scope unused, which has to leave the counts as they are, since it
    // only borrows.
    case 5: log(name + " dropped"); break;
    default: removeIfOn(w, t, name); break;
    }
}

// A ListFill on the table a handle holds: a filler only for a request table
// held once with nothing in it (the model's part) that has used no integer
// key and has no hash (the engine's layout, which the model does not keep);
// then adds and addCopies of drawn values, owned or borrowed, each stored or
// refused by the edits' rule for a request table, the list's keys 0, 1, ...
void Fuzzer::opListFill() {
    int i = r_.pick(kArrays);
    Id t = m_.arrSlot[i];
    // The values first: drawing one may make a holder of the table, and while
    // the filler runs the table is its alone (a value that is the table is
    // the caller's error, left out here).
    std::vector<Arg> args;
    // Draws up to five values. One that is the table itself is released at once, so that it does
    // not remain a second holder while the filler runs.
    for (int n = r_.pick(6); n > 0; --n) {
        Arg arg = makeArg();
        if (arg.model.obj == t && t != kNone) {
            arg.v.release();
            continue;
        }
        args.push_back(std::move(arg));
    }
    zend_array* raw = A(i).get();
    // writable() comes first and keeps `raw` from being read when the handle is null. An empty
    // table may still be refused: after an element at index 5 was added and removed,
    // nNextFreeElement is 6, and a list could not start at 0.
    bool const fills = m_.writable(t) && !O(t).persistent && O(t).elems.empty() && raw->nNumUsed == 0 &&
                       raw->nNextFreeElement <= 0 && (HT_FLAGS(raw) & (HASH_FLAG_UNINITIALIZED | HASH_FLAG_PACKED));
    struct Stored {
        Value value;
        bool copied;
        uint32_t count;
    };
    std::vector<Stored> stored;
    std::string line = fmt::format("ZendArray::ListFill fill(a{})", i);
    {
        // The filler lives in a block of its own, so that it has ended before the table's slots
        // are read below.
        ZendArray::ListFill fill(A(i));
        EXPECT(static_cast<bool>(fill) == fills, "{}: a filler {}", line, fills ? "expected" : "not expected");
        for (Arg& arg : args) {
            bool const copied =
                (arg.model.type() == IS_STRING || arg.model.type() == IS_ARRAY) && m_.isStartUpData(arg.model.obj);
            bool const refused = !fills || arg.model.type() == IS_UNDEF || arg.model.type() == IS_INDIRECT ||
                                 (arg.model.type() == IS_STRING && m_.isPersistentString(arg.model.obj) && !copied) ||
                                 (arg.model.type() == IS_ARRAY && m_.isPersistentTable(arg.model.obj) && !copied);
            ZVal v = std::move(arg.v);
            int const how = r_.pick(3);  // owned, borrowed, copies
            // Only copies have a drawn count, 0 to 11; the other two forms store one element.
            uint32_t const count = how == 2 ? r_.pick(12) : 1;
            bool const ok = how == 0   ? fill.add(std::move(v))
                            : how == 1 ? fill.add(v.borrow())
                                       : fill.addCopies(v.borrow(), count);
            // Needed after the two borrowed forms, which leave `v` its own reference; after the
            // owned form there is nothing left in it to release.
            v.release();
            std::string const call = fmt::format("fill.{}({}{})", how == 2 ? "addCopies" : "add", arg.desc,
                                                 how == 2 ? fmt::format(", {}", count) : std::string());
            log(fmt::format("{} -> {}", call, ok));
            // A count of 0 asks for nothing, so it has to succeed even for a refused value or a
            // filler that does not fill.
            EXPECT(ok == (!refused || count == 0), "{} returned {}", call, ok);
            if (!refused && count > 0) {
                stored.push_back({arg.model, copied, count});
            }
        }
    }
    log(line + " ended");
    if (!fills) {
        return;
    }
    // Runs on across all stored values, as the list's keys do: one add(), addCopies() with 3 and
    // another add() take the keys 0, then 1 to 3, then 4.
    uint32_t index = 0;
    for (Stored const& s : stored) {
        for (uint32_t c = 0; c < s.count; ++c, ++index) {
            Element e;
            // Start-up data is entered as a request copy, read from the slot where it landed;
            // other values are shared and keep the id they had.
            e.value = s.copied ? requestCopyOf(s.value, raw->arPacked[index]) : s.value;
            e.key.index = index;
            O(t).elems.push_back(e);
        }
    }
}

}  // namespace fuzz
