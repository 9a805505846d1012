# run.cmake - installs the library into a scratch prefix, then builds and runs
# a consumer project against the installed package (CMake and pkg-config).
set(prefix ${WORK_DIR}/prefix)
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
    -DPHP_CONFIG=${PHP_CONFIG} -DCMAKE_INSTALL_PREFIX=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/lib --parallel)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/lib)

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
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig:${prefix}/${CMAKE_INSTALL_LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zhandles OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know zhandles")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
file(WRITE ${WORK_DIR}/pc.cpp "#include <zhandles/zhandles.h>\nint main() { ZendString s; return s.isNull() ? 0 : 1; }\n")
run(c++ -std=c++17 -fsyntax-only ${WORK_DIR}/pc.cpp ${flags})
