// Model.cpp - holders, deaths and dump text as the reference model predicts them.
#include "Model.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace fuzz {

// Keeps the expected state of engine objects in one vector, where an Id is simply a position, and
// derives everything else from it. Callers register objects, store their Ids in slots, elements or
// references, and then call settle(), which recounts through holders() and marks dead whatever
// nothing holds. Both walk an object through contents(), so a death takes away the same holds that
// the count had added. The dump methods read the same objects and borrow their marks while they
// run. resetInput() goes back to the fixtures, which must therefore come first in the vector.
Model::Model() { resetInput(); }

// The pointer is indexed before the object is moved into the vector. A reused address simply
// points to the newest object. The push may reallocate, so references from obj() taken before this
// call must not be used after it.
Id Model::add(Object o) {
    Id id = static_cast<Id>(objects.size());
    byPtr_[o.ptr] = id;
    objects.push_back(std::move(o));
    return id;
}

// An entry may still name an object already marked dead, so the alive test is needed besides the
// lookup.
Id Model::find(void const* p) const {
    auto it = byPtr_.find(p);
    return it == byPtr_.end() || !obj(it->second).alive ? kNone : it->second;
}

void Model::resetInput() {
    // Ids past the fixtures are handed out again for the next input, so every slot below has to be
    // emptied or it would name a wrong object. The fixtures' own fields are left as they are.
    objects.resize(static_cast<size_t>(fixtures));
    byPtr_.clear();
    for (Id id = 0; id < fixtures; ++id) {
        byPtr_[obj(id).ptr] = id;
    }
    for (auto& s : strSlot) s = kNone;
    for (auto& a : arrSlot) a = kNone;
    for (auto& v : valSlot) v = Value();
    for (auto& r : rawStr) r = kNone;
    for (auto& r : rawArr) r = kNone;
    for (auto& r : rawVal) r = Value();
}

Id Model::newString(void* ptr, std::string bytes, bool persistent) {
    Object o;
    o.kind = Kind::String;
    o.ptr = ptr;
    o.persistent = persistent;
    o.bytes = std::move(bytes);
    return add(std::move(o));
}

Id Model::newTable(void* ptr, bool persistent) {
    Object o;
    o.kind = Kind::Array;
    o.ptr = ptr;
    o.persistent = persistent;
    return add(std::move(o));
}

// The type flags chosen here decide whether holders() counts the value later: Value::counted()
// looks at them and not at the object. kNone gives a null, not an undefined value.
Value Model::stringValue(Id id) const {
    Value v;
    if (id == kNone) {
        v.typeInfo = IS_NULL;
        return v;
    }
    v.typeInfo = obj(id).counted ? IS_STRING_EX : IS_INTERNED_STRING_EX;
    v.obj = id;
    return v;
}

Value Model::arrayValue(Id id) const {
    Value v;
    if (id == kNone) {
        v.typeInfo = IS_NULL;
        return v;
    }
    v.typeInfo = obj(id).counted ? IS_ARRAY_EX : IS_ARRAY;
    v.obj = id;
    return v;
}

Value Model::scalar(uint32_t typeInfo, int64_t l, double d) {
    Value v;
    v.typeInfo = typeInfo;
    v.lval = l;
    v.dval = d;
    return v;
}

KeyQuery Model::keyOf(Key const& key) const {
    KeyQuery q;
    q.isString = key.isString;
    if (key.isString) {
        q.bytes = obj(key.str).bytes;
    } else {
        q.index = key.index;
    }
    return q;
}

