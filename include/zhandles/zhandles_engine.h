/// \file
/// The engines this library builds against, and a check at
/// compile time of every engine layout and flag value it relies on.
///
/// The handles read and write engine memory directly (type info words, counts,
/// flag bits, slot arrays), so an engine that moved one of these would not
/// fail, it would corrupt memory. Every such fact is asserted here, against the
/// headers of the engine being compiled against; a future engine that changes
/// one stops the build with a message naming it. Supported: PHP 8.2 to 8.5,
/// non-thread-safe and thread-safe (ZTS) builds, 64-bit. The layouts are the
/// same in both: a thread-safe engine keeps its globals per thread, not its
/// values, and counts as a non-thread-safe one does (plain counts, each
/// request's memory its own thread's; start-up data shared read-only, which
/// the handles never count during requests). Packed tables hold bare zvals only from 8.2
/// on, which is why 8.1 and older stay out.
#pragma once

#include <cstddef>

#include <php_version.h>
#include <zend.h>
#include <zend_hash.h>
#include <zend_smart_str_public.h>
#include <zend_string.h>
#include <zend_types.h>

#if !defined(PHP_VERSION_ID) || PHP_VERSION_ID < 80200
#  error "zhandles needs PHP 8.2 or later: before 8.2 a packed table holds Buckets, not bare zvals"
#endif
#if PHP_VERSION_ID >= 80600
#  error "zhandles knows PHP 8.2 to 8.5: check the layouts asserted in zhandles_engine.h against this engine"
#endif

