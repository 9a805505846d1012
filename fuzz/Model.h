// Model.h - the reference model that the fuzzer keeps beside the real objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <zend.h>

namespace fuzz {

// Pool sizes: handles, values and raw engine references the caller owns.
constexpr int kStrings = 4;
constexpr int kArrays = 4;
constexpr int kValues = 4;
constexpr int kRaw = 3;

using Id = int;
constexpr Id kNone = -1;

enum class Kind : uint8_t { String, Array, Reference, Object, Resource, Ast };

// One engine value as the model expects it: the exact type info and payload.
struct Value {
    uint32_t typeInfo = IS_UNDEF;
    int64_t lval = 0;
    double dval = 0;
    Id obj = kNone;         // strings, arrays and the other counted kinds
    void* raw = nullptr;    // the pointer of an indirect or IS_PTR value

    uint8_t type() const { return static_cast<uint8_t>(typeInfo & 0xff); }
    bool counted() const { return (typeInfo & 0xff00) != 0; }
};

struct Key {
    bool isString = false;
    uint64_t index = 0;     // integer key
    Id str = kNone;         // string key: the key string the table holds
};

struct Element {
    Key key;
    Value value;
};

// One engine object. Counted objects hold exactly as many references as the
// model finds holders for them; uncounted ones (interned strings, immutable
// tables, and start-up data read during the request) keep the count they
// were found with.
struct Object {
    Kind kind = Kind::String;
    void* ptr = nullptr;
    bool alive = true;
    bool counted = true;
    bool persistent = false;
    bool startup = false;          // persistent data made at module start-up: uncounted during the request
    bool fixture = false;          // outlives the inputs
    bool requestInterned = false;  // String: interned for this request only (no IS_STR_PERMANENT)
    uint32_t storedCount = 0;      // uncounted: the count that must never change
    int ownRefs = 0;               // references outside the pool: fixture owners, addRef()
    int extraRefs = 0;             // of ownRefs, the ones addRef() took, to be given back
    std::string bytes;             // String
    std::vector<Element> elems;    // Array, in the table's order
    bool marked = false;           // Array: GC_PROTECTED
    bool destructs = false;        // Object: its class's __destruct counts its runs
    Value inner;                   // Reference

    // Interned strings and immutable tables: uncounted by their flags.
    bool immutable() const { return !counted && !startup; }
};

// A key as an operation spells it, for lookups in the model.
struct KeyQuery {
    bool isString = false;
    std::string bytes;
    uint64_t index = 0;
};

class Model {
public:
    std::vector<Object> objects;
    int fixtures = 0;              // objects [0, fixtures) persist across inputs
    // The destructor runs of objects that have one, over every input: one
    // when such an object dies, none before.
    long destructions = 0;

    Id strSlot[kStrings];
    Id arrSlot[kArrays];
    Value valSlot[kValues];
    Id rawStr[kRaw];
    Id rawArr[kRaw];
    Value rawVal[kRaw];

    Model();

    Object& obj(Id id) { return objects[static_cast<size_t>(id)]; }
    Object const& obj(Id id) const { return objects[static_cast<size_t>(id)]; }

    // Registers a live object; the pointer then names it until it dies.
    Id add(Object o);
    // The live object at `p`, or kNone.
    Id find(void const* p) const;
    // Forgets everything the last input made and empties the pool.
    void resetInput();

    Id newString(void* ptr, std::string bytes, bool persistent);
    Id newTable(void* ptr, bool persistent);

    // The value a string or table gives a ZVal: counted or not by the object
    // (interned strings, immutable tables and start-up data are held with
    // the type flags cleared).
    Value stringValue(Id id) const;
    Value arrayValue(Id id) const;
    // `v` as a ZVal holds it once copied or adopted from engine data: start-up
    // data with the type flags cleared.
    Value held(Value v) const {
        if ((v.type() == IS_STRING || v.type() == IS_ARRAY) && v.obj != kNone && obj(v.obj).startup) {
            v.typeInfo &= 0xff;
        }
        return v;
    }
    static Value scalar(uint32_t typeInfo, int64_t l = 0, double d = 0);

    // A persistent string that is not interned (start-up data or this
    // thread's own): a request table refuses it, as value (but for start-up
    // data, which goes in as its request copy) and as key.
    bool isPersistentString(Id id) const {
        return id != kNone && obj(id).kind == Kind::String && !obj(id).immutable() && obj(id).persistent;
    }
    // Start-up data (made at module start-up, held uncounted during the
    // request): a request table stores its request copy as a value.
    bool isStartUpData(Id id) const { return id != kNone && obj(id).startup; }
    // A persistent table: a request table refuses it as a value, but for
    // start-up data, which goes in as its request copy.
    bool isPersistentTable(Id id) const {
        return id != kNone && obj(id).kind == Kind::Array && !obj(id).immutable() && obj(id).persistent;
    }
    // Whether the edits may write table `id`: counted and held once (the
    // engine's HT_ASSERT_RC1 rule), with `extra` holders outside the model
    // (an argument that holds the table itself).
    bool writable(Id id, int extra = 0) const {
        return id != kNone && obj(id).counted && holders()[static_cast<size_t>(id)] + extra == 1;
    }
    // Whether the object dies with the request: counted request memory, or a
    // string interned for this request only. A persistent table refuses it.
    bool diesWithRequest(Id id) const {
        return id != kNone && ((obj(id).counted && !obj(id).persistent) || obj(id).requestInterned);
    }

    // Element lookup by key; -1 when absent.
    int findElement(Id table, KeyQuery const& key) const;
    KeyQuery keyOf(Key const& key) const;

    // References the model finds for every object (counted or not), live holders only.
    std::vector<int> holders() const;
    // Applies deaths until nothing more dies; returns the objects that died.
    std::vector<Id> settle();

    // The dump text the library must write, with the marks it leaves behind.
    std::string dumpValue(Value const& v, int level, std::ios_base::fmtflags flags);
    std::string dumpString(Id id, int level, std::ios_base::fmtflags flags) const;
    std::string dumpArray(Id id, int level, std::ios_base::fmtflags flags);

private:
    std::unordered_map<void const*, Id> byPtr_;
};

// The key a script's $array[$text] names: the engine's rule (ZEND_HANDLE_NUMERIC_STR).
KeyQuery phpKeyQuery(std::string const& bytes);

// The engine's string hash, computed on its own.
zend_ulong engineHash(std::string_view bytes);

// Readable forms for the trace.
std::string quote(std::string_view bytes);
std::string describe(Model const& m, Value const& v);

}  // namespace fuzz
