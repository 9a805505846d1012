// SemanticsOps.cpp - the operations for PHP's own semantics: PHP keys, copy-on-write, dereference and assignment, the indirect walk, strings from text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Fuzzer.h"
#include "HeapObserver.h"

namespace fuzz {
namespace {

// Texts on both sides of PHP's array-key rule, besides the fuzzer's short keys
// (which meet "5" and "55" too).
// clang-format off: the texts side by side
std::string const kPhpKeyTexts[] = {
    "7", "-3", "0", "5", "007", "-0", " 1", "1 ", "+1", "00", "", "9223372036854775807", "9223372036854775808",
    "-9223372036854775808", "-9223372036854775809", "18446744073709551615", std::string("5\0", 2), "a"};
// clang-format on

// Whether the engine interns strings made during a request for real (into the
// request's interned table, in request memory it frees when the request ends):
// so it does where the opcode cache is not built in (before 8.5); with it, a
// request's interning gives a fresh counted string. Asked of the engine once.
bool engineInternsDuringRequests() {
    static bool const interns = [] {
        heap::Unobserved quiet;
        ZendString probe = ZendString::interned("zhandles-fuzz interning probe");
        return ZSTR_IS_INTERNED(probe.get());
    }();
    return interns;
}

}  // namespace

// PHP keys ----------------------------------------------------------------------

void Fuzzer::opPhpKey() {
    int i = r_.pick(kArrays);
    int what = r_.pick(5);  // add, insert, at, contains, remove
    int form = r_.pick(4);  // string_view, char const*, ZendString temporary, ZendString slot
    std::string text = r_.flag() ? kPhpKeyTexts[r_.pick(sizeof kPhpKeyTexts / sizeof kPhpKeyTexts[0])] : r_.key();
    bool null = (r_.byte() & 15) == 0;
    int slot = r_.pick(kStrings);
    ZendString temp;
    Id tempId = kNone;
    if (form == 2 && !null) {
        temp = ZendString(std::string_view(text));
        tempId = freshString(temp.get(), text, false, "ZendString PHP key");
    }
    Arg arg;
    if (what < 2) {
        arg = makeArg();
    }
    // The key as it stands at the call (the argument may have moved a slot's handle away).
    Id keyObj = form == 3 ? m_.strSlot[slot] : form == 2 ? tempId : kNone;
    bool valid = form == 3 ? keyObj != kNone : !null;
    std::string bytes = form == 3 && keyObj != kNone ? O(keyObj).bytes : form == 1 ? std::string(text.c_str()) : text;
    std::string desc;
    if (form == 3) {
        desc = fmt::format("PhpKey(s{})", slot);
    } else if (null) {
        desc = form == 0   ? "PhpKey(std::string_view())"
               : form == 1 ? "PhpKey((char const*)nullptr)"
                           : "PhpKey(ZendString())";
    } else {
        desc = fmt::format("PhpKey({}{})", form == 0 ? "" : form == 1 ? "(char const*)" : "ZendString ", quote(bytes));
    }
    auto makeKey = [&]() -> ZendArray::PhpKey {
        switch (form) {
        case 0: return ZendArray::PhpKey(null ? std::string_view() : std::string_view(text));
        case 1: return ZendArray::PhpKey(null ? static_cast<char const*>(nullptr) : text.c_str());
        case 2: return ZendArray::PhpKey(temp);
        default: return ZendArray::PhpKey(S(slot));
        }
    };
    ZendArray::PhpKey key = makeKey();
    KeyQuery query = phpKeyQuery(bytes);
    EXPECT(key.isValid() == valid, "{}: isValid() is {}", desc, key.isValid());
    EXPECT(!valid || key.isIndex() == !query.isString, "{}: isIndex() is {}", desc, key.isIndex());
    EXPECT(!valid || !key.isIndex() || key.index() == query.index, "{}: index() is {}", desc, key.index());

    Id t = m_.arrSlot[i];
    ZendArray& a = A(i);
    bool stringKeyObject = valid && query.isString && keyObj != kNone;
    bool persistentTable = t != kNone && O(t).persistent;
    int found = t == kNone || !valid ? -1 : m_.findElement(t, query);
    std::string line;
    if (what < 2) {
        bool insert = what == 1;
        // The refusals of the other edits (ArrayOps.cpp): a table not held
        // once, request memory in a persistent table, persistent strings and
        // tables in a request table, holes and indirect slots.
        // Start-up data goes into a request table as its request copy.
        int extra = arg.model.counted() && arg.model.obj == t ? 1 : 0;
        bool const copied = !persistentTable && (arg.model.type() == IS_STRING || arg.model.type() == IS_ARRAY) &&
                            m_.isStartUpData(arg.model.obj);
        bool refused =
            !m_.writable(t, extra) || !valid || arg.model.type() == IS_UNDEF || arg.model.type() == IS_INDIRECT ||
            (arg.model.type() == IS_STRING && m_.isPersistentString(arg.model.obj) && !persistentTable && !copied) ||
            (arg.model.type() == IS_ARRAY && m_.isPersistentTable(arg.model.obj) && !persistentTable && !copied) ||
            (stringKeyObject && m_.isPersistentString(keyObj) && !persistentTable) ||
            (persistentTable && m_.diesWithRequest(arg.model.obj)) ||
            (persistentTable && stringKeyObject && m_.diesWithRequest(keyObj));
        bool expected = !refused && (insert || found < 0);
        ZVal v = std::move(arg.v);
        bool ok = insert ? a.insert(key, std::move(v)) : a.add(key, std::move(v));
        line = fmt::format("a{}.{}({}, {}) -> {}", i, insert ? "insert" : "add", desc, arg.desc, ok);
        log(line);
        EXPECT(v.isUndef(), "the value argument was not consumed");
        EXPECT(ok == expected, "{}: expected {}", line, expected);
        Value stored = arg.model;
        if (ok && copied) {
            zval const* slot = storedSlot(static_cast<zend_array*>(O(t).ptr), query, false);
            EXPECT(slot != nullptr, "{}: the element is not found", line);
            stored = requestCopyOf(arg.model, *slot);
        }
        if (ok && found >= 0) {
            O(t).elems[static_cast<size_t>(found)].value = stored;
        } else if (ok) {
            Element e;
            e.value = stored;
            e.key.isString = query.isString;
            e.key.index = query.index;
            if (stringKeyObject) {
                e.key.str = keyObj;  // the table keeps the string itself
            } else if (query.isString) {
                auto* table = static_cast<HashTable*>(O(t).ptr);
                zval* slotZv = zend_hash_str_find(table, query.bytes.data(), query.bytes.size());
                EXPECT(slotZv != nullptr, "{}: the element is not found", line);
                zend_string* ks = reinterpret_cast<Bucket*>(slotZv)->key;
                e.key.str = m_.newString(ks, query.bytes, persistentTable);
                if (persistentTable) {
                    heap::forbidEfree(ks);
                }
            }
            O(t).elems.push_back(e);
        }
    } else if (what == 2) {
        Value expected = found >= 0 ? m_.held(O(t).elems[static_cast<size_t>(found)].value)
                                    : Value();  // start-up data is read uncounted
        ZVal got = a.at(key);
        line = fmt::format("a{}.at({})", i, desc);
        log(line);
        EXPECT(sameValue(got.get(), expected), "{} gave {}, expected {}", line, show(got.get()),
               describe(m_, expected));
    } else if (what == 3) {
        bool got = a.contains(key);
        line = fmt::format("a{}.contains({}) -> {}", i, desc, got);
        log(line);
        EXPECT(got == (found >= 0), "{}", line);
    } else {
        bool writable = m_.writable(t);
        bool got = a.remove(key);
        line = fmt::format("a{}.remove({}) -> {}", i, desc, got);
        log(line);
        EXPECT(got == (writable && found >= 0), "{}", line);
        if (got) {
            auto& elems = O(t).elems;
            elems.erase(elems.begin() + found);
        }
    }
}

// Copy-on-write -----------------------------------------------------------------

// The model of zend_array_dup(source) once the engine made `copy`: a request
// table with the same keys (shared) and values (shared), where an indirect
// slot of a hash table gives the value it leads to (and one that leads to
// nothing is left out) and a reference only the source holds gives its value.
// `packed` and `count` are the source's layout and the model's counts from
// before the call: the call may have dropped the source's last holder. `refs`
// is the number of holders the copy has by now.
Id Fuzzer::modelDup(Id source, bool packed, std::vector<int> const& count, zend_array* copy, unsigned refs) {
    bool immutable = !O(source).counted;
    std::vector<Element> elems;
    for (Element e : O(source).elems) {
        if (!immutable) {
            if (!packed && e.value.type() == IS_INDIRECT) {
                zval const* target = static_cast<zval const*>(e.value.raw);
                if (Z_TYPE_P(target) == IS_UNDEF) {
                    continue;
                }
                EXPECT(target == &fx_.indirectTarget && Z_TYPE_P(target) == IS_LONG, "an unknown indirect target");
                e.value = Model::scalar(IS_LONG, Z_LVAL_P(target));
            } else if (e.value.type() == IS_REFERENCE && count[static_cast<size_t>(e.value.obj)] == 1) {
                Value inner = O(e.value.obj).inner;
                if (!(inner.type() == IS_ARRAY && inner.obj == source)) {
                    e.value = inner;
                }
            }
        }
        elems.push_back(e);
    }
    // A drop on the way (a handle's, not the last) may have offered the copy
    // to the cycle collector: its GC_INFO bits are the collector's.
    EXPECT(copy != nullptr && heap::isLive(copy) && GC_REFCOUNT(copy) == refs &&
               (GC_TYPE_INFO(copy) & ~GC_INFO_MASK) == GC_ARRAY,
           "the duplicate of table#{} is no fresh request table (count {}, {} holders)", source,
           copy ? GC_REFCOUNT(copy) : 0, refs);
    Id id = m_.newTable(copy, false);
    O(id).elems = std::move(elems);
    return id;
}

Id Fuzzer::modelRequestCopy(Id source, zend_array* copy) {
    EXPECT(copy != nullptr && heap::isLive(copy) && GC_REFCOUNT(copy) == 1 &&
               (GC_TYPE_INFO(copy) & ~GC_INFO_MASK) == GC_ARRAY,
           "the request copy of table#{} is no fresh request table", source);
    std::vector<Element> elems = O(source).elems;
    Id id = m_.newTable(copy, false);
    uint32_t slot = 0;
    for (Element& e : elems) {
        // The copy's element at the same place, in the same order.
        zval* z = nullptr;
        zend_string* key = nullptr;
        for (; slot < copy->nNumUsed; ++slot) {
            z = HT_IS_PACKED(copy) ? &copy->arPacked[slot] : &copy->arData[slot].val;
            if (Z_TYPE_P(z) != IS_UNDEF) {
                key = HT_IS_PACKED(copy) ? nullptr : copy->arData[slot].key;
                break;
            }
        }
        EXPECT(slot < copy->nNumUsed, "the request copy of table#{} has fewer elements", source);
        ++slot;
        if (e.key.isString && m_.isPersistentString(e.key.str)) {
            EXPECT(
                key != nullptr && key != ptrOf(e.key.str) && !(GC_FLAGS(key) & (IS_STR_PERSISTENT | IS_STR_INTERNED)),
                "the request copy of table#{}: key {} is no request copy", source, quote(O(e.key.str).bytes));
            e.key.str = m_.newString(key, O(e.key.str).bytes, false);
        }
        e.value = requestCopyOf(e.value, *z);
    }
    O(id).elems = std::move(elems);
    return id;
}

Value Fuzzer::requestCopyOf(Value const& v, zval const& out) {
    if (v.type() == IS_STRING && O(v.obj).startup) {
        EXPECT(Z_TYPE_INFO(out) == IS_STRING_EX && Z_STR(out) != ptrOf(v.obj) &&
                   !(GC_FLAGS(Z_STR(out)) & (IS_STR_PERSISTENT | IS_STR_INTERNED)),
               "start-up string#{} was not given as a request copy", v.obj);
        return m_.stringValue(m_.newString(Z_STR(out), O(v.obj).bytes, false));
    }
    if (v.type() == IS_ARRAY && O(v.obj).startup) {
        EXPECT(Z_TYPE_INFO(out) == IS_ARRAY_EX && Z_ARR(out) != ptrOf(v.obj),
               "start-up table#{} was not given as a request copy", v.obj);
        return m_.arrayValue(modelRequestCopy(v.obj, Z_ARR(out)));
    }
    return v;
}

void Fuzzer::opCopyOnWrite() {
    int i = r_.pick(kArrays);
    int j = r_.pick(kArrays);
    int what = r_.pick(5);
    Id t = m_.arrSlot[i];
    // A copy of start-up data is a request copy (its persistent strings and
    // tables copied too); of any other table, zend_array_dup's.
    auto copyOf = [&](Id source, bool packed, std::vector<int> const& count, zend_array* copy) {
        return O(source).startup ? modelRequestCopy(source, copy) : modelDup(source, packed, count, copy, 1);
    };
    switch (what) {
    case 0: {
        std::vector<int> count = m_.holders();
        bool packed = t != kNone && HT_IS_PACKED(static_cast<HashTable*>(O(t).ptr));
        bool own = t == kNone || (O(t).counted && count[static_cast<size_t>(t)] == 1);
        zend_array* before = A(i).get();
        A(i).separate();
        log(fmt::format("a{}.separate()", i));
        if (own) {
            EXPECT(A(i).get() == before, "a{}.separate() replaced a table it alone held", i);
            return;
        }
        EXPECT(A(i).get() != before && A(i).refCount() == 1, "a{}.separate() left a shared table", i);
        m_.arrSlot[i] = copyOf(t, packed, count, A(i).get());
        break;
    }
    case 1: {
        if (t == kNone) {
            rebuildA(j, [&] { return A(i).dup(); });
            EXPECT(A(j).isNull(), "a{}.dup() of a null handle", i);
            m_.arrSlot[j] = kNone;
            log(fmt::format("a{} = a{}.dup() (null)", j, i));
            break;
        }
        zend_array* source = A(i).get();
        std::vector<int> count = m_.holders();
        bool packed = HT_IS_PACKED(source);
        rebuildA(j, [&] { return A(i).dup(); });  // a{j} may have been the source's last holder
        EXPECT(A(j).get() != source, "a{}.dup() gave the same table", i);
        m_.arrSlot[j] = copyOf(t, packed, count, A(j).get());
        log(fmt::format("a{} = a{}.dup()", j, i));
        break;
    }
    case 2: {
        ArrRef owned = ownedTable();
        rebuildA(j, [&] { return ZendArray::take(owned.p); });
        EXPECT(A(j).get() == owned.p, "ZendArray::take({}) holds another table", owned.desc);
        m_.arrSlot[j] = owned.id;
        log(fmt::format("a{} = ZendArray::take({})", j, owned.desc));
        break;
    }
    default: {
        // separateIn on a value slot or a raw value, the result kept or dropped.
        bool raw = r_.flag();
        int k = r_.pick(raw ? kRaw : kValues);
        zval& slot = raw ? pool_.rawVal[k] : *V(k).get();
        Value& model = raw ? m_.rawVal[k] : m_.valSlot[k];
        std::string name = fmt::format("{}{}", raw ? "rv" : "v", k);
        Value seen = model.type() == IS_REFERENCE ? O(model.obj).inner : model;
        Id held = seen.type() == IS_ARRAY ? seen.obj : kNone;
        std::vector<int> count = m_.holders();
        bool own = held == kNone || heldOnce(held, count);
        bool keep = what == 3;
        zend_array* before = held == kNone ? nullptr : static_cast<zend_array*>(O(held).ptr);
        bool packed = before != nullptr && HT_IS_PACKED(before);
        Id result = held;
        // The engine's SEPARATE_ARRAY drops the shared table's reference with
        // GC_TRY_DELREF: a separation offers nothing to the cycle collector.
        rawDropped_.push_back(held);
        auto run = [&] { return ZendArray::separateIn(slot).share(); };
        if (keep) {
            rebuildA(j, run);
        } else {
            ZendArray::InPlace dropped = ZendArray::separateIn(slot);
            EXPECT(dropped.get() == (held == kNone ? nullptr : Z_ARR_P(Z_ISREF(slot) ? Z_REFVAL(slot) : &slot)),
                   "ZendArray::separateIn({}) shares another table", name);
        }
        log(fmt::format("{}ZendArray::separateIn({})", keep ? fmt::format("a{} = ", j) : "", name));
        zval const* variable = Z_ISREF(slot) ? Z_REFVAL(slot) : &slot;
        if (held != kNone && !own) {
            EXPECT(Z_TYPE_P(variable) == IS_ARRAY && Z_ARR_P(variable) != before, "{}: not separated", name);
            result = modelDup(held, packed, count, Z_ARR_P(variable), keep ? 2 : 1);
            Value v = m_.arrayValue(result);
            if (model.type() == IS_REFERENCE) {
                O(model.obj).inner = v;
            } else {
                model = v;
            }
        } else if (held != kNone) {
            EXPECT(Z_ARR_P(variable) == before, "{}: separated a table the variable alone held", name);
        }
        if (keep) {
            EXPECT(A(j).get() == (result == kNone ? nullptr : O(result).ptr), "a{}: the separated table", j);
            m_.arrSlot[j] = result;
        }
        break;
    }
    }
}

// Dereference and assignment ------------------------------------------------------

void Fuzzer::opDerefAssign() {
    bool raw = r_.flag();
    int k = r_.pick(raw ? kRaw : kValues);
    std::string name = fmt::format("{}{}", raw ? "rv" : "v", k);
    if (r_.flag()) {
        Value model = raw ? m_.rawVal[k] : m_.valSlot[k];
        Value expected = m_.held(model.type() == IS_REFERENCE ? O(model.obj).inner : model);
        ZVal source = raw ? ZVal(pool_.rawVal[k]) : ZVal(V(k));
        ZVal got = source.deref();
        log(fmt::format("{}.deref()", name));
        EXPECT(sameValue(got.get(), expected), "{}.deref() gave {}, expected {}", name, show(got.get()),
               describe(m_, expected));
        EXPECT(got.isReference() == false && source.isReference() == (model.type() == IS_REFERENCE) &&
                   source.isObject() == (model.type() == IS_OBJECT) &&
                   source.isResource() == (model.type() == IS_RESOURCE) &&
                   source.isIndirect() == (model.type() == IS_INDIRECT),
               "{}: the type tests", name);
        if (expected.counted() && O(expected.obj).counted) {
            std::vector<int> count = m_.holders();
            unsigned extra = model.type() == IS_REFERENCE ? 1 : 2;  // `got` (and `source` when it is the value)
            EXPECT(GC_REFCOUNT(static_cast<zend_refcounted*>(O(expected.obj).ptr)) ==
                       static_cast<unsigned>(count[static_cast<size_t>(expected.obj)]) + extra,
                   "{}.deref() does not share the value", name);
        }
        return;
    }
    Arg arg = makeArg();
    zval& target = raw ? pool_.rawVal[k] : *V(k).get();
    Value& model = raw ? m_.rawVal[k] : m_.valSlot[k];  // read after the argument was made
    Value stored = arg.model.type() == IS_REFERENCE ? O(arg.model.obj).inner : arg.model;
    bool refused = stored.type() == IS_UNDEF || (stored.type() == IS_STRING && m_.isPersistentString(stored.obj));
    bool strictForm = r_.flag();
    bool ok =
        strictForm ? ZVal::tryAssign(target, std::move(arg.v), r_.flag()) : ZVal::tryAssign(target, std::move(arg.v));
    std::string line = fmt::format("ZVal::tryAssign({}, {}) -> {}", name, arg.desc, ok);
    log(line);
    EXPECT(arg.v.isUndef(), "{}: the value argument was not consumed", line);
    EXPECT(ok == !refused, "{}", line);
    if (!ok) {
        return;
    }
    // Start-up data is handed over as a request copy.
    stored = requestCopyOf(stored, Z_ISREF(target) ? *Z_REFVAL(target) : target);
    if (model.type() == IS_REFERENCE) {
        EXPECT(Z_ISREF(target), "{}: the reference was replaced", line);
        O(model.obj).inner = stored;
    } else {
        model = stored;
    }
}

// The indirect walk -------------------------------------------------------------

void Fuzzer::opIndirectWalk() {
    int i = r_.pick(kArrays);
    Id t = m_.arrSlot[i];
    ZendArray const& a = A(i);
    std::vector<Element> none;
    std::vector<Element> const& elems = t == kNone ? none : O(t).elems;
    size_t k = 0;
    std::vector<zval*> walked;
    for (ZendArray::Entry e : a.indirect()) {
        walked.push_back(e.val);
        while (k < elems.size() && elems[k].value.type() == IS_INDIRECT &&
               Z_TYPE_P(static_cast<zval const*>(elems[k].value.raw)) == IS_UNDEF) {
            ++k;
        }
        EXPECT(k < elems.size(), "a{}: the indirect walk goes past the last element", i);
        Element const& m = elems[k];
        EXPECT(
            e.hasStringKey() == m.key.isString && (m.key.isString ? e.key == ptrOf(m.key.str) : e.index == m.key.index),
            "a{}: indirect walk element {}: key", i, k);
        if (m.value.type() == IS_INDIRECT) {
            EXPECT(e.val == m.value.raw, "a{}: indirect walk element {}: not the slot it leads to", i, k);
        } else {
            EXPECT(sameValue(e.val, m.value), "a{}: indirect walk element {}: value", i, k);
        }
        ++k;
    }
    while (k < elems.size() && elems[k].value.type() == IS_INDIRECT &&
           Z_TYPE_P(static_cast<zval const*>(elems[k].value.raw)) == IS_UNDEF) {
        ++k;
    }
    EXPECT(k == elems.size(), "a{}: the indirect walk saw {} of {} elements", i, k, elems.size());
    // Walked back from its end, the indirect walk shows the same slots in reverse.
    ZendArray::IndirectRange range = a.indirect();
    size_t back = walked.size();
    for (ZendArray::IndirectIterator it = range.end(); it != range.begin();) {
        --it;
        EXPECT(back > 0 && (*it).val == walked[back - 1], "a{}: the indirect walk back, element {}", i, back);
        --back;
    }
    EXPECT(back == 0, "a{}: the indirect walk back missed {} elements", i, back);
    log(fmt::format("a{}: indirect walk", i));
}

// Strings and values from text --------------------------------------------------

void Fuzzer::opFromText() {
    std::string text = r_.text(8);
    switch (r_.pick(5)) {
    case 0:
    case 1:
    case 2: {
        int form = r_.pick(3);
        int k = r_.pick(kValues);
        bool null = form == 1 && (r_.byte() & 7) == 0;
        std::string bytes = form == 1 ? std::string(text.c_str()) : text;
        ZVal made = form == 0   ? ZVal(std::string_view(text))
                    : form == 1 ? ZVal(null ? static_cast<char const*>(nullptr) : text.c_str())
                                : ZVal(text);
        std::string desc = form == 0   ? fmt::format("ZVal(std::string_view({}))", quote(text))
                           : form == 1 ? (null ? std::string("ZVal((char const*)nullptr)")
                                               : fmt::format("ZVal((char const*){})", quote(bytes)))
                                       : fmt::format("ZVal(std::string({}))", quote(text));
        if (null) {
            EXPECT(made.isNull(), "{} is not null", desc);
            V(k) = std::move(made);
            m_.valSlot[k] = Model::scalar(IS_NULL);
        } else {
            EXPECT(made.isString(), "{} is no string", desc);
            Id id = freshString(Z_STR_P(made.get()), bytes, false, "ZVal from text");
            V(k) = std::move(made);
            m_.valSlot[k] = m_.stringValue(id);
        }
        log(fmt::format("v{} = {}", k, desc));
        break;
    }
    case 3: {
        int k = r_.pick(kStrings);
        rebuildS(k, [&] { return ZendString::persistent(text); });
        m_.strSlot[k] = freshString(S(k).get(), text, true, "ZendString::persistent");
        log(fmt::format("s{} = ZendString::persistent({})", k, quote(text)));
        break;
    }
    default: {
        int k = r_.pick(kStrings);
        rebuildS(k, [&] {
            if (!engineInternsDuringRequests()) {
                return ZendString::interned(text);
            }
            // The string and the interned table's growth are the engine's
            // until the request ends, not the input's to give back.
            heap::Unobserved quiet;
            return ZendString::interned(text);
        });
        zend_string* s = S(k).get();
        if (ZSTR_IS_INTERNED(s)) {
            Id id = m_.find(s);
            if (id == kNone) {
                Object o;
                o.kind = Kind::String;
                o.ptr = s;
                o.counted = false;
                o.persistent = (GC_FLAGS(s) & IS_STR_PERSISTENT) != 0;
                o.storedCount = GC_REFCOUNT(s);
                o.requestInterned = !(GC_FLAGS(s) & IS_STR_PERMANENT);
                o.bytes = text;
                id = m_.add(std::move(o));
            }
            EXPECT(O(id).bytes == text, "ZendString::interned({}) gave {}", quote(text), quote(O(id).bytes));
            m_.strSlot[k] = id;
        } else {
            // During a request, with the opcode cache's interning: a plain request string.
            m_.strSlot[k] = freshString(s, text, false, "ZendString::interned");
        }
        log(fmt::format("s{} = ZendString::interned({})", k, quote(text)));
        break;
    }
    }
}

}  // namespace fuzz
