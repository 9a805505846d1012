# Checks that the public headers include one another only downward: each
# header's #include "..." lines name only headers listed before it in
# HEADERS (the umbrella's order), so no include cycle can form.
#
#   cmake -DDIR=include/zhandles -DHEADERS="a.h;b.h;..." -P header-order.cmake
set(_seen "")
set(_bad 0)
foreach(_header IN LISTS HEADERS)
  file(STRINGS "${DIR}/${_header}" _includes REGEX "^#[ \t]*include[ \t]+\"")
  foreach(_line IN LISTS _includes)
    string(REGEX REPLACE "^#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" _included "${_line}")
    list(FIND _seen "${_included}" _at)
    if(_at LESS 0)
      message(SEND_ERROR "${_header} includes ${_included}, which is not one of the headers before it")
      math(EXPR _bad "${_bad} + 1")
    endif()
  endforeach()
  list(APPEND _seen "${_header}")
endforeach()
list(LENGTH _seen _count)
if(_bad EQUAL 0)
  message(STATUS "${_count} headers, each including only headers before it")
endif()
