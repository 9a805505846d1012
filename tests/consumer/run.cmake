# run.cmake - installs the library the way users do and uses the installed
# package from elsewhere: the build is configured for one prefix, installed to
# another chosen at install time (cmake --install --prefix), and the installed
# tree is then moved. From the moved tree: a CMake consumer project that runs
# an engine, pkg-config's flags for a compile, and (outside the sanitizer leg,
# whose library cannot load into the php binary) the example extension built
# with phpize and `./configure --with-zhandles=DIR`, loaded into php.
set(configured ${WORK_DIR}/configured-prefix)
set(installed ${WORK_DIR}/installed-prefix)
set(prefix ${WORK_DIR}/moved-prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "failed (${rc}): ${cmd}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/lib -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DZHANDLES_BUILD_TESTS=OFF -DZHANDLES_BUILD_EXAMPLES=OFF -DZHANDLES_SANITIZE=${SANITIZE}
    -DPHP_CONFIG=${PHP_CONFIG} -DCMAKE_INSTALL_PREFIX=${configured})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/lib --parallel)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/lib --prefix ${installed})
if(EXISTS ${configured})
  message(FATAL_ERROR "cmake --install --prefix still wrote to the configured prefix ${configured}")
endif()
file(RENAME ${installed} ${prefix})

# Nothing installed may name the prefixes the tree was configured or installed for.
file(GLOB_RECURSE _installed_text ${prefix}/*.cmake ${prefix}/*.pc)
foreach(f IN LISTS _installed_text)
  file(READ ${f} text)
  foreach(p IN ITEMS ${configured} ${installed})
    string(FIND "${text}" "${p}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${f} names ${p}: the installed package is not relocatable")
    endif()
  endforeach()
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/app -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_PREFIX_PATH=${prefix} -DSANITIZE=${SANITIZE} -DPHP_CONFIG=${PHP_CONFIG})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/app)
run(${WORK_DIR}/app/consumer)
run(${WORK_DIR}/app/consumer_static)
# The static program carries the library itself: no NEEDED entry for libzhandles.
execute_process(COMMAND readelf -d ${WORK_DIR}/app/consumer_static OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR dynamic MATCHES "libzhandles")
  message(FATAL_ERROR "consumer_static: readelf failed or the program needs libzhandles.so:\n${dynamic}")
endif()

# The pkg-config file names everything a compiler needs for the headers.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB _pcdirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
list(JOIN _pcdirs ":" _pcpath)
set(ENV{PKG_CONFIG_PATH} "${_pcpath}")
file(WRITE ${WORK_DIR}/pc.cpp "#include <zhandles/zhandles.h>\nint main() { ZendString s; return s.isNull() ? 0 : 1; }\n")
# The static archive's users link what it calls too ({fmt}): pkg-config --static.
foreach(package IN ITEMS zhandles zhandles-static)
  set(_static "")
  if(package STREQUAL "zhandles-static")
    set(_static --static)
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${_static} ${package} OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know ${package} in ${_pcpath}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(c++ -std=c++17 -fsyntax-only ${WORK_DIR}/pc.cpp ${flags})
  # The archive it names is there, in the moved tree.
  if(package STREQUAL "zhandles-static")
    list(FILTER flags INCLUDE REGEX "libzhandles\\.a$")
    if(NOT flags OR NOT EXISTS "${flags}")
      message(FATAL_ERROR "zhandles-static.pc names no archive in the moved tree: ${flags}")
    endif()
  endif()
endforeach()

if(SANITIZE)
  return()
endif()
# The example extension, built as every extension is, against the moved tree.
unset(ENV{PKG_CONFIG_PATH})
get_filename_component(_php_bin ${PHP_CONFIG} DIRECTORY)
find_program(PHPIZE NAMES phpize HINTS ${_php_bin} REQUIRED)
find_program(PHP_CLI NAMES php HINTS ${_php_bin} REQUIRED)
file(COPY ${SOURCE_DIR}/examples/extension/ DESTINATION ${WORK_DIR}/ext)
function(in_ext)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}/ext RESULT_VARIABLE rc
                  OUTPUT_FILE ${WORK_DIR}/ext.log ERROR_FILE ${WORK_DIR}/ext.log)
  if(NOT rc EQUAL 0)
    file(READ ${WORK_DIR}/ext.log log)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "${log}\nfailed (${rc}): ${cmd}")
  endif()
endfunction()
in_ext(${PHPIZE})
in_ext(./configure --with-zhandles=${prefix} --with-php-config=${PHP_CONFIG})
in_ext(make)
# The module finds libzhandles in the moved tree and works there.
execute_process(COMMAND ${PHP_CLI} -n -d extension=${WORK_DIR}/ext/modules/zhandles_example.so
                -r "echo zh_dump(['k' => 'v']);"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
set(expected "array(1) {\n  [\"k\"]=>\n  string(1) \"v\"\n}")
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "the example extension against ${prefix} gave (${rc}):\n${out}${err}")
endif()
