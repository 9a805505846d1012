// Input.cpp - the decoding of operation arguments: borrowed and owned strings and tables, values and keys.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "Fuzzer.h"
#include "HeapObserver.h"

namespace fuzz {

// Queries on a null handle are few cases, so half the time the first slot
// from the chosen one that holds a string is queried instead.
int Fuzzer::queriedSlot() {
    // One byte decides both things: its remainder picks the slot and its top bit asks for the
    // search. With 0x80 set the loop steps forward, wrapping after the last slot, until the model
    // has a string there. The bound on n ends the walk when no slot holds one; i has then gone
    // full circle to the slot first chosen, so the caller still gets a valid index, just with a
    // null handle.
    uint8_t b = r_.byte();
    int i = b % kStrings;
    for (int n = 0; (b & 0x80) && n < kStrings && m_.strSlot[i] == kNone; ++n) {
        i = (i + 1) % kStrings;
    }
    return i;
}

// No case here adds a reference, so the pointer is good only as long as its present holder keeps
// it and the receiver must not release it. The cases fill in just the pointer and its description;
// the model's id is looked up from the pointer at the end, whatever the source was.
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
        // The fixture lists are indexed straight from the input, so each needs at least one entry.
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
        // The element byte is read before the table is looked at, so this case uses up the same
        // input whether or not the slot has elements. It is reduced by the element count: byte 7
        // on a table of 3 elements names element 1. An integer key has no string and gives null.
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
        // Z_STR_P reads the value's union without looking at the type, so the type test has to
        // come first; a value that is no string gives a null pointer.
        out.p = V(k).isString() ? Z_STR_P(V(k).get()) : nullptr;
        out.desc = fmt::format("Z_STR(v{})", k);
        break;
    }
    }
    // A null pointer gives kNone here, while any other pointer the model has no object for fails
    // the check inside known().
    out.id = known(out.p, "borrowed string");
    return out;
}

// The receiver takes over the reference that comes with the pointer, so nothing here releases it.
// Interned strings and start-up data come without one. The id is set case by case from what the
// model already holds, not looked up afterwards, and stays kNone for null.
StrRef Fuzzer::ownedString() {
    StrRef out;
    switch (r_.pick(6)) {
    case 0: {
        int k = r_.pick(kRaw);
        out.p = pool_.rawStr[k];
        out.id = m_.rawStr[k];
        // The raw slot gives up its reference to the receiver. Pool and model are cleared
        // together: a pointer left in the pool would be released a second time, and an id left in
        // the model would count a holder that is gone.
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
            // Made during the request: the thread's own, as the engine marks such data.
            GC_ADD_FLAGS(out.p, GC_PERSISTENT_LOCAL);
            // A persistent string comes from malloc, not from the request heap. Registering the
            // block makes an efree of it show up as a fault.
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
        out.id = m_.strSlot[k];
        out.p = S(k).get();
        // The null test comes first because an empty slot has the id kNone, which stands for no
        // object and must not be passed to O(). Start-up data leaves with the plain pointer,
        // before the copy below can add a reference.
        if (out.p != nullptr && O(out.id).startup) {
            out.desc = fmt::format("s{}.get() (start-up data: no reference to take)", k);
            break;
        }
        out.p = out.p ? zend_string_copy(out.p) : nullptr;
        out.desc = fmt::format("zend_string_copy(s{}.get())", k);
        break;
    }
    }
    return out;
}

// As with borrowed strings, no reference is taken and the id comes from the pointer at the end, so
// the table lives only as long as its present holder keeps it.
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

// The counterpart of ownedString() for tables: the receiver becomes the holder of the reference,
// if the table carries one. Immutable tables and start-up data are passed as they are, and null
// keeps the id kNone.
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
        // Start-up data: request code takes no reference on it.
        out.p = static_cast<zend_array*>(ptrOf(fx_.persistentTable));
        out.id = fx_.persistentTable;
        out.desc = "the persistent table (start-up data, no reference)";
        break;
    default: {
        int k = r_.pick(kArrays);
        out.p = A(k).get();
        out.id = m_.arrSlot[k];
        if (out.p != nullptr && O(out.id).startup) {
            out.desc = fmt::format("a{}.get() (start-up data: no reference to take)", k);
            break;
        }
        // GC_TRY_ADDREF reads the table's header, so null has to be kept away from it. It leaves
        // an immutable table's count alone, which lets one call serve both kinds of table the slot
        // may hold.
        if (out.p != nullptr) {
            GC_TRY_ADDREF(out.p);
        }
        out.desc = fmt::format("GC_TRY_ADDREF(a{}.get())", k);
        break;
    }
    }
    return out;
}

