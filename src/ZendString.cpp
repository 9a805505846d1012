// ZendString.cpp - creation, assignment, release and searches of string handles.
#include <zhandles/ZendString.h>

#include <php.h>
#include <zend_string.h>

#include <zhandles/ZVal.h>

// Keep npos as an exported data object of the library: the anchor is marked
// used so that optimised builds still emit the constant it points to.
[[gnu::used]] static size_t const* const nposAddress = &ZendString::npos;

namespace {
// The one way strings are made: zend_string_init's block, header and NUL.
// Inlined into its callers: a constructor should cost what the engine's
// inline zend_string_init costs, plus the handle.
[[gnu::always_inline]] inline zend_string* newString(std::string_view text, bool persistent) {
    return zend_string_init(text.data(), text.size(), persistent);
}
}  // namespace

void zhandles::detail::dropStringRare(zend_string* s) noexcept {
    if (counts(s) && GC_DELREF(s) == 0) {
        pefree(s, GC_FLAGS(s) & IS_STR_PERSISTENT);
    }
}

zend_string* zhandles::detail::ownedByThread(zend_string* s) noexcept {
    if (s != nullptr && (GC_FLAGS(s) & (IS_STR_INTERNED | IS_STR_PERSISTENT)) == IS_STR_PERSISTENT && inRequest()) {
        GC_ADD_FLAGS(s, GC_PERSISTENT_LOCAL);
    }
    return s;
}

ZendString::ZendString(char const* text)
    : ZendString(text ? std::string_view(text, std::strlen(text)) : std::string_view()) {}

ZendString::ZendString(zend_string* s, bool adopt) : ZendRefCounted(adopt ? s : copy(s)) {}

ZendString::ZendString(ZendStringPtr&& owned) noexcept : ZendRefCounted(owned.release()) {}

// Each assignment takes the new string before the held one goes: the held
// string's release may free the memory `other` lives in.
ZendString& ZendString::operator=(ZendString&& other) noexcept {
    if (this != &other) {
        replace(other.detach());
    }
    return *this;
}

ZendString& ZendString::operator=(ZendString const& other) {
    if (this != &other && other.get() != get()) {
        replace(copy(other.get()));
    }
    return *this;
}

ZendString& ZendString::operator=(zend_string* s) {
    if (s != get()) {
        replace(copy(s));
    }
    return *this;
}

ZendString& ZendString::operator=(char const* text) {
    return *this = (text ? std::string_view(text, std::strlen(text)) : std::string_view());
}

ZendString& ZendString::operator=(std::string_view text) {
    // Made before the old string goes: the view may point into it.
    replace(text.data() ? newString(text, false) : nullptr);
    return *this;
}

void ZendString::release() {
    zend_string* s = get();
    if (s != nullptr) {
        set(nullptr);
        zhandles::detail::dropString(s);
    }
}

ZendString ZendString::deep_copy(zend_string* s, bool persistent) {
    if (s == nullptr) {
        return ZendString();
    }
    return take(zhandles::detail::ownedByThread(newString(std::string_view(ZSTR_VAL(s), ZSTR_LEN(s)), persistent)));
}

zend_string* ZendString::trimmed(zend_string* s, bool persistent) {
    size_t len = ZSTR_LEN(s);
    if (!ZSTR_IS_INTERNED(s) && GC_REFCOUNT(s) == 1) {
        auto* moved = static_cast<zend_string*>(safe_perealloc(s, 1, len, 32, persistent));
        zend_string_forget_hash_val(moved);
        return moved;
    }
    // Others hold the string too: copy it, and give back only the builder's reference.
    zend_string* copy = zend_string_alloc(len, persistent);
    std::memcpy(ZSTR_VAL(copy), ZSTR_VAL(s), len + 1);
    if (!ZSTR_IS_INTERNED(s)) {
        GC_DELREF(s);
    }
    return copy;
}

size_t zhandles::detail::findIn(zend_string const* self, std::string_view s, size_t pos) noexcept {
    size_t n = s.size();
    if (self == nullptr || n == 0) {
        return ZendString::npos;
    }
    size_t len = ZSTR_LEN(self);
    if (n > len || pos > len - n) {
        return ZendString::npos;
    }
    char const* text = ZSTR_VAL(self);
    char const* last = text + (len - n);  // the last index where s can start
    for (char const* p = text + pos; p <= last;) {
        auto* hit = static_cast<char const*>(std::memchr(p, s[0], static_cast<size_t>(last - p) + 1));
        if (hit == nullptr) {
            break;
        }
        if (std::memcmp(hit, s.data(), n) == 0) {
            return static_cast<size_t>(hit - text);
        }
        p = hit + 1;
    }
    return ZendString::npos;
}

// Strings for the module's lifetime ------------------------------------------

ZendString ZendString::persistent(std::string_view text) {
    return text.data() ? take(zhandles::detail::ownedByThread(newString(text, true))) : ZendString();
}

ZendString ZendString::interned(std::string_view text) {
    if (text.data() == nullptr) {
        return ZendString();
    }
    // Permanent strings are made only while the engine starts; a request's
    // interning, with the opcode cache, may give back a plain counted string,
    // which must then be request memory to be storable in request tables.
    bool permanent = !zhandles::detail::inRequest();
    return take(zend_string_init_interned(text.data(), text.size(), permanent));
}
