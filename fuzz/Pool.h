// Pool.h - the objects an input works on: handles of each class, values, and raw references the caller owns.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include <zend.h>

#include "Model.h"
#include <zhandles/zhandles.h>

namespace fuzz {

// One pool object, rebuilt in place so that every constructor can be used on it.
template <class T>
class Slot {
public:
    Slot() { new (mem_) T(); }
    ~Slot() { get().~T(); }
    Slot(Slot const&) = delete;
    Slot& operator=(Slot const&) = delete;
    T& get() { return *std::launder(reinterpret_cast<T*>(mem_)); }
    // Builds the new object first (so it may read the old one), then destroys
    // the old one and moves the new one in.
    template <class Make>
    void rebuild(Make&& make) {
        alignas(T) unsigned char tmp[sizeof(T)];
        T* fresh = new (tmp) T(make());
        get().~T();
        new (mem_) T(std::move(*fresh));
        fresh->~T();
    }

private:
    alignas(T) unsigned char mem_[sizeof(T)];
};

// Handles of classes derived from the library's, which send the library down
// its virtual paths; they add nothing of their own.
class DerivedString final : public ZendString {
public:
    DerivedString() = default;
    DerivedString(ZendString&& s) noexcept : ZendString(std::move(s)) {}
};
class DerivedArray final : public ZendArray {
public:
    DerivedArray() = default;
    DerivedArray(ZendArray&& a) noexcept : ZendArray(std::move(a)) {}
};

struct Pool {
    Slot<ZendString> s[kStrings - 1];
    Slot<DerivedString> sDerived;
    Slot<ZendArray> a[kArrays - 1];
    Slot<DerivedArray> aDerived;
    Slot<ZVal> v[kValues];
    zend_string* rawStr[kRaw] = {};
    zend_array* rawArr[kRaw] = {};
    zval rawVal[kRaw];
    bool extraKnown[kValues] = {};   // whether the fuzzer wrote the value slot's extra word
    uint32_t extra[kValues] = {};

    Pool() {
        for (auto& z : rawVal) {
            ZVAL_UNDEF(&z);
        }
    }
};

}  // namespace fuzz
