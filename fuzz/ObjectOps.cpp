// ObjectOps.cpp - objects, calls and iterables: each member beside the engine's own function for the same job.
//
// Every operation here works on objects of the fuzzer's fixture classes made
// for it and gone by its end: the library's member runs on one object, the
// engine's function on a twin made alike, and both must give the same value
// or the same exception, leave the twins alike ((array) casts identical),
// change the counts of the values they were given by the same amount, and
// leave no exception pending. What the pool lent them (a value of the
// input's) is back at the model's count after the operation, which the
// checks after every operation see, and nothing they made outlives the
// input (the leak check at its end).
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Fuzzer.h"
#include "NativeFrame.h"
#include <php.h>
#include <zend_exceptions.h>
#include <main/php_globals.h>

namespace fuzz {
namespace {

// The fixture classes, in the order the operations pick them.
char const* const kClasses[] = {"ZhFuzzPlain", "ZhFuzzTyped",     "ZhFuzzReadonly", "ZhFuzzHidden",
                                "ZhFuzzMagic", "ZhFuzzAggregate", "ArrayObject",    "ArrayIterator",
#if PHP_VERSION_ID >= 80400
                                "ZhFuzzHooked"
#endif
};
constexpr int kClassCount = sizeof kClasses / sizeof kClasses[0];
// The classes whose constructor takes the operation's value: ZhFuzzReadonly,
// ZhFuzzAggregate, and the SPL ones (with their flags too).
constexpr bool takesValue(int cls) { return cls == 2 || cls == 5 || cls == 6 || cls == 7; }
constexpr bool isSpl(int cls) { return cls == 6 || cls == 7; }
// Property names the operations use: declared ones of some fixture class, dynamic ones, numeric ones.
char const* const kNames[] = {"a",    "b",    "n",     "s",   "list", "f", "unset", "r",      "secret",  "kept",
                              "open", "boom", "items", "dyn", "5",    "",  "name",  "length", "version", "plain"};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];
char const* const kMethods[] = {"get", "put", "fail", "hidden", "vars", "count", "nosuch"};

// The entry under `name` lower-cased, as class and method tables keep them.
template <class T>
T* findLower(HashTable* table, char const* name) {
    std::string lower(name);
    for (char& c : lower) {
        c = zend_tolower_ascii(c);
    }
    return static_cast<T*>(zend_hash_str_find_ptr(table, lower.data(), lower.size()));
}

zend_class_entry* classOf(char const* name) { return findLower<zend_class_entry>(EG(class_table), name); }

// What one call or access gave: a value or an exception (class and message).
struct Outcome {
    ZVal value;
    std::string raised;  // "Class: message", empty when nothing was thrown
};

std::string raisedText(zend_object* e) {
    zhandles::PhpException ex{ZendObject(e)};
    return fmt::format("{}: {}", std::string(ex.object().className().view()), ex.what());
}

// The engine's pending exception, taken out of it as text.
std::string takeEngineException() {
    if (EG(exception) == nullptr) {
        return "";
    }
    std::string text = raisedText(EG(exception));
    zend_clear_exception();
    return text;
}

// The library's call: its value or its PhpException; the engine must have none pending after it.
template <class Call>
Outcome viaLibrary(Call&& call, char const* what) {
    Outcome o;
    try {
        o.value = call();
    } catch (zhandles::PhpException const& e) {
        o.raised = fmt::format("{}: {}", std::string(e.object().className().view()), e.what());
    }
    EXPECT(EG(exception) == nullptr, "{}: the library left an exception pending", what);
    return o;
}

// Values alike as === finds them, NaN equal to itself, nesting compared to a depth (cycles).
bool same(zval const* a, zval const* b, int depth = 0) {
    ZVAL_DEREF(a);
    ZVAL_DEREF(b);
    if (Z_TYPE_P(a) != Z_TYPE_P(b)) {
        return false;
    }
    switch (Z_TYPE_P(a)) {
    case IS_LONG: return Z_LVAL_P(a) == Z_LVAL_P(b);
    case IS_DOUBLE: return std::memcmp(&Z_DVAL_P(a), &Z_DVAL_P(b), sizeof(double)) == 0;
    case IS_STRING: return zend_string_equals(Z_STR_P(a), Z_STR_P(b));
    case IS_ARRAY: {
        HashTable* x = Z_ARRVAL_P(a);
        HashTable* y = Z_ARRVAL_P(b);
        if (x == y) {
            return true;
        }
        if (zend_hash_num_elements(x) != zend_hash_num_elements(y) || depth > 4) {
            return false;
        }
        std::vector<std::pair<zval*, std::pair<zend_string*, zend_ulong>>> left;
        zend_string* key;
        zend_ulong index;
        zval* v;
        ZEND_HASH_FOREACH_KEY_VAL_IND(x, index, key, v) { left.push_back({v, {key, index}}); }
        ZEND_HASH_FOREACH_END();
        size_t k = 0;
        bool alike = true;
        ZEND_HASH_FOREACH_KEY_VAL_IND(y, index, key, v) {
            if (!alike || k >= left.size()) {
                alike = false;
                break;
            }
            auto const& [lv, lk] = left[k++];
            bool keys = lk.first == nullptr ? key == nullptr && lk.second == index
                                            : key != nullptr && zend_string_equals(lk.first, key);
            alike = keys && same(lv, v, depth + 1);
        }
        ZEND_HASH_FOREACH_END();
        return alike && k == left.size();
    }
    case IS_OBJECT: return Z_OBJ_P(a) == Z_OBJ_P(b);
    case IS_RESOURCE: return Z_RES_P(a) == Z_RES_P(b);
    default: return true;
    }
}

// The engine's call of `callable` (zend_call_function, as call_user_func_array makes it).
Outcome engineCall(zval const* callable, uint32_t count, zval* args) {
    Outcome o;
    zval result;
    ZVAL_UNDEF(&result);
    zend_fcall_info fci;
    zend_fcall_info_cache fcc;
    char* error = nullptr;
    if (zend_fcall_info_init(const_cast<zval*>(callable), 0, &fci, &fcc, nullptr, &error) != SUCCESS) {
        fail(fmt::format("the fixture callable is not callable: {}", error ? error : ""));
    }
    if (error != nullptr) {
        efree(error);
    }
    fci.retval = &result;
    fci.params = args;
    fci.param_count = count;
    zend_call_function(&fci, &fcc);
    o.raised = takeEngineException();
    if (o.raised.empty()) {
        if (Z_ISREF(result)) {
            zend_unwrap_reference(&result);
        }
        o.value = ZVal::take(result);
    } else {
        zval_ptr_dtor(&result);
    }
    return o;
}

// A function of the fixtures by name, as a value to call.
ZVal function(char const* name) { return ZVal(name); }

// While an operation runs, the engine's warnings and deprecations (an
// undefined property, a coercion) are not reported; the last error that
// error_get_last() would give, which the engine keeps in request memory, is
// cleared after it (error_clear_last()).
class QuietErrors {
public:
    QuietErrors() : saved_(EG(error_reporting)) {
        EG(error_reporting) = E_ALL & ~(E_WARNING | E_NOTICE | E_DEPRECATED);
    }
    ~QuietErrors() {
        EG(error_reporting) = saved_;
        if (PG(last_error_message) != nullptr) {
            ZVal clear("error_clear_last");
            (void)engineCall(clear.get(), 0, nullptr);
        }
    }
    QuietErrors(QuietErrors const&) = delete;
    QuietErrors& operator=(QuietErrors const&) = delete;

private:
    int saved_;
};

}  // namespace

