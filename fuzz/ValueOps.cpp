// ValueOps.cpp - the operations on ZVal values and on the raw zvals the caller owns.
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Fuzzer.h"
#include "HeapObserver.h"

namespace fuzz {

// Runs random steps on ZVal slots and raw zvals, each against a model of what they must hold. A
// step draws its operands from r_, acts on the real objects in pool_, makes the same change in m_
// and logs a line; the EXPECT checks compare the two sides. Slot i of pool_.v pairs with
// m_.valSlot[i], and raw zval k with m_.rawVal[k]. Both sides of a pair have to change on every
// path, because later steps take the model as the truth about types, pointers and counts.
void Fuzzer::opValCtor() {
    int i = r_.pick(kValues);
    Arg arg = makeArg();
    // The argument is made before the rebuild, so it already holds its own value when the slot's
    // old one goes away. Only arg.v is moved from; arg.model and arg.desc are still read below.
    pool_.v[i].rebuild([&] { return std::move(arg.v); });
    m_.valSlot[i] = arg.model;
    // The slot now has a newly built ZVal, so a word written earlier to its extra field can no
    // longer be expected there.
    pool_.extraKnown[i] = false;
    log(fmt::format("v{} = {}", i, arg.desc));
}

// The slots i and j are drawn independently, so self-assignment by copy and by move comes up too.
// The three assigning forms leave extraKnown alone: a word recorded for the slot still counts as
// known after them.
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
        // A self-move must keep the value. With i = j = 2 and no guard, the second line would
        // empty the model of slot 2 while the real slot still holds its value.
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
        // Gives a recognisable word: byte 0x2c makes 0xa02c. It is written straight into the zval,
        // past ZVal's own methods, and recorded for comparison.
        pool_.extra[i] = 0xa000u + r_.byte();
        Z_EXTRA_P(V(i).get()) = pool_.extra[i];
        pool_.extraKnown[i] = true;
        log(fmt::format("Z_EXTRA_P(v{}.get()) = {:#x}", i, pool_.extra[i]));
        break;
    }
    }
}

// A second release() finds the slot already UNDEF and has to leave it so; the model ends the same
// for one call or two.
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

// One draw chooses the query: 0 tests the type, 1 to 3 read scalars, 4 and 5 a string, 6 and 7 an
// array. The accessor need not fit the slot's type, so the throwing paths are exercised as well.
// Of the last two pairs, the odd number stores the result in a handle slot.
void Fuzzer::opValQuery() {
    int i = r_.pick(kValues);
    ZVal const& v = V(i);
    Value const mv = m_.valSlot[i];
    uint8_t type = mv.type();
    int q = r_.pick(8);
    std::string name = fmt::format("v{}", i);
    if (q == 0) {
        // The flags are bits 8 to 15 of the type info: for a counted string, 0x106 splits into
        // type 6 and flags 1.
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
    // With ok true the call must return; with ok false it must throw std::runtime_error with
    // exactly this message. Other exception types pass through. Checks placed inside the call run
    // only once the accessor has returned.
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
                // Compares bits, not values: a NaN then matches itself, and -0.0 is told apart
                // from 0.0.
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
                    // On a wrong type asString() throws before the assignment, so neither the slot
                    // nor its model changes.
                    S(k) = v.asString();
                    m_.strSlot[k] = mv.obj;
                } else {
                    ZendString s = v.asString();
                    EXPECT(s.get() == ptrOf(mv.obj), "{}.asString() gave another string", name);
                    // The handle s must add exactly one reference: if the model expects 2, the
                    // live count is 3 until s goes out of scope. Uncounted strings are left out,
                    // as taking a handle does not move their count.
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
        // The raw slot gives up its old value before detach() writes there. The mark set next in
        // its extra word must survive, which shows that detach() writes the value and type but not
        // that word.
        releaseRawVal(k);
        Z_EXTRA(pool_.rawVal[k]) = 0xbeef;
        V(i).detach(pool_.rawVal[k]);
        EXPECT(V(i).isUndef() && Z_EXTRA(pool_.rawVal[k]) == 0xbeef, "v{}.detach(rv{})", i, k);
        // Start-up data is handed over as a request copy.
        m_.rawVal[k] = requestCopyOf(m_.valSlot[i], pool_.rawVal[k]);
        m_.valSlot[i] = Value();
        log(fmt::format("v{}.detach(rv{})", i, k));
    } else if (m_.rawVal[k].counted() && startupValue(m_.rawVal[k])) {
        // A ZVal never holds start-up data with the type flags set (it would count it).
        log(fmt::format("swap(*v{}.get(), rv{}) skipped: rv{} holds start-up data as counted", i, k, k));
    } else {
        // Exchanging through get(): the ZVal owns whatever its zval holds afterwards.
        zval tmp;
        // ZVAL_COPY_VALUE changes no count, which fits an exchange: each value has as many owners
        // as before. It also leaves the extra words where they are, so extraKnown still holds for
        // slot i.
        ZVAL_COPY_VALUE(&tmp, V(i).get());
        ZVAL_COPY_VALUE(V(i).get(), &pool_.rawVal[k]);
        ZVAL_COPY_VALUE(&pool_.rawVal[k], &tmp);
        std::swap(m_.valSlot[i], m_.rawVal[k]);
        log(fmt::format("swap(*v{}.get(), rv{})", i, k));
    }
}

