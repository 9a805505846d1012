# expect-failure.cmake - runs a program that must fail, and must say why:
#   cmake -DREGEX=... -P expect-failure.cmake PROGRAM [ARG...]
# Passes when PROGRAM exits non-zero or dies by a signal and its output
# (stdout and stderr together) matches REGEX.
set(cmd)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 0 ${last})
  if(found_script)
    list(APPEND cmd "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} MATCHES "expect-failure\\.cmake$")
    set(found_script ON)
  endif()
endforeach()
execute_process(COMMAND ${cmd} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(rc STREQUAL "0")
  message(FATAL_ERROR "${out}\n${cmd}: exited 0; a failure was expected")
endif()
if(NOT out MATCHES "${REGEX}")
  message(FATAL_ERROR "${out}\n${cmd}: failed (${rc}) without the expected words: ${REGEX}")
endif()
message(STATUS "${cmd}: failed (${rc}) as expected")