// Whether `v` may reach PHP code: no engine-internal kind (IS_UNDEF, IS_INDIRECT,
// IS_PTR, a constant expression), no start-up data or persistent memory
// (PHP code would count or copy it as request data), tables checked to a depth.
bool Fuzzer::phpSafe(Value const& v, int depth) const {
    switch (v.type()) {
    case IS_NULL:
    case IS_FALSE:
    case IS_TRUE:
    case IS_LONG:
    case IS_DOUBLE: return true;
    case IS_STRING: return v.obj != kNone && (m_.obj(v.obj).immutable() || !m_.obj(v.obj).persistent);
    case IS_ARRAY: {
        if (v.obj == kNone || depth > 3) {
            return false;
        }
        Object const& t = m_.obj(v.obj);
        if (!t.immutable() && t.persistent) {
            return false;
        }
        for (Element const& e : t.elems) {
            if (!phpSafe(e.value, depth + 1) || (e.key.isString && !phpSafe(m_.stringValue(e.key.str), depth + 1))) {
                return false;
            }
        }
        return true;
    }
    case IS_OBJECT: return true;
    case IS_REFERENCE: return v.obj != kNone && depth < 3 && phpSafe(m_.obj(v.obj).inner, depth + 1);
    default: return false;
    }
}

// A value for the operation: the input's own (a pool value, which the
// operation's Arg holds), or a plain one that typed properties coerce or refuse.
Arg Fuzzer::objectArg() {
    if (r_.flag()) {
        Arg arg = makeArg();
        if (phpSafe(arg.model)) {
            return arg;
        }
        return {ZVal::makeNull(), Value(), fmt::format("null (for {}, which PHP code must not see)", arg.desc)};
    }
    switch (r_.pick(6)) {
    case 0: return {ZVal("5"), Value(), "'5'"};
    case 1: return {ZVal("text"), Value(), "'text'"};
    case 2: return {ZVal(7), Value(), "7"};
    case 3: return {ZVal(1.5), Value(), "1.5"};
    case 4: return {ZVal(ZendArray(0)), Value(), "[]"};
    default: return {ZVal::makeNull(), Value(), "null"};
    }
}

