# FindPHP.cmake - finds the PHP engine through php-config.
#
#   PHP_CONFIG          php-config to ask (cache variable; default: the one on PATH)
#   PHP_VERSION         the engine version, e.g. 8.5.7
#   PHP_INCLUDE_DIRS    the engine's header directories
#   PHP_EMBED_LIBRARY   the embed SAPI library (libphp), when installed
#   PHP_EXTENSION_DIR   where the engine's shared extensions are (opcache.so)
#   PHP_DEBUG           ON for a debug build of the engine (--enable-debug: ZEND_DEBUG)
#   PHP_ZTS             ON for a thread-safe build of the engine (--enable-zts: ZTS)
#
# Targets: PHP::headers (include directories only: extensions and this
# library take the engine's symbols from the hosting process) and, when the
# embed SAPI is installed, PHP::embed (headers plus libphp, for programs that
# start an engine of their own).
find_program(PHP_CONFIG NAMES php-config php-config8.5 php-config8.4 php-config8.3 php-config8.2 DOC "php-config of the PHP engine to build against")

if(PHP_CONFIG)
  execute_process(COMMAND ${PHP_CONFIG} --version OUTPUT_VARIABLE PHP_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" PHP_VERSION_MAJOR_MINOR "${PHP_VERSION}")
  execute_process(COMMAND ${PHP_CONFIG} --include-dir OUTPUT_VARIABLE _php_include_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${PHP_CONFIG} --prefix OUTPUT_VARIABLE _php_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${PHP_CONFIG} --extension-dir OUTPUT_VARIABLE PHP_EXTENSION_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(PHP_INCLUDE_DIRS
    ${_php_include_dir} ${_php_include_dir}/main ${_php_include_dir}/TSRM
    ${_php_include_dir}/Zend ${_php_include_dir}/ext ${_php_include_dir}/ext/date/lib)
  set(PHP_ZTS OFF)
  set(PHP_DEBUG OFF)
  if(EXISTS ${_php_include_dir}/main/php_config.h)
    file(STRINGS ${_php_include_dir}/main/php_config.h _php_zts REGEX "^#define ZTS 1")
    if(_php_zts)
      set(PHP_ZTS ON)
    endif()
    file(STRINGS ${_php_include_dir}/main/php_config.h _php_debug REGEX "^#define ZEND_DEBUG 1")
    if(_php_debug)
      set(PHP_DEBUG ON)
    endif()
  endif()
  find_library(PHP_EMBED_LIBRARY NAMES php php${PHP_VERSION_MAJOR_MINOR} php8 HINTS ${_php_prefix}/lib ${_php_prefix}/lib64 NO_DEFAULT_PATH)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(PHP REQUIRED_VARS PHP_CONFIG PHP_INCLUDE_DIRS VERSION_VAR PHP_VERSION)

if(PHP_FOUND)
  # Packed tables hold bare zvals from 8.2 on; 8.6 is not known yet.
  if(PHP_VERSION VERSION_LESS 8.2 OR NOT PHP_VERSION VERSION_LESS 8.6)
    message(FATAL_ERROR "PHP ${PHP_VERSION} found through ${PHP_CONFIG}; PHP 8.2 to 8.5 is required")
  endif()
  if(NOT TARGET PHP::headers)
    add_library(PHP::headers INTERFACE IMPORTED)
    set_target_properties(PHP::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${PHP_INCLUDE_DIRS}")
  endif()
  if(PHP_EMBED_LIBRARY AND NOT TARGET PHP::embed)
    add_library(PHP::embed UNKNOWN IMPORTED)
    set_target_properties(PHP::embed PROPERTIES
      IMPORTED_LOCATION "${PHP_EMBED_LIBRARY}"
      INTERFACE_LINK_LIBRARIES PHP::headers
      INTERFACE_INCLUDE_DIRECTORIES "${_php_include_dir}/sapi/embed")
  endif()
endif()