// Returns a position in elems, good only until the table is edited. String keys match by bytes, so
// two different string objects with equal text are the same key, while the string "5" and the
// integer 5 never match.
int Model::findElement(Id table, KeyQuery const& key) const {
    auto const& elems = obj(table).elems;
    for (size_t i = 0; i < elems.size(); ++i) {
        Key const& k = elems[i].key;
        if (k.isString != key.isString) {
            continue;
        }
        if (key.isString ? obj(k.str).bytes == key.bytes : k.index == key.index) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

namespace {
// Uncounted objects get a number here too, so a caller must check Object::counted before reading
// it as a reference count.
void hold(std::vector<int>& count, Id id) {
    if (id != kNone) {
        ++count[static_cast<size_t>(id)];
    }
}
void holdValue(std::vector<int>& count, Value const& v) {
    if (v.counted()) {
        hold(count, v.obj);
    }
}
// What one live object holds: its elements' keys and values, or its inner value.
template <class Visit>
void contents(Object const& o, Visit&& visit) {
    if (o.kind == Kind::Array) {
        for (auto const& e : o.elems) {
            // A string key is reported as counting even when the string is uncounted; settle()
            // checks the string's own flag before letting it die.
            if (e.key.isString) {
                visit(e.key.str, true);
            }
            if (e.value.counted()) {
                visit(e.value.obj, true);
            } else if (e.value.obj != kNone) {
                visit(e.value.obj, false);
            }
        }
    } else if (o.kind == Kind::Reference) {
        if (o.inner.counted()) {
            visit(o.inner.obj, true);
        }
    }
}
}  // namespace

// The result is indexed by Id. A string in s0 and s2 that is also a key of one live table gets 3,
// plus its ownRefs.
std::vector<int> Model::holders() const {
    std::vector<int> count(objects.size(), 0);
    for (size_t i = 0; i < objects.size(); ++i) {
        count[i] += objects[i].alive ? objects[i].ownRefs : 0;
    }
    // A handle holds a reference on a counted object only.
    for (Id s : strSlot) hold(count, s);
    for (Id a : arrSlot) hold(count, a);
    for (Id s : rawStr) hold(count, s);
    for (Id a : rawArr) hold(count, a);
    for (auto const& v : valSlot) holdValue(count, v);
    for (auto const& v : rawVal) holdValue(count, v);
    for (auto const& o : objects) {
        if (!o.alive) {
            continue;
        }
        contents(o, [&](Id id, bool counts) {
            if (counts) {
                hold(count, id);
            }
        });
    }
    return count;
}

// Works from one count and lowers it as objects die, instead of recounting after each death. If a
// table with no holder has string 7 as both key and value, 7 starts at 2, and the table's death
// lowers it to 1 and then 0, which queues it. Objects that hold each other in a cycle never reach
// 0 and stay alive.
std::vector<Id> Model::settle() {
    std::vector<Id> died;
    std::vector<int> count = holders();
    std::vector<Id> work;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i].alive && objects[i].counted && count[i] == 0) {
            work.push_back(static_cast<Id>(i));
        }
    }
    while (!work.empty()) {
        Id id = work.back();
        work.pop_back();
        Object& o = obj(id);
        if (!o.alive) {
            continue;
        }
        o.alive = false;
        died.push_back(id);
        contents(o, [&](Id held, bool counts) {
            if (counts && --count[static_cast<size_t>(held)] == 0 && obj(held).counted) {
                work.push_back(held);
            }
        });
    }
    for (Id id : died) {
        byPtr_.erase(obj(id).ptr);
    }
    return died;
}

// Dump ------------------------------------------------------------------------

namespace {
// The guard matters because a negative width cast to size_t would ask for a huge string.
std::string pad(int width) { return std::string(static_cast<size_t>(width > 0 ? width : 0), ' '); }
// Text stops at the first NUL although the printed length counts all bytes: the bytes a, NUL, b
// are dumped as string(3) "a".
std::string cText(std::string const& bytes) { return std::string(bytes.c_str()); }
}  // namespace

std::string Model::dumpString(Id id, int level, std::ios_base::fmtflags flags) const {
    level = level < 0 ? 0 : level;  // a negative level is level 0
    std::string out = pad(2 * level);
    if (id == kNone) {
        return out + "string(null)";
    }
    std::ostringstream len;
    // The length follows the stream's number format: with hex set, 16 bytes print as string(10).
    // Element counts and integers go through std::to_string and stay decimal.
    len.flags(flags);
    len << static_cast<unsigned long long>(obj(id).bytes.size());
    return out + "string(" + len.str() + ") \"" + cText(obj(id).bytes) + "\"";
}

std::string Model::dumpArray(Id id, int level, std::ios_base::fmtflags flags) {
    level = level < 0 ? 0 : level;
    int const width = 2 * level;
    if (id == kNone) {
        return pad(width) + "array(null)";
    }
    // The mark is the engine's recursion guard too: one found set stays set,
    // and only the mark set here is cleared.
    bool const markable = obj(id).counted && !obj(id).marked;
    if (markable) {
        obj(id).marked = true;
    }
    std::string out = pad(width) + "array(" + std::to_string(obj(id).elems.size()) + ") {";
    // Elements are copied: a nested dump reads the same tables, never changes them.
    std::vector<Element> elems = obj(id).elems;
    for (auto const& e : elems) {
        out += "\n";
        if (e.key.isString) {
            out += pad(width + 2) + "[\"" + cText(obj(e.key.str).bytes) + "\"]=>\n";
        } else {
            out += pad(width + 2) + "[" + std::to_string(e.key.index) + "]=>\n";
        }
        // Nested tables are handled here and not through dumpValue(), because the mark must be
        // tested before going down. A counted table that holds itself is marked by the outer call,
        // so its own element prints *RECURSION* and the walk ends.
        if (e.value.type() == IS_ARRAY) {
            Object& nested = obj(e.value.obj);
            if (!nested.counted) {
                out += dumpArray(e.value.obj, level + 1, flags);
            } else if (nested.marked) {
                out += pad(width + 2) + "*RECURSION*";
            } else {
                // Set before the call, so the nested dumpArray() finds the table marked and leaves
                // the mark alone; clearing it is this loop's job.
                nested.marked = true;
                out += dumpArray(e.value.obj, level + 1, flags);
                obj(e.value.obj).marked = false;
            }
        } else {
            out += dumpValue(e.value, level + 1, flags);
        }
    }
    // An empty table still gets its closing brace on a line of its own.
    out += "\n" + pad(width) + "}";
    if (markable) {
        obj(id).marked = false;
    }
    return out;
}