// Two objects of one fixture class, made alike: by the library's make() and by the engine's `new`.
void Fuzzer::makeTwins(int cls, Arg const& arg, ZendObject& ours, ZendObject& theirs, std::string& line) {
    zend_class_entry* ce = classOf(kClasses[cls]);
    EXPECT(ce != nullptr, "no fixture class {}", kClasses[cls]);
    // ArrayObject and ArrayIterator: their storage and flags (STD_PROP_LIST, ARRAY_AS_PROPS).
    long flags = isSpl(cls) ? r_.pick(4) : 0;
    bool withArgument = takesValue(cls);
    // Their storage an array: an object's would be written through (the fixture object's among them).
    ZVal storage = isSpl(cls) && !arg.v.borrow().deref().isArray() ? ZVal(ZendArray(0)) : ZVal(arg.v);
    if (!withArgument) {
        ours = ZendObject::make(kClasses[cls]);
    } else if (isSpl(cls)) {
        ours = ZendObject::make(kClasses[cls], storage, flags);
    } else {
        ours = ZendObject::make(ce, storage);
    }
    zval made;
    EXPECT(object_init_ex(&made, ce) == SUCCESS, "object_init_ex({})", kClasses[cls]);
    theirs = ZendObject::take(Z_OBJ(made));
    if (zend_function* ctor = theirs.get()->handlers->get_constructor(theirs.get()); ctor != nullptr) {
        zval args[2];
        ZVAL_COPY_VALUE(&args[0], storage.get());
        ZVAL_LONG(&args[1], flags);
        uint32_t count = withArgument ? (isSpl(cls) ? 2 : 1) : 0;
        zend_call_known_instance_method(ctor, theirs.get(), nullptr, count, args);
        EXPECT(EG(exception) == nullptr, "new {}: {}", kClasses[cls], takeEngineException());
    }
    EXPECT(ours.refCount() == 1 && theirs.refCount() == 1, "new {}: counts {} and {}", kClasses[cls], ours.refCount(),
           theirs.refCount());
    line += fmt::format("new {}({}{})", kClasses[cls], withArgument ? arg.desc : "",
                        isSpl(cls) ? fmt::format(", {}", flags) : "");
}

// The count of a value (0 for an uncounted one).
static unsigned countOf(BorrowedValue v) {
    zval const* z = v.get();
    return Z_REFCOUNTED_P(z) ? GC_REFCOUNT(Z_COUNTED_P(z)) : 0;
}

// The twins alike: their (array) casts the same, each held once.
void Fuzzer::checkTwins(ZendObject const& ours, ZendObject const& theirs, std::string const& what) {
    zval a;
    zval b;
    ZVAL_OBJ_COPY(&a, ours.get());
    ZVAL_OBJ_COPY(&b, theirs.get());
    convert_to_array(&a);
    convert_to_array(&b);
    bool alike = same(&a, &b);
    zval_ptr_dtor(&a);
    zval_ptr_dtor(&b);
    EXPECT(EG(exception) == nullptr, "{}: the cast raised {}", what, takeEngineException());
    EXPECT(alike, "{}: the twins differ afterwards", what);
    EXPECT(ours.refCount() == 1 && theirs.refCount() == 1, "{}: the objects' counts are {} and {}, not 1", what,
           ours.refCount(), theirs.refCount());
}

