dnl config.m4 - phpize configuration of the zhandles example extension (C++17, linked with libzhandles).

PHP_ARG_WITH([zhandles],
  [for the zhandles library],
  [AS_HELP_STRING([[--with-zhandles[=DIR]]],
    [Build the zhandles example extension against the zhandles library
    installed in DIR (default: found through pkg-config)])],
  [yes])

if test "$PHP_ZHANDLES" != "no"; then
  PHP_REQUIRE_CXX()
  PHP_CXX_COMPILE_STDCXX([17], [mandatory], [ZHANDLES_EXAMPLE_STDCXX])

  dnl An install prefix given with the option goes first on the pkg-config path.
  if test "$PHP_ZHANDLES" != "yes"; then
    for zh_pcdir in "$PHP_ZHANDLES"/lib/pkgconfig "$PHP_ZHANDLES"/lib64/pkgconfig "$PHP_ZHANDLES"/lib/*/pkgconfig; do
      if test -f "$zh_pcdir/zhandles.pc"; then
        PKG_CONFIG_PATH="$zh_pcdir${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
        export PKG_CONFIG_PATH
        break
      fi
    done
  fi

  dnl The package gives the headers, the engine's include directories, {fmt}
  dnl and -lzhandles; a -L path also becomes the module's run path. The
  dnl library takes its engine symbols from the php binary, as the module does.
  PKG_CHECK_MODULES([ZHANDLES], [zhandles >= 0.1])
  PHP_EVAL_INCLINE([$ZHANDLES_CFLAGS])
  PHP_EVAL_LIBLINE([$ZHANDLES_LIBS], [ZHANDLES_EXAMPLE_SHARED_LIBADD])
  PHP_SUBST([ZHANDLES_EXAMPLE_SHARED_LIBADD])

  PHP_NEW_EXTENSION([zhandles_example],
    [zhandles_example.cpp],
    [$ext_shared],
    [],
    [$ZHANDLES_EXAMPLE_STDCXX -Wall -Wextra -Wno-unused-parameter],
    [cxx])
fi