// Fills a raw zval with the engine's own macros. These overwrite their target without dropping
// what it held, so each form releases the slot first.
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
            // Stored without the counted flag, so destroying the reference later leaves the
            // interned string alone.
            ZVAL_INTERNED_STR(&inner, static_cast<zend_string*>(ptrOf(id)));
            innerModel = m_.stringValue(id);
        } else {
            std::string text = r_.text(6);
            // The new string starts at count 1. ZVAL_STR and then ZVAL_NEW_REF pass that one count
            // on without adding to it, so the reference ends up as the string's owner.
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
        // Adds a reference for the raw slot; the fixture keeps its own.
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
        // A persistent string's memory comes from malloc(), not from the request heap, so efree()
        // must never get it.
        if (persistent) {
            GC_ADD_FLAGS(s, GC_PERSISTENT_LOCAL);  // made during the request: the thread's own
            heap::forbidEfree(s);
        }
        m_.rawVal[k] = m_.stringValue(m_.newString(s, text, persistent));
        log(fmt::format("rv{} = ZVAL_STR(zend_string_init({}, {}))", k, quote(text), persistent));
        break;
    }
    case 3: {
        releaseRawVal(k);
        ArrRef a = ownedTable();
        // With no table to give, the raw slot simply stays released.
        if (a.p != nullptr) {
            // The engine stores an immutable table uncounted.
            if (GC_FLAGS(a.p) & GC_IMMUTABLE) {
                // ZVAL_ARR would write IS_ARRAY_EX, whose flags tell ZVAL_COPY and zval_ptr_dtor()
                // to change the table's count.
                Z_ARR(z) = a.p;
                Z_TYPE_INFO(z) = IS_ARRAY;
            } else {
                ZVAL_ARR(&z, a.p);
            }
            m_.rawVal[k] = m_.arrayValue(a.id);
            // This pairing of start-up data with counted type info is what opValRaw() declines to
            // swap into a ZVal.
            if (O(a.id).startup) {
                m_.rawVal[k].typeInfo = IS_ARRAY_EX;  // what ZVAL_ARR writes
            }
        }
        log(fmt::format("rv{} = ZVAL_ARR({})", k, a.desc));
        break;
    }
    case 4: {
        releaseRawVal(k);
        int j = r_.pick(kArrays);
        Id t = m_.arrSlot[j];
        // An empty or absent table leaves the raw slot released. Otherwise the byte is reduced to
        // a position: byte 7 with 3 elements picks element 1.
        if (t != kNone && !O(t).elems.empty()) {
            size_t e = static_cast<size_t>(r_.byte()) % O(t).elems.size();
            KeyQuery q = m_.keyOf(O(t).elems[e].key);
            auto* table = static_cast<HashTable*>(O(t).ptr);
            // The string lookup takes the bytes as they are, so a key "5" is not turned into the
            // integer 5. Finding the slot relies on model and table having the same keys.
            zval* slot = q.isString ? zend_hash_str_find(table, q.bytes.data(), q.bytes.size())
                                    : zend_hash_index_find(table, q.index);
            m_.rawVal[k] = O(t).elems[e].value;
            if (startupValue(m_.rawVal[k])) {
                ZVAL_COPY_VALUE(&z, slot);  // start-up data: no reference to take
            } else {
                ZVAL_COPY(&z, slot);
            }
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

// Checks what makeRef() or newRef() left in z and returns the model value for it, which the caller
// must store in the slot. `held` is the model of the value before the call. A value that was
// already a reference keeps its model object, so no second one is added for the same pointer.
Value Fuzzer::madeRef(Value const& held, zval const* z, std::string const& line) {
    if (held.type() == IS_REFERENCE) {
        EXPECT(Z_ISREF_P(z) && Z_REF_P(z) == ptrOf(held.obj), "{}: the reference was replaced", line);
        return held;
    }
    EXPECT(Z_TYPE_INFO_P(z) == IS_REFERENCE_EX, "{}: no reference ({})", line, show(z));
    zend_reference* ref = Z_REF_P(z);
    // Fresh means one owner, no collector flags, no typed property as a source, and a block of
    // exactly the size of a zend_reference.
    EXPECT(GC_REFCOUNT(ref) == 1 && GC_TYPE_INFO(ref) == GC_REFERENCE && ref->sources.ptr == nullptr &&
               heap::requestedSize(ref) == sizeof(zend_reference),
           "{}: not a fresh reference (count {}, type info {:#x})", line, GC_REFCOUNT(ref), GC_TYPE_INFO(ref));
    Object o;
    o.kind = Kind::Reference;
    o.ptr = ref;
    o.inner = held.type() == IS_UNDEF ? Model::scalar(IS_NULL) : held;  // as `$r = &$undefined`: null
    if (copiedIntoReference(held)) {
        // A counted persistent string goes into the reference as a request copy.
        zval const* in = &ref->val;
        bool copied = Z_TYPE_INFO_P(in) == IS_STRING_EX && Z_STR_P(in) != ptrOf(held.obj) &&
                      !(GC_FLAGS(Z_STR_P(in)) & IS_STR_PERSISTENT);
        EXPECT(copied, "{}: a persistent string went into the reference as it is ({})", line, show(in));
        // The copy enters the model as a new string only if the check held. Otherwise the pointer
        // could be the held string, which would then be in the model twice, or no string at all.
        if (copied) {
            std::string bytes = m_.obj(held.obj).bytes;
            EXPECT(std::string(Z_STRVAL_P(in), Z_STRLEN_P(in)) == bytes, "{}: the request copy has other bytes", line);
            o.inner = m_.stringValue(m_.newString(Z_STR_P(in), std::move(bytes), false));
        }
    } else if (held.type() != IS_UNDEF) {
        o.inner = requestCopyOf(held, ref->val);  // start-up data goes in as a request copy too
    }
    Value v;
    v.typeInfo = IS_REFERENCE_EX;
    v.obj = m_.add(std::move(o));
    return v;
}

// makeRef() and newRef() put a counted persistent string into the new
// reference as a request copy (the engine's destructor of the reference would
// free the string itself with efree()): whether the value is one.
bool Fuzzer::copiedIntoReference(Value const& v) const {
    // The type test comes first because obj is looked up as a string. An uncounted persistent
    // string gives false and goes through requestCopyOf() in madeRef() instead.
    return v.type() == IS_STRING && m_.isPersistentString(v.obj) && m_.obj(v.obj).counted;
}

void Fuzzer::opValRef() {
    int i = r_.pick(kValues);
    int form = r_.pick(3);
    if (form == 2) {
        // $a['self'] = &$a: a new table made a reference, then, at count 1
        // inside it, given the reference (count 2) through an InPlace writer.
        unsigned hint = r_.byte() % 9;
        pool_.v[i].rebuild([&] { return ZVal(ZendArray(hint)); });
        pool_.extraKnown[i] = false;
        // Has to run before makeRef(): afterwards the slot's zval holds a reference, and Z_ARR_P
        // would read that pointer as a table.
        Id t = freshTable(Z_ARR_P(V(i).get()), hint, "ZVal(ZendArray(n))");
        V(i).makeRef();
        std::string name = fmt::format("v{} = ZVal(ZendArray({})), v{}.makeRef()", i, hint, i);
        log(name);
        m_.valSlot[i] = madeRef(m_.arrayValue(t), V(i).get(), name);
        // Copying the slot raises the reference's count from 1 to 2. The table inside is still at
        // 1.
        Arg self{ZVal(V(i)), m_.valSlot[i], fmt::format("ZVal(v{})", i)};
        KeyArg key;
        makeKey(key, true, t);
        ZendArray::InPlace w = ZendArray::separateIn(V(i));
        // Separation looks at the table's count, which is 1, not at the reference's 2. The writer
        // must therefore get the same table; a duplicate would break the cycle being built.
        EXPECT(w.get() == ptrOf(t), "ZendArray::separateIn(v{}) borrows another table", i);
        editTable(w, t, fmt::format("ZendArray::separateIn(v{})", i), key.form != 6 && r_.flag(), key, self);
        return;
    }
    if (form == 0) {
        Value held = m_.valSlot[i];
        V(i).makeRef();
        std::string line = fmt::format("v{}.makeRef()", i);
        // Logged before madeRef() makes its checks, so the step is already on record if one of
        // them fails.
        log(line);
        m_.valSlot[i] = madeRef(held, V(i).get(), line);
        return;
    }
    Arg arg = makeArg();
    pool_.v[i].rebuild([&] { return ZVal::newRef(std::move(arg.v)); });
    pool_.extraKnown[i] = false;
    std::string line = fmt::format("v{} = ZVal::newRef({})", i, arg.desc);
    log(line);
    m_.valSlot[i] = madeRef(arg.model, V(i).get(), line);
}

}  // namespace fuzz