// Property access: read, write, isset and unset, from no scope or the
// class's, against zend_read_property_ex, zend_update_property_ex, the
// has_property handler and zend_unset_property.
void Fuzzer::opObjectProperties() {
    engine::NativeFrame frame;  // PHP code's exceptions need a frame to be thrown from
    QuietErrors quiet;
    Arg arg = objectArg();
    int cls = r_.pick(kClassCount);
    ZendObject ours;
    ZendObject theirs;
    std::string line;
    makeTwins(cls, arg, ours, theirs, line);
    for (int steps = 1 + r_.pick(4); steps > 0; --steps) {
        char const* name = kNames[r_.pick(kNameCount)];
        zend_class_entry* scope = r_.flag() ? ours.classEntry() : nullptr;
        zend_string* key = zend_string_init(name, std::strlen(name), false);
        std::string what;
        Outcome mine;
        Outcome engine;
        unsigned before = countOf(arg.v.borrow().deref());
        unsigned afterOurs = 0;
        switch (r_.pick(4)) {
        case 0: {
            what = fmt::format("readProperty('{}'{})", name, scope ? ", its class" : "");
            mine = viaLibrary([&] { return ours.readProperty(BorrowedString(key), scope); }, what.c_str());
            zval rv;
            zval* read = zend_read_property_ex(scope, theirs.get(), key, false, &rv);
            engine.raised = takeEngineException();
            if (engine.raised.empty()) {
                engine.value = ZVal(*read).deref();
            }
            if (read == &rv) {
                zval_ptr_dtor(&rv);
            }
            break;
        }
        case 1: {
            BorrowedValue value = arg.v.borrow().deref();
            what = fmt::format("writeProperty('{}', {}{})", name, arg.desc, scope ? ", its class" : "");
            // The model, for a declared untyped public property of the plain
            // class: the write takes one reference on a counted value, and
            // gives back the one of the value it replaces.
            bool predicted = cls == 0 && (std::strcmp(name, "a") == 0 || std::strcmp(name, "b") == 0);
            unsigned replaced = 0;
            if (predicted) {
                zval rv;
                zval* old = zend_read_property_ex(nullptr, ours.get(), key, true, &rv);
                replaced = Z_REFCOUNTED_P(value.get()) && Z_TYPE_P(old) == Z_TYPE_P(value.get()) &&
                                   Z_COUNTED_P(old) == Z_COUNTED_P(value.get())
                               ? 1
                               : 0;
            }
            mine = viaLibrary(
                [&] {
                    ours.writeProperty(BorrowedString(key), value, scope);
                    return ZVal();
                },
                what.c_str());
            afterOurs = countOf(value);
            EXPECT(!predicted || !mine.raised.empty() || !Z_REFCOUNTED_P(value.get()) ||
                       afterOurs + replaced == before + 1,
                   "{}: count {} -> {}, the model {}", what, before, afterOurs, before + 1 - replaced);
            zend_update_property_ex(scope, theirs.get(), key, const_cast<zval*>(value.get()));
            engine.raised = takeEngineException();
            // The twin's write takes as many references as ours did.
            EXPECT(countOf(value) - afterOurs == afterOurs - before, "{}: took {} references, the engine's {}", what,
                   afterOurs - before, countOf(value) - afterOurs);
            break;
        }
        case 2: {
            what = fmt::format("hasProperty('{}'{})", name, scope ? ", its class" : "");
            mine =
                viaLibrary([&] { return ZVal::makeBool(ours.hasProperty(BorrowedString(key), scope)); }, what.c_str());
            auto saved = EG(fake_scope);
            EG(fake_scope) = scope;
            int has = theirs.get()->handlers->has_property(theirs.get(), key, ZEND_PROPERTY_ISSET, nullptr);
            EG(fake_scope) = saved;
            engine.raised = takeEngineException();
            engine.value = ZVal::makeBool(has != 0);
            break;
        }
        default: {
            what = fmt::format("unsetProperty('{}'{})", name, scope ? ", its class" : "");
            mine = viaLibrary(
                [&] {
                    ours.unsetProperty(BorrowedString(key), scope);
                    return ZVal();
                },
                what.c_str());
            zend_unset_property(scope, theirs.get(), name, std::strlen(name));
            engine.raised = takeEngineException();
            break;
        }
        }
        zend_string_release(key);
        EXPECT(mine.raised == engine.raised, "{} raised <{}>, the engine <{}>", what, mine.raised, engine.raised);
        EXPECT(same(mine.value.get(), engine.value.get()), "{} gave {}, the engine {}", what, show(mine.value.get()),
               show(engine.value.get()));
        mine = Outcome();
        engine = Outcome();
        checkTwins(ours, theirs, what);
        line += "; " + what + (mine.raised.empty() ? "" : " (raised)");
    }
    log(fmt::format("objects: {} on the library's, the same on the engine's", line));
}