std::string Model::dumpValue(Value const& v, int level, std::ios_base::fmtflags flags) {
    level = level < 0 ? 0 : level;
    std::string p = pad(2 * level);
    char number[64];
    switch (v.type()) {
    case IS_UNDEF: return p + "UNDEF";
    case IS_NULL: return p + "NULL";
    case IS_FALSE: return p + "bool(false)";
    case IS_TRUE: return p + "bool(true)";
    case IS_LONG: return p + "int(" + std::to_string(static_cast<long long>(v.lval)) + ")";
    // Six significant digits, so 1000000.0 prints as 1e+06.
    case IS_DOUBLE: std::snprintf(number, sizeof number, "%g", v.dval); return p + "double(" + number + ")";
    case IS_STRING: return dumpString(v.obj, level, flags);
    case IS_ARRAY: return dumpArray(v.obj, level, flags);
    case IS_OBJECT: return p + "OBJECT";
    case IS_RESOURCE: return p + "RESOURCE";
    case IS_REFERENCE: return p + "REFERENCE";
    case IS_CONSTANT_AST: return p + "CONSTANT_AST";
    case IS_INDIRECT: return p + "INDIRECT";
    default: return p + "UNKNOWN";
    }
}

// Helpers ---------------------------------------------------------------------

KeyQuery phpKeyQuery(std::string const& bytes) {
    KeyQuery q;
    zend_ulong index = 0;
    if (ZEND_HANDLE_NUMERIC_STR(bytes.data(), bytes.size(), index)) {
        q.index = index;
    } else {
        q.isString = true;
        q.bytes = bytes;
    }
    return q;
}

// For "a" this is 5381 * 33 + 97 = 177670, then the top bit. That bit keeps the result from being
// 0, which the engine reads as a hash not yet computed.
zend_ulong engineHash(std::string_view bytes) {
    // times 33 over the bytes as signed chars, with the top bit forced on
    zend_ulong h = 5381;
    for (char c : bytes) {
        h = h * 33 + static_cast<zend_ulong>(static_cast<zend_long>(static_cast<signed char>(c)));
    }
    return h | 0x8000000000000000ULL;
}

std::string quote(std::string_view bytes) {
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Unsigned, so bytes from 0x80 up land in the escape branch and print as two hex digits
        // instead of a sign-extended number.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
            // A C hex escape takes in all hex digits after it: byte 1 followed by b must become
            // "\x01""b", or it would read as one escape.
            if (i + 1 < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[i + 1]))) {
                out += "\"\"";  // ends the escape before a following hex digit
            }
        }
    }
    return out + "\"";
}

std::string describe(Model const& m, Value const& v) {
    char buf[64];
    switch (v.type()) {
    case IS_UNDEF: return "UNDEF";
    case IS_NULL: return "null";
    case IS_FALSE: return "false";
    case IS_TRUE: return "true";
    case IS_LONG: return std::to_string(static_cast<long long>(v.lval));
    // Seventeen significant digits identify a double exactly, so two values that differ also look
    // different in the trace, unlike with the dump's %g.
    case IS_DOUBLE: std::snprintf(buf, sizeof buf, "%.17g", v.dval); return buf;
    case IS_STRING: return "string#" + std::to_string(v.obj) + " " + quote(m.obj(v.obj).bytes);
    case IS_ARRAY: return "table#" + std::to_string(v.obj);
    case IS_OBJECT: return "object#" + std::to_string(v.obj);
    case IS_RESOURCE: return "resource#" + std::to_string(v.obj);
    case IS_REFERENCE: return "reference#" + std::to_string(v.obj);
    case IS_CONSTANT_AST: return "ast#" + std::to_string(v.obj);
    case IS_INDIRECT: return "indirect";
    default: std::snprintf(buf, sizeof buf, "type %u", v.type()); return buf;
    }
}

}  // namespace fuzz
