/// \file
/// The one visibility macro of the library.
#pragma once

/// The library is built with hidden visibility; the classes it exports are
/// marked with ZHANDLES_API as a whole (members, virtual tables, static data).
#if defined(_WIN32)
#  define ZHANDLES_API
#else
#  define ZHANDLES_API __attribute__((visibility("default")))
#endif
