dnl config.m4 - phpize configuration of zhandles_twin, a second extension on the static zhandles archive.

PHP_ARG_WITH([zhandles-twin],
  [for the zhandles twin extension],
  [AS_HELP_STRING([[--with-zhandles-twin[=DIR]]],
    [Build the twin extension against the static zhandles archive installed
    in DIR (default: found through pkg-config)])],
  [yes])

if test "$PHP_ZHANDLES_TWIN" != "no"; then
  PHP_REQUIRE_CXX()
  PHP_CXX_COMPILE_STDCXX([17], [mandatory], [ZHANDLES_TWIN_STDCXX])
  if test "$PHP_ZHANDLES_TWIN" != "yes"; then
    PKG_CONFIG_PATH="$PHP_ZHANDLES_TWIN/lib/pkgconfig:$PHP_ZHANDLES_TWIN/lib64/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
    export PKG_CONFIG_PATH
  fi
  PKG_CHECK_MODULES_STATIC([ZHANDLES], [zhandles-static >= 0.2])
  PHP_EVAL_INCLINE([$ZHANDLES_CFLAGS])
  for zh_flag in $ZHANDLES_CFLAGS; do
    case $zh_flag in -D*) ZHANDLES_TWIN_DEFS="$ZHANDLES_TWIN_DEFS $zh_flag" ;; esac
  done
  ZHANDLES_TWIN_SHARED_LIBADD="-flto=auto"
  for zh_flag in $ZHANDLES_LIBS; do
    case $zh_flag in
      *.a) ZHANDLES_TWIN_SHARED_LIBADD="$ZHANDLES_TWIN_SHARED_LIBADD $zh_flag" ;;
      *) PHP_EVAL_LIBLINE([$zh_flag], [ZHANDLES_TWIN_SHARED_LIBADD]) ;;
    esac
  done
  PHP_SUBST([ZHANDLES_TWIN_SHARED_LIBADD])
  PHP_NEW_EXTENSION([zhandles_twin], [twin.cpp], [$ext_shared], [],
    [$ZHANDLES_TWIN_STDCXX $ZHANDLES_TWIN_DEFS -flto=auto -DZEND_ENABLE_STATIC_TSRMLS_CACHE=1 -Wall -Wextra -Wno-unused-parameter], [cxx])
fi
