# The library's sources, relative to the tree's root: the one list that the
# shared library, the static archive and the fuzzer are built from.
set(ZHANDLES_LIBRARY_SOURCES
  src/ZendRefCounted.cpp
  src/ZendString.cpp
  src/ZendArray.cpp
  src/ZVal.cpp
  src/ZendObject.cpp
  src/Iterable.cpp
  src/Dump.cpp)
