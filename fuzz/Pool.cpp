// Pool.cpp - releases of the pool's raw references, done as engine code would.
//
// Request code takes no reference on start-up data and gives none back: a raw
// slot that holds it (handed over by a handle, which held it uncounted) only
// forgets it.
#include <zend.h>
#include <zend_string.h>

#include "Fuzzer.h"

namespace fuzz {

void Fuzzer::releaseZval(zval* z) {
    if (Z_TYPE_P(z) == IS_STRING) {
        zend_string_release(Z_STR_P(z));
    } else {
        zval_ptr_dtor(z);
    }
    ZVAL_UNDEF(z);
}

bool Fuzzer::startupValue(Value const& v) const {
    return (v.type() == IS_STRING || v.type() == IS_ARRAY) && v.obj != kNone && m_.obj(v.obj).startup;
}

void Fuzzer::releaseRawStr(int k) {
    if (pool_.rawStr[k] != nullptr && !O(m_.rawStr[k]).startup) {
        zend_string_release(pool_.rawStr[k]);
    }
    pool_.rawStr[k] = nullptr;
    m_.rawStr[k] = kNone;
}

void Fuzzer::releaseRawArr(int k) {
    if (pool_.rawArr[k] != nullptr && !O(m_.rawArr[k]).startup) {
        rawDropped_.push_back(m_.rawArr[k]);
        zend_array_release(pool_.rawArr[k]);
    }
    pool_.rawArr[k] = nullptr;
    m_.rawArr[k] = kNone;
}

void Fuzzer::releaseRawVal(int k) {
    if (startupValue(m_.rawVal[k])) {
        ZVAL_UNDEF(&pool_.rawVal[k]);
    } else {
        releaseZval(&pool_.rawVal[k]);
    }
    m_.rawVal[k] = Value();
}

}  // namespace fuzz