// Each case returns the real value, the model's value for it and a line for the trace. The parts
// of a braced list are evaluated left to right, so the ZVal is built before the model value beside
// it. Cases that move out of a slot therefore save the model value first, then empty the model's
// slot, so that both sides agree the slot gave its value up.
Arg Fuzzer::makeArg() {
    switch (r_.pick(22)) {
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
            // NOLINTNEXTLINE(bugprone-signed-char-misuse): the byte is read as a signed 8-bit number on purpose
            int n = static_cast<int8_t>(r_.byte());
            return {ZVal(n), Model::scalar(IS_LONG, n), fmt::format("ZVal(int {})", n)};
        }
        case 2: {
            // The range straddles the top of a 32-bit unsigned: a remainder of 15 gives
            // 4294967295, while 16 wraps to 0 and 31 gives 15. The model widens without a sign, so
            // 4294967295 must arrive as that number and not as -1.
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
            // Whether plain char is signed depends on the platform. The model converts the same
            // char, so both sides follow the same rule; the description casts to int to print a
            // number and not a character.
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
        // The id has to be obtained while the handle still owns the string, because the next line
        // moves it into the ZVal. The new table of case 8 follows the same order.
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
        // The two fixture lists run in parallel: entry k of countedIds is the model's id for the
        // object in entry k of counted.
        mv.typeInfo = Z_TYPE_INFO(fx_.counted[k]);
        mv.obj = fx_.countedIds[k];
        return {ZVal(fx_.counted[k]), mv, fmt::format("ZVal(zval const& {})", describe(m_, mv))};
    }
    case 11: {
        int k = r_.pick(kRaw);
        return {ZVal(pool_.rawVal[k]), m_.held(m_.rawVal[k]), fmt::format("ZVal(zval const& rv{})", k)};
    }
    case 12: {
        int k = r_.pick(kRaw);
        zval& src = pool_.rawVal[k];
        // A marker in the spare word beside the type. take() may set the source's type to IS_UNDEF
        // but must leave both the value word and this extra word as they were, and the marker
        // makes a write to the latter visible. The value is a union, so its bytes are compared.
        Z_EXTRA(src) = 0x5eed;
        zend_value word = src.value;
        Value mv = m_.held(m_.rawVal[k]);
        ZVal taken = ZVal::take(src);
        EXPECT(
            Z_TYPE_INFO(src) == IS_UNDEF && std::memcmp(&word, &src.value, sizeof word) == 0 && Z_EXTRA(src) == 0x5eed,
            "ZVal::take(rv{}) left {}", k, show(&src));
        m_.rawVal[k] = Value();
        return {std::move(taken), mv, fmt::format("ZVal::take(rv{})", k)};
    }
    case 13: {
        bool factory = r_.flag();
        // The reference that comes with the pointer passes into the ZVal, so there is no release
        // on this path. Both spellings, the factory and the constructor, are held to the same
        // model value.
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
        // These types point at plain memory and not at a counted object, so the model records the
        // bare address in raw and leaves obj unset.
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
    case 17: {
        // A new object whose destructor runs PHP code when its last holder lets go.
        zval z;
        // The new object starts with one reference. take() moves that reference into the result
        // without adding another, so the argument is its only holder at first. The model object is
        // added before the return because the description prints its id.
        object_init_ex(&z, fx_.destructing);
        Object o;
        o.kind = Kind::Object;
        o.ptr = Z_OBJ(z);
        o.destructs = true;
        Value mv;
        mv.typeInfo = IS_OBJECT_EX;
        mv.obj = m_.add(std::move(o));
        return {ZVal::take(z), mv, fmt::format("ZVal::take(new ZhFuzzDestructing) (object#{})", mv.obj)};
    }
    case 18: {
        // Stored from a borrowed view: ZVAL_COPY, as share() does.
        int k = r_.pick(kValues);
        return {V(k).borrow().share(), m_.valSlot[k], fmt::format("v{}.borrow().share()", k)};
    }
    case 19: {
        int k = r_.pick(kStrings);
        return {ZVal(S(k).borrow().share()), m_.stringValue(m_.strSlot[k]),
                fmt::format("ZVal(s{}.borrow().share())", k)};
    }
    case 20: {
        int k = r_.pick(kArrays);
        return {ZVal(A(k).borrow().share()), m_.arrayValue(m_.arrSlot[k]),
                fmt::format("ZVal(a{}.borrow().share())", k)};
    }
    default: {
        int k = r_.pick(kArrays);
        int e = r_.byte();
        Id t = m_.arrSlot[k];
        if (t == kNone || O(t).elems.empty()) {
            return {ZVal(), Value(), fmt::format("ZVal() (a{} has no elements)", k)};
        }
        // The position is worked out from the model's element list and then walked on the real
        // table, so the n-th model element must be the n-th one the iterator visits.
        size_t n = static_cast<size_t>(e) % O(t).elems.size();
        auto it = A(k).begin();
        for (size_t i = 0; i < n; ++i) {
            ++it;
        }
        return {ZVal(*(*it).val), m_.held(O(t).elems[n].value), fmt::format("ZVal(*(a{} element {}).val)", k, n)};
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
        // The model gets the number after the cast, so both sides agree even where long is
        // narrower than the number read.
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
    // The number drawn here is not yet the form stored in the key. Draws 0 to 5 are stored as they
    // are; 6 asks for a key the table already has and ends up as one of the forms 1 to 4; 7 asks
    // for an append, which is stored as form 6. Without allowAppend a 7 turns into a 6, and with
    // no elements to choose from a 6 turns into 4, a fresh index.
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
            // Drawn before the key's type is known, so integer and string keys use up the same
            // input. For a string key, 0 gives a ZendString, 1 a string_view and 2 a C string.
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
        // Null when the low three bits are zero, one byte value in eight. The text is read even
        // then, so the input that follows is decoded the same way.
        key.null = (r_.byte() & 7) == 0;
        key.text = r_.key();
        key.desc = key.null ? "(char const*)nullptr" : fmt::format("(char const*){}", quote(key.text));
        break;
    case 3:
        key.null = (r_.byte() & 7) == 0;
        key.text = r_.key();
        key.desc =
            key.null ? "std::string_view()" : fmt::format("std::string_view({}, {})", quote(key.text), key.text.size());
        break;
    case 4:
        key.index = r_.index();
        key.desc = fmt::format("size_t({})", key.index);
        break;
    case 5:
        // Gives -2 to 9: byte 0 is -2 and byte 13 is -1. Widening through int64_t keeps the sign,
        // so -2 becomes the index 0xfffffffffffffffe, the same 64 bits the engine holds for the
        // integer key -2.
        key.small = static_cast<int>(r_.byte() % 12) - 2;
        key.index = static_cast<uint64_t>(static_cast<int64_t>(key.small));
        key.desc = fmt::format("int({})", key.small);
        break;
    default:
        key.form = 6;
        key.desc = "append";
        break;
    }
}

// What the key means at the moment of the call (the value argument may have
// moved a key handle away).
void Fuzzer::resolveKey(KeyArg& key, Id table) {
    // All results are cleared first, so nothing from an earlier resolution of the same key carries
    // over.
    key.refused = false;
    key.keyObj = kNone;
    key.query = KeyQuery();
    switch (key.form) {
    case 0:
    case 1:
        key.keyObj = key.form == 0 ? m_.strSlot[key.slot] : key.tempId;
        // With key s2 and the argument std::move(s2), the model's slot is already kNone by now, so
        // the key counts as refused. Only a missing string is refused here; a handle that holds an
        // empty string is not.
        key.refused = key.keyObj == kNone;
        if (!key.refused) {
            key.query.isString = true;
            key.query.bytes = O(key.keyObj).bytes;
        }
        break;
    case 2:
    case 3:
        key.query.isString = true;
        // A C string ends at its first NUL while a string_view keeps its full length: the bytes a,
        // NUL, b mean "a" in form 2 and all three bytes in form 3. A text that starts with NUL is
        // therefore empty in form 2, and is refused like a null one.
        key.query.bytes = key.form == 2 ? std::string(key.text.c_str()) : key.text;
        key.refused = key.null || key.query.bytes.empty();
        break;
    case 4:
    case 5: key.query.index = key.index; break;
    default:
        if (table != kNone) {
            // This must be read before the append runs, since the append moves it on.
            // ZEND_LONG_MIN marks a table that has had no integer key yet, whose first append gets
            // key 0; after key 7 the value is 8. A null table leaves the query's default index.
            zend_long next = static_cast<HashTable*>(O(table).ptr)->nNextFreeElement;
            // The next free key is the engine's own bookkeeping (it depends on
            // the slot layout); the model takes it from the table.
            key.query.index = static_cast<uint64_t>(next == ZEND_LONG_MIN ? 0 : next);
        }
        break;
    }
}

}  // namespace fuzz