// The property tables for each purpose, objectVars() and toArray(), against
// zend_get_properties_for, get_object_vars() and the (array) cast of PHP code.
void Fuzzer::opObjectTables() {
    engine::NativeFrame frame;  // PHP code's exceptions need a frame to be thrown from
    QuietErrors quiet;
    Arg arg = objectArg();
    int cls = r_.pick(kClassCount);
    ZendObject ours;
    ZendObject theirs;
    std::string line;
    makeTwins(cls, arg, ours, theirs, line);
    if (r_.flag()) {  // a dynamic property (ArrayObject with ARRAY_AS_PROPS takes it into its storage)
        BorrowedValue value = arg.v.borrow().deref();
        for (ZendObject* o : {&ours, &theirs}) {
            if (o->classEntry()->ce_flags & ZEND_ACC_NO_DYNAMIC_PROPERTIES) {
                continue;
            }
            zend_update_property(nullptr, o->get(), "dyn", 3, const_cast<zval*>(value.get()));
            (void)takeEngineException();
        }
        line += "; ->dyn = " + arg.desc;
    }
    std::string what;
    switch (r_.pick(3)) {
    case 0: {
        static zend_prop_purpose const purposes[] = {ZEND_PROP_PURPOSE_ARRAY_CAST, ZEND_PROP_PURPOSE_VAR_EXPORT,
                                                     ZEND_PROP_PURPOSE_JSON, ZEND_PROP_PURPOSE_DEBUG,
                                                     PropertyTable::objectVars};
        int p = r_.pick(5);
        what = fmt::format("properties(purpose {})", p);
        std::vector<std::pair<std::string, ZVal>> walked;
        {
            PropertyTable table = ours.properties(purposes[p]);
            std::string raised;
            try {
                table.forEach([&](PropertyTable::Property const& prop) {
                    std::string name = prop.key() ? std::string(prop.key().view()) : std::to_string(prop.index());
                    EXPECT(Z_TYPE_P(prop.value().get()) != IS_PTR && Z_TYPE_P(prop.value().get()) != IS_INDIRECT,
                           "{}: {} handed out as {}", what, quote(name), show(prop.value().get()));
                    walked.emplace_back(name, ZVal(*prop.value().get()));
                    // A mangled key decodes to its class and name.
                    if (prop.key() && !prop.isPublic()) {
                        EXPECT(prop.key().view() == std::string(1, '\0') + std::string(prop.declaringClass()) +
                                                        std::string(1, '\0') + std::string(prop.name()),
                               "{}: key {} decoded to {}::{}", what, quote(prop.key().view()), prop.declaringClass(),
                               prop.name());
                    }
                });
                EXPECT(table.size() == walked.size(), "{}: size() {}, walked {}", what, table.size(), walked.size());
            } catch (zhandles::PhpException const& e) {  // a get hook that throws
                raised = fmt::format("{}: {}", std::string(e.object().className().view()), e.what());
            }
            EXPECT(EG(exception) == nullptr, "{}: the walk left an exception pending", what);
            // The engine's table for the same purpose, of the twin, walked as the engine walks it.
            zval twin;
            ZVAL_OBJ(&twin, theirs.get());
            HashTable* engineTable;
#if PHP_VERSION_ID < 80400
            if (purposes[p] == PropertyTable::objectVars) {
                engineTable = theirs.get()->handlers->get_properties(theirs.get());
                if (engineTable != nullptr) {
                    GC_TRY_ADDREF(engineTable);
                }
            } else
#endif
            {
                engineTable = zend_get_properties_for(&twin, purposes[p]);
            }
            size_t k = 0;
            std::string engineRaised;
            if (engineTable != nullptr) {
                zend_string* key;
                zend_ulong index;
                zval* v;
                ZEND_HASH_FOREACH_KEY_VAL_IND(engineTable, index, key, v) {
                    std::string name = key ? std::string(ZSTR_VAL(key), ZSTR_LEN(key)) : std::to_string(index);
                    zval rv;
                    ZVAL_UNDEF(&rv);
#if PHP_VERSION_ID >= 80400
                    if (Z_TYPE_P(v) == IS_PTR) {  // a hooked property, read as var_export and json_encode read it
                        auto* info = static_cast<zend_property_info*>(Z_PTR_P(v));
                        if ((info->flags & ZEND_ACC_VIRTUAL) && info->hooks[ZEND_PROPERTY_HOOK_GET] == nullptr) {
                            continue;
                        }
                        char const* plain = zend_get_unmangled_property_name(info->name);
                        zend_string* unmangled = zend_string_init(plain, std::strlen(plain), false);
                        v = zend_read_property_ex(info->ce, theirs.get(), unmangled, true, &rv);
                        zend_string_release(unmangled);
                        engineRaised = takeEngineException();
                        if (!engineRaised.empty()) {
                            zval_ptr_dtor(&rv);
                            break;
                        }
                    }
#endif
                    EXPECT(k < walked.size() && walked[k].first == name && same(walked[k].second.get(), v),
                           "{}: property {} is {} {}, the engine's {}", what, k,
                           k < walked.size() ? quote(walked[k].first) : "missing",
                           k < walked.size() ? show(walked[k].second.get()) : "", quote(name));
                    zval_ptr_dtor(&rv);
                    ++k;
                }
                ZEND_HASH_FOREACH_END();
            }
            zend_release_properties(engineTable);
            EXPECT(raised == engineRaised, "{} raised <{}>, the engine's walk <{}>", what, raised, engineRaised);
            EXPECT(k == walked.size(), "{}: walked {}, the engine's table {}", what, walked.size(), k);
        }
        break;
    }
    case 1: {
        bool inside = r_.flag() && std::string(kClasses[cls]) == "ZhFuzzHidden";
        what = inside ? "objectVars(its class)" : "objectVars()";
        Outcome mine =
            viaLibrary([&] { return ZVal(ours.objectVars(inside ? ours.classEntry() : nullptr)); }, what.c_str());
        Outcome engine;
        if (inside) {
            zval method;
            array_init_size(&method, 2);
            add_next_index_object(&method, theirs.get());
            GC_ADDREF(theirs.get());
            add_next_index_string(&method, "vars");
            engine = engineCall(&method, 0, nullptr);
            zval_ptr_dtor(&method);
        } else {
            ZVal twin(theirs);
            engine = engineCall(function("get_object_vars").get(), 1, twin.get());
        }
        EXPECT(mine.raised == engine.raised && same(mine.value.get(), engine.value.get()),
               "{} gave {} <{}>, get_object_vars {} <{}>", what, show(mine.value.get()), mine.raised,
               show(engine.value.get()), engine.raised);
        break;
    }
    default: {
        what = "toArray()";
        Outcome mine = viaLibrary([&] { return ZVal(ours.toArray()); }, what.c_str());
        ZVal twin(theirs);
        Outcome engine = engineCall(function("zh_fuzz_cast").get(), 1, twin.get());
        EXPECT(mine.raised == engine.raised && same(mine.value.get(), engine.value.get()), "{} gave {}, (array) {}",
               what, show(mine.value.get()), show(engine.value.get()));
        break;
    }
    }
    checkTwins(ours, theirs, what);
    log(fmt::format("objects: {}; {} against the engine's", line, what));
}

