// Input.h - the decoding of an input: the reader of its bytes and the arguments it spells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <zend.h>

#include "Model.h"
#include <zhandles/zhandles.h>

namespace fuzz {

// The letters of generated texts, and the indices, integers and doubles arguments are chosen from.
inline constexpr char kAlphabet[8] = {'a', 'b', 'c', '5', '\0', 'x', '\x80', 'Z'};

// clang-format off: the values in rows, as chosen
inline constexpr uint64_t kIndices[] = {0, 1, 2, 3, 5, 7, 8, 9, 16, 100, 1u << 31, 1ull << 32,
                                        static_cast<uint64_t>(ZEND_LONG_MAX), 1ull << 63, ~0ull, ~0ull - 4};
inline constexpr int64_t kLongs[] = {0, 1, -1, -5, 42, ZEND_LONG_MAX, ZEND_LONG_MIN, 1ll << 40};
inline constexpr double kDoubles[] = {0.0, 1.5, 1.0, -2.25, 1e20, 2.5e-5, 123456789.0, -0.0,
                                      std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
// clang-format on

// The input, read front to back; past its end every read gives zero.
class Reader {
public:
    void reset(uint8_t const* data, size_t size) {
        data_ = data;
        size_ = size;
        pos_ = 0;
    }
    bool done() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int pick(size_t n) { return static_cast<int>(byte() % n); }
    bool flag() { return (byte() & 1) != 0; }
    std::string text(unsigned maxLength) {
        std::string s;
        for (int n = pick(maxLength + 1); n > 0; --n) {
            s += kAlphabet[byte() & 7];
        }
        return s;
    }
    // Keys come from small sets, so that operations meet each other's keys.
    uint64_t index() {
        uint8_t b = byte();
        return b < 160 ? b % 8 : kIndices[b % (sizeof kIndices / sizeof kIndices[0])];
    }
    std::string key() {
        static char const letters[4] = {'a', 'b', '5', '\0'};
        std::string s;
        for (int n = pick(3); n > 0; --n) {
            s += letters[byte() & 3];
        }
        return s;
    }
    int64_t number() {
        uint8_t b = byte();
        return b < 64 ? kLongs[b % (sizeof kLongs / sizeof kLongs[0])] : static_cast<int64_t>(b) - 160;
    }
    double real() { return kDoubles[pick(sizeof kDoubles / sizeof kDoubles[0])]; }

    // Query arguments spelled from the text queried, so that the lengths and
    // positions where the queries' bounds lie come up often: random text
    // rarely equals a string or any part of it.
    //
    // A text next to `self`: the whole of it, a suffix or a prefix of any
    // length (empty included), one byte shorter or longer at either end, or
    // with its last byte changed. `suffixAt` is where it starts in `self`
    // when it is one of its suffixes, npos otherwise.
    std::string around(std::string_view self, size_t& suffixAt) {
        size_t const len = self.size();
        size_t n = len ? byte() % (len + 1) : 0;
        char c = kAlphabet[byte() & 7];
        suffixAt = std::string_view::npos;
        switch (pick(8)) {
        case 0: suffixAt = 0; return std::string(self);
        case 1: suffixAt = len - n; return std::string(self.substr(len - n));
        case 2: return std::string(self.substr(0, n));
        case 3: suffixAt = len ? 1 : 0; return std::string(self.substr(suffixAt));
        case 4: return std::string(self.substr(0, len ? len - 1 : 0));
        case 5: return c + std::string(self);
        case 6: return std::string(self) + c;
        default: {
            std::string t(self);
            if (!t.empty()) {
                t.back() = t.back() == c ? static_cast<char>(c ^ 1) : c;
            }
            return t;
        }
        }
    }
    // A position for a search for `n` bytes in `len`: mostly one of the
    // bounds (the last start, one past it, the last byte, the end, one past
    // the end, npos and just below it), else a small one.
    size_t position(size_t len, size_t n) {
        uint8_t b = byte();
        switch (b % 8) {
        case 0: return std::string_view::npos - b / 8 % 3;
        case 1: return len - n;  // past npos' range when n > len, which is a position too
        case 2: return len - n + 1;
        case 3: return len ? len - 1 : 0;
        case 4: return len;
        case 5: return len + 1;
        default: return byte() % 12;
        }
    }
    // A byte for the one-byte queries: one of `self` (its last byte often) or of the alphabet.
    char letter(std::string_view self) {
        uint8_t b = byte();
        if (self.empty() || b < 128) {
            return kAlphabet[b & 7];
        }
        return b & 1 ? self.back() : self[(b >> 1) % self.size()];
    }

private:
    uint8_t const* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
};

// What the operations pass to the library, with the model of it and its spelling for the trace.
struct StrRef {
    zend_string* p = nullptr;
    Id id = kNone;
    std::string desc;
};
struct ArrRef {
    zend_array* p = nullptr;
    Id id = kNone;
    std::string desc;
};
struct Arg {
    ZVal v;
    Value model;
    std::string desc;
};
struct KeyArg {
    int form = 0;       // 0 ZendString slot, 1 ZendString temporary, 2 char const*, 3 string_view,
                        // 4 size_t, 5 int, 6 append
    int slot = 0;
    ZendString temp;
    Id tempId = kNone;
    std::string text;
    bool null = false;
    uint64_t index = 0;
    int small = 0;
    std::string desc;
    // Resolved when the call is made.
    bool refused = false;
    Id keyObj = kNone;
    KeyQuery query;

    char const* cText() const { return null ? nullptr : text.c_str(); }
    std::string_view view() const { return null ? std::string_view() : std::string_view(text); }
};

// Key forms 0 and 1 pass a ZendString.
inline bool isStringKeyForm(int form) { return form == 0 || form == 1; }

}  // namespace fuzz
