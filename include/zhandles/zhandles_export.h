/// \file
/// The one visibility macro of the library.
#pragma once

/// The library is built with hidden visibility; the classes it exports are
/// marked with ZHANDLES_API as a whole (members, virtual tables, static data).
/// Code linked with the static archive defines ZHANDLES_STATIC (its CMake
/// target and zhandles-static.pc do): then the classes are hidden as a whole,
/// so the extension that carries the library exports nothing of it, and two
/// such extensions in one process each keep their own copy.
///
/// The library's ABI is its exported classes (ZendRefCounted, ZendString,
/// ZendArray, BorrowedString, BorrowedValue, BorrowedArray, and ZVal::dump)
/// and these entry points of zhandles::detail, which the headers' inline code
/// calls from every extension built against them: inRequest, countsPersistent,
/// countsFlagged, shareRare and sharePersistentValue (ZendRefCounted.h),
/// ownedByThread and dropStringRare (ZendString.h), throwNotA
/// (ValueQueries.h), requestCopy and destroyPersistentTable (ZendArray.h),
/// markKeyOwnedByThread (ZendArray-inl.h). Their names, signatures and
/// meanings change only with the SONAME.
#if defined(ZHANDLES_STATIC)
#  define ZHANDLES_API __attribute__((visibility("hidden")))
#else
#  define ZHANDLES_API __attribute__((visibility("default")))
#endif
