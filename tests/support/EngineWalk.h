// EngineWalk.h - the engine's own walks as the witness of the library's: what
// ZEND_HASH_FOREACH_KEY_VAL and its reverse give, element by element.
#pragma once

#include <ostream>
#include <vector>

#include <zend.h>
#include <zend_hash.h>

namespace engine {

/// One visited element, as the engine's own foreach or the library's walk gives it.
struct Seen {
    zval* val;
    zend_string* key;
    zend_ulong index;
    bool operator==(Seen const& o) const { return val == o.val && key == o.key && index == o.index; }
};

/// Pointers only: a wrong walk may stand on a hole whose key is gone.
inline std::ostream& operator<<(std::ostream& os, Seen const& s) {
    return os << "{slot " << static_cast<void*>(s.val) << ", key " << static_cast<void*>(s.key) << ", " << s.index
              << '}';
}

/// The elements in storage order, as ZEND_HASH_FOREACH_KEY_VAL gives them.
inline std::vector<Seen> engineForward(HashTable* t) {
    std::vector<Seen> out;
    zend_ulong h;
    zend_string* key;
    zval* val;
    ZEND_HASH_FOREACH_KEY_VAL(t, h, key, val) { out.push_back({val, key, h}); }
    ZEND_HASH_FOREACH_END();
    return out;
}

/// The same against storage order (ZEND_HASH_REVERSE_FOREACH_KEY_VAL).
inline std::vector<Seen> engineReverse(HashTable* t) {
    std::vector<Seen> out;
    zend_ulong h;
    zend_string* key;
    zval* val;
    ZEND_HASH_REVERSE_FOREACH_KEY_VAL(t, h, key, val) { out.push_back({val, key, h}); }
    ZEND_HASH_FOREACH_END();
    return out;
}

}  // namespace engine
