/// \file
/// The one visibility macro of the library.
#pragma once

/// The library is built with hidden visibility; the classes it exports are
/// marked with ZHANDLES_API as a whole (members, virtual tables, static data).
/// Code linked with the static archive defines ZHANDLES_STATIC (its CMake
/// target and zhandles-static.pc do): then the classes are hidden as a whole,
/// so the extension that carries the library exports nothing of it, and two
/// such extensions in one process each keep their own copy.
#if defined(ZHANDLES_STATIC)
#  define ZHANDLES_API __attribute__((visibility("hidden")))
#else
#  define ZHANDLES_API __attribute__((visibility("default")))
#endif
