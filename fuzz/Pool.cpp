// Pool.cpp - releases of the pool's raw references, done as engine code would.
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

void Fuzzer::releaseRawStr(int k) {
    if (pool_.rawStr[k] != nullptr) {
        zend_string_release(pool_.rawStr[k]);
    }
    pool_.rawStr[k] = nullptr;
    m_.rawStr[k] = kNone;
}

void Fuzzer::releaseRawArr(int k) {
    if (pool_.rawArr[k] != nullptr) {
        rawDropped_ = m_.rawArr[k];
        zend_array_release(pool_.rawArr[k]);
    }
    pool_.rawArr[k] = nullptr;
    m_.rawArr[k] = kNone;
}

void Fuzzer::releaseRawVal(int k) {
    releaseZval(&pool_.rawVal[k]);
    m_.rawVal[k] = Value();
}

}  // namespace fuzz