// Calls: methods by name and Callable, against zend_call_function (as
// call_user_func_array calls), with the callee's exception passed as a
// PhpException and none left pending.
void Fuzzer::opObjectCalls() {
    engine::NativeFrame frame;  // PHP code's exceptions need a frame to be thrown from
    QuietErrors quiet;
    Arg arg = objectArg();
    BorrowedValue value = arg.v.borrow().deref();
    std::string what;
    unsigned before = countOf(value);
    if (r_.flag()) {
        ZendObject ours;
        ZendObject theirs;
        std::string line;
        makeTwins(r_.flag() ? 0 : r_.pick(kClassCount), arg, ours, theirs, line);
        char const* method = kMethods[r_.pick(sizeof kMethods / sizeof kMethods[0])];
        what = fmt::format("{}; call('{}', 'a', {})", line, method, arg.desc);
        Outcome mine = viaLibrary([&] { return ours.call(method, "a", value); }, what.c_str());
        auto* fn = findLower<zend_function>(&theirs.classEntry()->function_table, method);
        if (fn == nullptr || !(fn->common.fn_flags & ZEND_ACC_PUBLIC)) {
            // The model: no such method, or one out of reach from outside the class.
            std::string cname(ours.className().view());
            std::string expected =
                fn == nullptr ? fmt::format("Error: Call to undefined method {}::{}()", cname, method)
                              : fmt::format("Error: Call to private method {}::{}() from global scope", cname, method);
            EXPECT(mine.raised == expected, "{} raised <{}>, not <{}>", what, mine.raised, expected);
        } else {
            zval cb;
            array_init_size(&cb, 2);
            add_next_index_object(&cb, theirs.get());
            GC_ADDREF(theirs.get());
            add_next_index_string(&cb, method);
            zval args[2];
            ZVAL_STRING(&args[0], "a");
            ZVAL_COPY_VALUE(&args[1], value.get());
            Outcome engine = engineCall(&cb, 2, args);
            zval_ptr_dtor(&args[0]);
            zval_ptr_dtor(&cb);
            EXPECT(mine.raised == engine.raised && same(mine.value.get(), engine.value.get()),
                   "{} gave {} <{}>, the engine's call {} <{}>", what, show(mine.value.get()), mine.raised,
                   show(engine.value.get()), engine.raised);
        }
        mine = Outcome();
        checkTwins(ours, theirs, what);
    } else {
        // A Closure (the identity, one that throws, one that keeps its argument), or a function by name.
        static char const* const callables[] = {"zh_fuzz_identity", "zh_fuzz_throwing", "zh_fuzz_keeper",
                                                "zh_fuzz_variadic"};
        int c = r_.pick(4);
        ZVal factory = function(callables[c]);
        Outcome made = engineCall(factory.get(), 0, nullptr);
        EXPECT(made.raised.empty() && made.value.isObject(), "{}() made no closure", callables[c]);
        zhandles::Callable callable = zhandles::Callable::from(made.value.borrow());
        EXPECT(static_cast<bool>(callable), "Callable::from({}())", callables[c]);
        what = fmt::format("Callable({}())({})", callables[c], arg.desc);
        Outcome mine = viaLibrary([&] { return callable(value); }, what.c_str());
        unsigned afterOurs = countOf(value);
        zval argument;
        ZVAL_COPY_VALUE(&argument, value.get());
        Outcome engine = engineCall(made.value.get(), 1, &argument);
        EXPECT(mine.raised == engine.raised && same(mine.value.get(), engine.value.get()),
               "{} gave {} <{}>, zend_call_function {} <{}>", what, show(mine.value.get()), mine.raised,
               show(engine.value.get()), engine.raised);
        EXPECT(countOf(value) - afterOurs == afterOurs - before, "{}: the library's call kept {}, the engine's {}",
               what, afterOurs - before, countOf(value) - afterOurs);
    }
    log(fmt::format("calls: {} against the engine's", what));
}

