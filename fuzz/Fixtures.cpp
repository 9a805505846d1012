// Fixtures.cpp - starts the embedded engine and makes the fuzzer's long-lived objects.
#include "Fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <php_embed.h>
#include <zend_ast.h>
#include <zend_list.h>

#include "Engine.h"
#include "EngineVersions.h"
#include "HeapObserver.h"

namespace fuzz {
namespace {

// Registers an object as permanent and moves the model's fixture boundary to the current end of
// its list. Ids below `model.fixtures` are thus the fixtures and those from it upward belong to an
// input, which is how Fuzzer::teardown() splits its loops. This holds only while no ordinary
// object is added before the last fixture.
Id fixture(Model& model, Object o) {
    o.fixture = true;
    Id id = model.add(std::move(o));
    model.fixtures = static_cast<int>(model.objects.size());
    return id;
}

// Gives one Id per string pointer, however often it is asked for. "abc", for instance, is
// requested by the interned list, by the map table and by startupData(), and all three end up with
// the same model object instead of three that would disagree.
Id internedFixture(Model& model, zend_string* s) {
    if (Id known = model.find(s); known != kNone) {
        return known;
    }
    Object o;
    o.kind = Kind::String;
    o.ptr = s;
    o.counted = false;
    // Interned strings are not counted, so the count is recorded as found rather than derived from
    // the holders the model knows.
    o.storedCount = GC_REFCOUNT(s);
    o.persistent = (GC_FLAGS(s) & IS_STR_PERSISTENT) != 0;
    o.bytes.assign(ZSTR_VAL(s), ZSTR_LEN(s));
    return fixture(model, std::move(o));
}

// During a request the interning hook may give a string back as it is (the
// opcode cache's hook does when the cache is off), so these are made
// permanent, as interned strings of the engine's start-up are.
zend_string* intern(std::string const& text) {
    // The probe is persistent because it may itself become the interned string, which has to
    // outlive request memory.
    zend_string* probe = zend_string_init(text.data(), text.size(), true);
    if (zend_string* found = zend_interned_string_find_permanent(probe)) {
        // Freed without a count change: a debug engine (ZEND_RC_DEBUG) refuses
        // count changes on persistent strings during a request, and the
        // engine's interning would release the probe.
        zend_string_free(probe);
        return found;
    }
    // With the flag false, new interned strings go to permanent storage. The switch back to true
    // must follow at once, or later request strings would be made permanent as well. The result is
    // taken from the engine's return value, since interning takes over the probe.
    zend_interned_strings_switch_storage(false);
    zend_string* s = zend_new_interned_string(probe);
    zend_interned_strings_switch_storage(true);
    return s;
}

// Elements of the immutable tables: interned keys, scalar or interned values.
struct FrozenElement {
    char const* key;         // null for an integer key
    // Read only when `key` is null; in an entry such as {"name", 0, ...} the 0 is filler.
    zend_ulong index;
    Value value;
};

// Builds the engine's zval for a model value without touching a count. Strings must be interned
// and arrays immutable, because nothing here takes a reference for the slot.
void freezeValue(Model const& model, Value const& v, zval* out) {
    switch (v.type()) {
    case IS_LONG: ZVAL_LONG(out, v.lval); break;
    case IS_DOUBLE: ZVAL_DOUBLE(out, v.dval); break;
    case IS_STRING: ZVAL_INTERNED_STR(out, static_cast<zend_string*>(model.obj(v.obj).ptr)); break;
    case IS_ARRAY:
        Z_ARR_P(out) = static_cast<zend_array*>(model.obj(v.obj).ptr);
        // Plain IS_ARRAY lacks the refcounted flag that ZVAL_ARR would set, so copying or
        // destroying this slot leaves the nested table's count alone.
        Z_TYPE_INFO_P(out) = IS_ARRAY;
        break;
    // Null, true and false carry no payload; their type word is the whole value.
    default: Z_TYPE_INFO_P(out) = v.typeInfo; break;
    }
}

// A table made the way the opcode cache stores literals: persistent memory,
// interned keys, then GC_IMMUTABLE | GC_NOT_COLLECTABLE and a count of 2.
Id immutableTable(Model& model, std::vector<FrozenElement> const& elems) {
    // The engine's table and the model's element list are filled side by side in the same order.
    // Key strings are registered on the way, so their Ids come before the table's own.
    auto* t = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
    zend_hash_init(t, 8, nullptr, ZVAL_PTR_DTOR, 1);
    Object o;
    o.kind = Kind::Array;
    o.ptr = t;
    o.counted = false;
    for (auto const& e : elems) {
        zval v;
        freezeValue(model, e.value, &v);
        Element me;
        me.value = e.value;
        if (e.key != nullptr) {
            zend_string* key = intern(e.key);
            // zend_hash_add() refuses a key that is already there and the result is not looked at,
            // so the caller must list distinct keys; a duplicate would leave the model with an
            // element the table lacks.
            zend_hash_add(t, key, &v);
            me.key.isString = true;
            me.key.str = internedFixture(model, key);
        } else {
            zend_hash_index_add(t, e.index, &v);
            me.key.index = e.index;
        }
        o.elems.push_back(me);
    }
    // Tells the engine that no key needs counting or releasing, which is true because intern()
    // supplied each string key.
    HT_FLAGS(t) |= HASH_FLAG_STATIC_KEYS;
    // The count and flags are set only after the last insertion, as a debug engine asserts a count
    // of 1 on writes. A count of 2 then makes the usual copy-on-write test (above 1) choose a
    // copy.
    GC_SET_REFCOUNT(t, 2);
    GC_TYPE_INFO(t) = GC_ARRAY | ((GC_IMMUTABLE | GC_NOT_COLLECTABLE) << GC_FLAGS_SHIFT);
    o.storedCount = 2;
    return fixture(model, std::move(o));
}

// The persistent table's element destructor: persistent strings go back to
// malloc's heap, everything else through the engine's usual destructor.
void persistentElementDtor(zval* z) {
    if (Z_TYPE_P(z) == IS_STRING) {
        // zend_string_release() looks at the string's own flags: it skips interned strings and
        // frees persistent ones with free() instead of efree().
        zend_string_release(Z_STR_P(z));
    } else {
        zval_ptr_dtor(z);
    }
}

// Takes over the single reference that `z` arrives with: the zval is copied bitwise and no count
// is added, hence ownRefs of 1. `fx.counted` and `fx.countedIds` grow together, so equal positions
// describe the same object.
Id countedFixture(Model& model, Fixtures& fx, Kind kind, zval const& z) {
    Object o;
    o.kind = kind;
    o.ptr = Z_COUNTED(z);
    o.ownRefs = 1;
    fx.counted.push_back(z);
    Id id = fixture(model, std::move(o));
    fx.countedIds.push_back(id);
    return id;
}

// A fixture made at module start-up: persistent, shared with every thread,
// held uncounted during the request (its count is taken once it is built).
Id startupFixture(Model& model, Object o) {
    o.persistent = true;
    o.counted = false;
    // Marks the object for the closing loop of startupData(), which fills in storedCount; until
    // then the count is still changing.
    o.startup = true;
    return fixture(model, std::move(o));
}

Id persistentString(Model& model, std::string const& text) {
    zend_string* s = zend_string_init(text.data(), text.size(), true);
    heap::forbidEfree(s);
    Object o;
    o.kind = Kind::String;
    o.ptr = s;
    // The reference zend_string_init() created stays with the fuzzer; each table slot that uses
    // the string adds one more.
    o.ownRefs = 1;
    o.bytes = text;
    return startupFixture(model, std::move(o));
}

// ownRefs stays 0 here, because the caller decides who owns the table's initial reference: an
// enclosing table, or the fuzzer itself.
HashTable* persistentTable(Model& model, Id& id) {
    auto* t = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
    zend_hash_init(t, 8, nullptr, persistentElementDtor, 1);
    heap::forbidEfree(t);
    Object o;
    o.kind = Kind::Array;
    o.ptr = t;
    id = startupFixture(model, std::move(o));
    return t;
}

// Adds `value` (a fixture or a scalar) under a persistent string key, a
// text key (the engine makes a persistent key string) or an index.
void startupElement(Model& model, Id table, Id key, char const* text, zend_ulong index, Value value) {
    auto* t = static_cast<HashTable*>(model.obj(table).ptr);
    zval v;
    switch (value.type()) {
    case IS_LONG: ZVAL_LONG(&v, value.lval); break;
    case IS_STRING:
        ZVAL_STR(&v, static_cast<zend_string*>(model.obj(value.obj).ptr));
        if (!model.obj(value.obj).immutable()) {
            // The slot needs a reference of its own, since the fuzzer keeps the one from creation.
            GC_ADDREF(Z_STR(v));
        } else {
            Z_TYPE_INFO(v) = IS_INTERNED_STRING_EX;
        }
        break;
    // ZVAL_ARR adds no reference, so the inner table's initial count of 1 becomes the slot's, and
    // the same table cannot be inserted twice this way. Types other than long and string all land
    // here, so only arrays may be passed besides those two.
    default: ZVAL_ARR(&v, static_cast<zend_array*>(model.obj(value.obj).ptr)); break;  // adopted
    }
    Element e;
    e.value = value;
    if (value.type() == IS_STRING || value.type() == IS_ARRAY) {
        e.value.typeInfo = Z_TYPE_INFO(v);  // the table holds its own reference
    }
    if (key != kNone) {
        // The add_new calls skip the search for an existing key, so the caller must guarantee it
        // is absent. The engine takes its own reference to the key string.
        zend_hash_add_new(t, static_cast<zend_string*>(model.obj(key).ptr), &v);
        e.key.isString = true;
        e.key.str = key;
    } else if (text != nullptr) {
        zval* slot = zend_hash_str_add_new(t, text, std::strlen(text), &v);
        // The value is the first member of a Bucket, so the slot's address is also the bucket's,
        // and the key the engine just made can be read from it. This works because a table with
        // string keys uses the bucket layout, not the packed one.
        zend_string* made = reinterpret_cast<Bucket*>(slot)->key;
        heap::forbidEfree(made);
        Object o;
        o.kind = Kind::String;
        o.ptr = made;
        o.bytes = text;
        e.key.isString = true;
        // Registered with ownRefs of 0: the bucket is the only holder of this key.
        e.key.str = startupFixture(model, std::move(o));
    } else {
        zend_hash_index_add_new(t, index, &v);
        e.key.index = index;
    }
    model.obj(table).elems.push_back(e);
}

// The start-up data: persistent strings and a persistent table (holding a
// persistent table) built as a module builds them at start-up, with the
// engine in its start-up state, then read during the request as start-up
// data is: uncounted, never written.
void startupData(Model& model, Fixtures& fx) {
    // Both strings are fetched before the start-up scope opens, because intern() may switch the
    // string storage itself and leaves it in request mode.
    Id name = internedFixture(model, intern("name"));
    Id abc = internedFixture(model, intern("abc"));
    // Stays in scope until the function returns, so the building and the count check below both
    // happen inside it.
    engine::ModuleStartup startup;
    for (std::string const& text : {std::string("pers"), std::string("ab"), std::string(), std::string("x\0y", 3)}) {
        // Later lines pick these by position: 0 is "pers", 1 is "ab", 2 the empty string, 3 the
        // three bytes with a NUL inside. This "ab" is a different object from the interned "ab"
        // with the same bytes.
        fx.persistentStrings.push_back(persistentString(model, text));
    }
    Id inner = kNone;
    persistentTable(model, inner);
    auto value = [&](Id id) {
        return model.obj(id).kind == Kind::String ? model.stringValue(id) : model.arrayValue(id);
    };
    startupElement(model, inner, kNone, nullptr, 0, value(fx.persistentStrings[2]));
    startupElement(model, inner, kNone, nullptr, 1, value(abc));
    persistentTable(model, fx.persistentTable);
    model.obj(fx.persistentTable).ownRefs = 1;  // the module's own reference
    startupElement(model, fx.persistentTable, fx.persistentStrings[0], nullptr, 0, value(fx.persistentStrings[1]));
    startupElement(model, fx.persistentTable, kNone, nullptr, 0, Model::scalar(IS_LONG, 5));
    startupElement(model, fx.persistentTable, name, nullptr, 0, value(fx.persistentStrings[3]));
    startupElement(model, fx.persistentTable, kNone, "inner", 0, value(inner));
    startupElement(model, fx.persistentTable, kNone, nullptr, 9, value(fx.persistentStrings[1]));
    // Taken after the last insertion, so that every reference is included.
    std::vector<int> holders = model.holders();
    for (Id id = 0; id < static_cast<Id>(model.objects.size()); ++id) {
        Object& o = model.obj(id);
        if (o.startup) {
            o.storedCount = GC_REFCOUNT(static_cast<zend_refcounted*>(o.ptr));
            // Cross-checks the engine's counts against the model's. "ab" has the fuzzer's
            // reference plus the slots at indexes 0... no
            if (o.storedCount != static_cast<unsigned>(holders[static_cast<size_t>(id)])) {
                std::fprintf(stderr, "zhandles-fuzz: start-up object#%d has count %u\n", id, o.storedCount);
                std::exit(2);
            }
        }
    }
}

int resourceType = 0;
int resourceTarget = 0;

}  // namespace

void startEngine(Model& model, Fixtures& fx) {
    // The engine reads this once at start-up; with it every engine block is a
    // malloc block that the sanitizers watch.
    setenv("USE_ZEND_ALLOC", "0", 1);
    static char arg0[] = "zhandles-fuzz";
    static char* argv[] = {arg0, nullptr};
    engine::versions::beforeStartup();
    if (php_embed_init(1, argv) != SUCCESS) {
        std::fprintf(stderr, "zhandles-fuzz: cannot start the PHP engine\n");
        std::exit(2);
    }

    using engine::versions::oneChar;
    for (zend_string* s : {ZSTR_EMPTY_ALLOC(), oneChar('a'), oneChar('5'), ZSTR_KNOWN(ZEND_STR_OBJECT)}) {
        fx.interned.push_back(internedFixture(model, s));
    }
    for (std::string const& text : {std::string("ab"), std::string("abc"), std::string("a\0b", 3), std::string("\x80z"),
                                    std::string("name"), std::string("list"), std::string("b")}) {
        fx.interned.push_back(internedFixture(model, intern(text)));
    }

    auto str = [&](char const* text) {
        Value v;
        v.typeInfo = IS_INTERNED_STRING_EX;
        v.obj = internedFixture(model, intern(text));
        return v;
    };
    Id list = immutableTable(model, {{nullptr, 0, Model::scalar(IS_LONG, 1)},
                                     {nullptr, 1, str("x")},
                                     {nullptr, 2, Model::scalar(IS_DOUBLE, 0, 2.5)},
                                     {nullptr, 3, Model::scalar(IS_TRUE)}});
    Value nested;
    nested.typeInfo = IS_ARRAY;
    nested.obj = list;
    Id map = immutableTable(model, {{"name", 0, str("abc")},
                                    {nullptr, 7, Model::scalar(IS_LONG, 42)},
                                    {"list", 0, nested},
                                    {"", 0, Model::scalar(IS_NULL)},
                                    {nullptr, static_cast<zend_ulong>(-1), Model::scalar(IS_FALSE)}});
    fx.immutableTables = {list, map};
    {
        auto* empty = const_cast<HashTable*>(&zend_empty_array);
        Object o;
        o.kind = Kind::Array;
        o.ptr = empty;
        o.counted = false;
        o.storedCount = GC_REFCOUNT(empty);
        fx.immutableTables.push_back(fixture(model, std::move(o)));
    }

    startupData(model, fx);

    zval z;
    object_init(&z);
    countedFixture(model, fx, Kind::Object, z);
    resourceType = zend_register_list_destructors_ex(nullptr, nullptr, "zhandles fuzz", 0);
    ZVAL_RES(&z, zend_register_resource(&resourceTarget, resourceType));
    countedFixture(model, fx, Kind::Resource, z);
    // A constant expression laid out as zend_ast_copy() lays one out: the
    // counted header, then one literal node.
    auto* ast = static_cast<zend_ast_ref*>(emalloc(sizeof(zend_ast_ref) + sizeof(zend_ast_zval)));
    GC_SET_REFCOUNT(ast, 1);
    GC_TYPE_INFO(ast) = GC_CONSTANT_AST;
    auto* node = reinterpret_cast<zend_ast_zval*>(GC_AST(ast));
    node->kind = ZEND_AST_ZVAL;
    node->attr = 0;
    ZVAL_LONG(&node->val, 7);
    Z_LINENO(node->val) = 0;
    ZVAL_AST(&z, ast);
    countedFixture(model, fx, Kind::Ast, z);

    // Compiled and its static members made before the heap is watched: they last the request.
    char const* const destructing =
        "class ZhFuzzDestructing {"
        "  public static int $runs = 0;"
        "  public function __destruct() { self::$runs++; }"
        "}";
    if (zend_eval_string(destructing, nullptr, "zhandles fuzz fixtures") != SUCCESS) {
        std::fprintf(stderr, "zhandles-fuzz: cannot compile the destructing class\n");
        std::exit(2);
    }
    // The classes and functions of the object operations (ObjectOps.cpp).
    char const* const objects = R"(
        #[AllowDynamicProperties]
        class ZhFuzzPlain {
            public $a;
            public $b = 1;
            public function get($k) { return $this->$k ?? null; }
            public function put($k, $v) { $this->$k = $v; return $v; }
            public function fail() { throw new DomainException('refused', 7); }
            private function hidden() { return 1; }
        }
        class ZhFuzzTyped { public int $n = 0; public ?string $s = null; public array $list = []; public float $f = 0.0; public int $unset; }
        class ZhFuzzReadonly { public function __construct(public readonly mixed $r = null) {} }
        class ZhFuzzHidden {
            private $secret = 'p';
            protected $kept = 'k';
            public $open = 'o';
            public function vars() { return get_object_vars($this); }
        }
        class ZhFuzzMagic {
            private array $data = [];
            public function __get($n) { if ($n === 'boom') { throw new LengthException('boom', 3); } return $this->data[$n] ?? null; }
            public function __set($n, $v) { if ($n === 'boom') { throw new LengthException('no boom', 4); } $this->data[$n] = $v; }
            public function __isset($n) { return isset($this->data[$n]); }
            public function __unset($n) { unset($this->data[$n]); }
        }
        class ZhFuzzAggregate implements IteratorAggregate {
            public function __construct(public $items = []) {}
            public function getIterator(): Iterator { return new ArrayIterator($this->items); }
        }
        function zh_fuzz_cast($o) { return (array) $o; }
        function zh_fuzz_identity() { return fn ($x) => $x; }
        function zh_fuzz_throwing() { return function ($x) { throw new LogicException('thrown', 4); }; }
        function zh_fuzz_keeper() { return function ($x) { return [$x, 'kept' => $x]; }; }
        function zh_fuzz_variadic() { return function (...$all) { return count($all); }; }
        function zh_fuzz_gen($items, $throwAt) {
            $i = 0;
            foreach ($items as $k => $v) {
                if ($i++ === $throwAt) { throw new RuntimeException('midway', 5); }
                yield $k => $v;
            }
        }
        function zh_fuzz_pairs($it, $stop, &$out) {
            $out = [];
            foreach ($it as $k => $v) {
                if (count($out) === $stop) { break; }
                $out[] = [$k, $v];
            }
        }
        function zh_fuzz_editor(&$arr, $mode) {
            return function ($k, $v) use (&$arr, $mode) {
                if ($mode === 0) { $arr[] = $v; } elseif ($mode === 1) { unset($arr[$k]); } else { $arr = []; }
            };
        }
        function zh_fuzz_walk_witness(&$arr, $mode) {
            $edit = zh_fuzz_editor($arr, $mode);
            $seen = [];
            foreach ($arr as $k => $v) { $edit($k, $v); $seen[] = [$k, $v]; }
            return $seen;
        }
        // Made once, so that no input sees the engine's lazily made class data as its own.
        foreach ([new ZhFuzzPlain, new ZhFuzzTyped, new ZhFuzzReadonly(1), new ZhFuzzHidden, new ZhFuzzMagic,
                  new ZhFuzzAggregate, new ArrayObject([]), new ArrayIterator([]), zh_fuzz_identity()] as $warm) {
            foreach ($warm as $unused) {}
            (array) $warm;
            get_object_vars($warm);
        }
        unset($warm, $unused);
    )";
    if (zend_eval_string(objects, nullptr, "zhandles fuzz object fixtures") != SUCCESS) {
        std::fprintf(stderr, "zhandles-fuzz: cannot compile the object fixtures\n");
        std::exit(2);
    }
#if PHP_VERSION_ID >= 80400
    char const* const hooked = R"(
        class ZhFuzzHooked {
            public $plain = 'p';
            public string $name = 'n' { set => strtoupper($value); }
            public int $length { get => strlen($this->name); }
            public private(set) int $version = 1;
            public mixed $boom {
                get => is_array($this->plain) ? throw new UnexpectedValueException('hooked', 6) : $this->plain;
                set { $this->plain = $value; }
            }
        }
        foreach ([new ZhFuzzHooked] as $warm) { get_object_vars($warm); (array) $warm; json_encode($warm); }
        unset($warm);
    )";
    if (zend_eval_string(hooked, nullptr, "zhandles fuzz hooked fixture") != SUCCESS) {
        std::fprintf(stderr, "zhandles-fuzz: cannot compile the hooked class\n");
        std::exit(2);
    }
#endif
    fx.destructing = static_cast<zend_class_entry*>(
        zend_hash_str_find_ptr(EG(class_table), "zhfuzzdestructing", sizeof "zhfuzzdestructing" - 1));
    (void)destructorRuns(fx);

    ZVAL_LONG(&fx.indirectTarget, 1);
    heap::start();
}

long destructorRuns(Fixtures const& fx) {
    zval* runs = zend_read_static_property(fx.destructing, "runs", 4, true);
    return runs != nullptr && Z_TYPE_P(runs) == IS_LONG ? static_cast<long>(Z_LVAL_P(runs)) : -1;
}

}  // namespace fuzz
