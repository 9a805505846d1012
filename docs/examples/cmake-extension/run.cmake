# run.cmake - installs the library into a scratch prefix, builds the CMake
# extension module of docs/extension.md against it and loads it into php.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The module goes into the ordinary php binary: no sanitizer build here.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/lib -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DZHANDLES_BUILD_TESTS=OFF -DZHANDLES_BUILD_EXAMPLES=OFF -DZHANDLES_SANITIZE=OFF
    -DPHP_CONFIG=${PHP_CONFIG} -DCMAKE_INSTALL_PREFIX=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/lib --parallel 4)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/lib)

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/docs/examples/cmake-extension -B ${WORK_DIR}/module
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix} -DPHP_CONFIG=${PHP_CONFIG}
    -DBOUNDARY_DIR=${SOURCE_DIR}/examples/extension)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/module)

execute_process(COMMAND ${PHP_CONFIG} --php-binary OUTPUT_VARIABLE php OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE ${WORK_DIR}/greet.php "<?php echo greet('world') ?>")
run(${php} -n -d extension=${WORK_DIR}/module/greeting.so ${WORK_DIR}/greet.php)
if(NOT output STREQUAL "hello, world")
  message(FATAL_ERROR "the module printed \"${output}\", not \"hello, world\"")
endif()