// zhandles::iterate over arrays, generators (stopped early, throwing
// midway), ArrayObject, ArrayIterator and an IteratorAggregate, against
// foreach in PHP code (and iterator_to_array for whole walks); and a walk
// whose callee edits, through a reference, the array being walked.
void Fuzzer::opIterables() {
    engine::NativeFrame frame;  // PHP code's exceptions need a frame to be thrown from
    QuietErrors quiet;
    Arg arg = objectArg();
    BorrowedValue value = arg.v.borrow().deref();
    ZVal items = value.isArray() ? ZVal(value.share()) : ZVal(ZendArray(0));
    if (!value.isArray()) {
        ZendArray a(4);
        (void)a.add(ZVal(1));
        (void)a.add(ZVal("two"));
        (void)a.insert("k", value);
        items = ZVal(std::move(a));
    }
    std::string what;
    if (r_.pick(4) == 0) {
        long mode = r_.pick(3);
        what = fmt::format("iterate(&{}) calling an editor (mode {})", arg.desc, mode);
        // Ours: the array by reference, the editor's closure holding the same reference.
        zval ref;
        ZVAL_NEW_REF(&ref, items.get());
        Z_TRY_ADDREF_P(items.get());
        ZVal byRef = ZVal::take(ref);
        zval editorArgs[2];
        ZVAL_COPY_VALUE(&editorArgs[0], byRef.get());
        ZVAL_LONG(&editorArgs[1], mode);
        Outcome editor = engineCall(function("zh_fuzz_editor").get(), 2, editorArgs);
        EXPECT(editor.raised.empty(), "zh_fuzz_editor raised {}", editor.raised);
        zhandles::Callable edit = zhandles::Callable::from(editor.value.borrow());
        ZendArray seen(4);
        Outcome mine = viaLibrary(
            [&] {
                zhandles::iterate(byRef.borrow(), [&](BorrowedValue k, BorrowedValue v) {
                    (void)edit(k, v);
                    ZendArray pair(2);
                    (void)pair.add(k);
                    (void)pair.add(v);
                    (void)seen.add(ZVal(std::move(pair)));
                });
                return ZVal(seen);
            },
            what.c_str());
        // The engine's: foreach over the same array by reference, the same editor.
        zval ref2;
        ZVAL_NEW_REF(&ref2, items.get());
        Z_TRY_ADDREF_P(items.get());
        ZVal witnessRef = ZVal::take(ref2);
        zval witnessArgs[2];
        ZVAL_COPY_VALUE(&witnessArgs[0], witnessRef.get());
        ZVAL_LONG(&witnessArgs[1], mode);
        Outcome engine = engineCall(function("zh_fuzz_walk_witness").get(), 2, witnessArgs);
        EXPECT(mine.raised == engine.raised && same(mine.value.get(), engine.value.get()),
               "{} visited {} <{}>, foreach {} <{}>", what, show(mine.value.get()), mine.raised,
               show(engine.value.get()), engine.raised);
        EXPECT(same(byRef.get(), witnessRef.get()), "{}: the array edited differs from foreach's", what);
    } else {
        int kind = r_.pick(5);
        long stop = r_.pick(4) == 0 ? r_.pick(3) : -1;
        long throwAt = kind == 1 && r_.flag() ? r_.pick(3) : -1;
        static char const* const kinds[] = {"array", "zh_fuzz_gen", "ArrayObject", "ArrayIterator", "ZhFuzzAggregate"};
        what = fmt::format("iterate({} of {}{}{})", kinds[kind], arg.desc,
                           throwAt >= 0 ? fmt::format(", throwing at {}", throwAt) : "",
                           stop >= 0 ? fmt::format(", stopped after {}", stop) : "");
        // Each walk gets its own iterable, made alike (a generator runs once).
        auto makeIterable = [&]() -> ZVal {
            if (kind == 0) {
                return items;
            }
            if (kind == 1) {
                zval args[2];
                ZVAL_COPY_VALUE(&args[0], items.get());
                ZVAL_LONG(&args[1], throwAt);
                Outcome gen = engineCall(function("zh_fuzz_gen").get(), 2, args);
                EXPECT(gen.raised.empty(), "zh_fuzz_gen raised {}", gen.raised);
                return std::move(gen.value);
            }
            return ZVal(ZendObject::make(kinds[kind], items));
        };
        ZVal iterable = makeIterable();
        ZendArray seen(4);
        Outcome mine = viaLibrary(
            [&] {
                zhandles::iterate(iterable, [&](BorrowedValue k, BorrowedValue v) -> bool {
                    if (static_cast<long>(seen.size()) == stop) {
                        return false;
                    }
                    ZendArray pair(2);
                    (void)pair.add(k);
                    (void)pair.add(v);
                    (void)seen.add(ZVal(std::move(pair)));
                    return true;
                });
                return ZVal();
            },
            what.c_str());
        ZVal seenValue(std::move(seen));
        ZVal other = makeIterable();
        zval out;
        ZVAL_NEW_REF(&out, &EG(uninitialized_zval));
        ZVAL_EMPTY_ARRAY(Z_REFVAL(out));
        ZVal outRef = ZVal::take(out);
        zval args[3];
        ZVAL_COPY_VALUE(&args[0], other.get());
        ZVAL_LONG(&args[1], stop);
        ZVAL_COPY_VALUE(&args[2], outRef.get());
        Outcome engine = engineCall(function("zh_fuzz_pairs").get(), 3, args);
        EXPECT(mine.raised == engine.raised && same(seenValue.get(), outRef.get()),
               "{} visited {} <{}>, foreach {} <{}>", what, show(seenValue.get()), mine.raised, show(outRef.get()),
               engine.raised);
        if (kind >= 2 && stop < 0) {
            // A whole walk: iterator_to_array's keys and values.
            ZVal third = makeIterable();
            Outcome whole = engineCall(function("iterator_to_array").get(), 1, third.get());
            ZendArray flat(4);
            zhandles::iterate(iterable, [&](BorrowedValue k, BorrowedValue v) {
                (void)(k.isString() ? flat.insert(ZendArray::PhpKey(k.asString().get()), v)
                                    : flat.insert(static_cast<zend_long>(k.asLong()), v));
            });
            ZVal flatValue(std::move(flat));
            EXPECT(whole.raised.empty() && same(flatValue.get(), whole.value.get()),
                   "{}: the walk gave {}, iterator_to_array {}", what, show(flatValue.get()), show(whole.value.get()));
        }
    }
    log(fmt::format("iterables: {} against foreach", what));
}

}  // namespace fuzz