namespace zhandles::detail::layout {

/// Asserts one engine fact at compile time, naming it in the message; undefined
/// again at the end of this header.
#define ZH_LAYOUT(cond, what) static_assert(cond, "zhandles: this engine differs from PHP 8.2-8.5: " what)

// Word sizes: the sizes and offsets below are those of a 64-bit engine.
ZH_LAYOUT(sizeof(void*) == 8 && sizeof(size_t) == 8, "a 64-bit engine is required");
ZH_LAYOUT(sizeof(zend_long) == 8 && sizeof(zend_ulong) == 8, "zend_long/zend_ulong are not 64 bits");
ZH_LAYOUT(sizeof(uint32_t) == 4, "uint32_t is not 32 bits");

// zval: the value word, then the type info word, then the extra word (u2)
// that copies keep.
ZH_LAYOUT(sizeof(zval) == 16, "sizeof(zval)");
ZH_LAYOUT(offsetof(zval, value) == 0, "offsetof(zval, value)");
ZH_LAYOUT(offsetof(zval, u1.type_info) == 8, "offsetof(zval, u1.type_info)");
ZH_LAYOUT(offsetof(zval, u2) == 12, "offsetof(zval, u2)");
ZH_LAYOUT(sizeof(zend_value) == 8, "sizeof(zend_value)");

// The zend_refcounted header every counted object starts with: the count,
// then the type info word (GC type in the low bits, flags above).
ZH_LAYOUT(sizeof(zend_refcounted_h) == 8, "sizeof(zend_refcounted_h)");
ZH_LAYOUT(offsetof(zend_refcounted, gc.refcount) == 0, "offsetof(zend_refcounted, gc.refcount)");
ZH_LAYOUT(offsetof(zend_refcounted, gc.u.type_info) == 4, "offsetof(zend_refcounted, gc.u.type_info)");

// zend_string: header, hash, length, then the text in the same block.
ZH_LAYOUT(offsetof(zend_string, gc) == 0, "offsetof(zend_string, gc)");
ZH_LAYOUT(offsetof(zend_string, h) == 8, "offsetof(zend_string, h)");
ZH_LAYOUT(offsetof(zend_string, len) == 16, "offsetof(zend_string, len)");
ZH_LAYOUT(offsetof(zend_string, val) == 24, "offsetof(zend_string, val)");
ZH_LAYOUT(_ZSTR_HEADER_SIZE == 24, "_ZSTR_HEADER_SIZE");
ZH_LAYOUT(sizeof(zend_string) == 32, "sizeof(zend_string)");
ZH_LAYOUT(ZEND_MM_ALIGNMENT == 8, "ZEND_MM_ALIGNMENT");

// zend_array: one slot array, read as Buckets (hash) or bare zvals (packed)
// at the same address.
ZH_LAYOUT(offsetof(zend_array, gc) == 0, "offsetof(zend_array, gc)");
ZH_LAYOUT(offsetof(zend_array, u.flags) == 8, "offsetof(zend_array, u.flags)");
ZH_LAYOUT(offsetof(zend_array, nTableMask) == 12, "offsetof(zend_array, nTableMask)");
ZH_LAYOUT(offsetof(zend_array, arData) == 16, "offsetof(zend_array, arData)");
ZH_LAYOUT(offsetof(zend_array, arPacked) == offsetof(zend_array, arData), "arPacked does not share arData's place");
ZH_LAYOUT(offsetof(zend_array, nNumUsed) == 24, "offsetof(zend_array, nNumUsed)");
ZH_LAYOUT(offsetof(zend_array, nNumOfElements) == 28, "offsetof(zend_array, nNumOfElements)");
ZH_LAYOUT(offsetof(zend_array, nTableSize) == 32, "offsetof(zend_array, nTableSize)");
ZH_LAYOUT(offsetof(zend_array, nInternalPointer) == 36, "offsetof(zend_array, nInternalPointer)");
ZH_LAYOUT(offsetof(zend_array, nNextFreeElement) == 40, "offsetof(zend_array, nNextFreeElement)");
ZH_LAYOUT(offsetof(zend_array, pDestructor) == 48, "offsetof(zend_array, pDestructor)");
ZH_LAYOUT(sizeof(zend_array) == 56, "sizeof(zend_array)");

// Bucket: the value first (a slot pointer is also a zval pointer), then the
// numeric key or hash, then the string key.
ZH_LAYOUT(sizeof(Bucket) == 32, "sizeof(Bucket)");
ZH_LAYOUT(offsetof(Bucket, val) == 0, "offsetof(Bucket, val)");
ZH_LAYOUT(offsetof(Bucket, h) == 16, "offsetof(Bucket, h)");
ZH_LAYOUT(offsetof(Bucket, key) == 24, "offsetof(Bucket, key)");

// smart_str: the string being built and the capacity of its text.
ZH_LAYOUT(sizeof(smart_str) == 16, "sizeof(smart_str)");
ZH_LAYOUT(offsetof(smart_str, s) == 0, "offsetof(smart_str, s)");
ZH_LAYOUT(offsetof(smart_str, a) == 8, "offsetof(smart_str, a)");

// Type codes, as stored in the low byte of a zval's type info and of a
// counted object's GC type.
ZH_LAYOUT(IS_UNDEF == 0 && IS_NULL == 1 && IS_FALSE == 2 && IS_TRUE == 3, "IS_UNDEF/IS_NULL/IS_FALSE/IS_TRUE");
ZH_LAYOUT(IS_LONG == 4 && IS_DOUBLE == 5 && IS_STRING == 6 && IS_ARRAY == 7, "IS_LONG/IS_DOUBLE/IS_STRING/IS_ARRAY");
ZH_LAYOUT(IS_OBJECT == 8 && IS_RESOURCE == 9 && IS_REFERENCE == 10, "IS_OBJECT/IS_RESOURCE/IS_REFERENCE");
ZH_LAYOUT(IS_CONSTANT_AST == 11 && IS_INDIRECT == 12 && IS_PTR == 13, "IS_CONSTANT_AST/IS_INDIRECT/IS_PTR");
ZH_LAYOUT(Z_TYPE_FLAGS_SHIFT == 8 && IS_TYPE_REFCOUNTED == 1 && IS_TYPE_COLLECTABLE == 2, "zval type flags");
ZH_LAYOUT(IS_STRING_EX == 0x106 && IS_INTERNED_STRING_EX == IS_STRING, "IS_STRING_EX/IS_INTERNED_STRING_EX");
ZH_LAYOUT(IS_ARRAY_EX == 0x307, "IS_ARRAY_EX");

// GC type info: the type in the low four bits, flags above it unshifted (the
// library tests flag bits on the whole word).
ZH_LAYOUT(GC_TYPE_MASK == 0xf && GC_FLAGS_MASK == 0x3f0 && GC_FLAGS_SHIFT == 0, "GC type info masks");
ZH_LAYOUT(GC_NOT_COLLECTABLE == (1 << 4), "GC_NOT_COLLECTABLE");
ZH_LAYOUT(GC_PROTECTED == (1 << 5), "GC_PROTECTED");
ZH_LAYOUT(GC_IMMUTABLE == (1 << 6), "GC_IMMUTABLE");
ZH_LAYOUT(GC_PERSISTENT == (1 << 7), "GC_PERSISTENT");
ZH_LAYOUT(GC_PERSISTENT_LOCAL == (1 << 8), "GC_PERSISTENT_LOCAL");
ZH_LAYOUT(GC_STRING == (IS_STRING | GC_NOT_COLLECTABLE) && GC_ARRAY == IS_ARRAY, "GC_STRING/GC_ARRAY");
ZH_LAYOUT(IS_STR_INTERNED == GC_IMMUTABLE && IS_STR_PERSISTENT == GC_PERSISTENT, "IS_STR_INTERNED/IS_STR_PERSISTENT");
ZH_LAYOUT(IS_STR_PERMANENT == (1 << 8), "IS_STR_PERMANENT");
ZH_LAYOUT(IS_ARRAY_IMMUTABLE == GC_IMMUTABLE && IS_ARRAY_PERSISTENT == GC_PERSISTENT,
          "IS_ARRAY_IMMUTABLE/IS_ARRAY_PERSISTENT");

// Table flags.
ZH_LAYOUT(HASH_FLAG_PACKED == (1 << 2), "HASH_FLAG_PACKED");

#undef ZH_LAYOUT

}  // namespace zhandles::detail::layout
