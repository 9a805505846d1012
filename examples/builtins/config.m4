dnl config.m4 - phpize configuration of zhandles_builtins: engine built-ins rewritten on the zhandles library.

PHP_ARG_WITH([zhandles],
  [for the zhandles library],
  [AS_HELP_STRING([[--with-zhandles[=DIR]]],
    [Build the built-ins extension against the zhandles library installed
    in DIR (default: found through pkg-config)])],
  [yes])

PHP_ARG_WITH([zhandles-static],
  [whether to link the zhandles library statically],
  [AS_HELP_STRING([--with-zhandles-static],
    [Link the static archive libzhandles.a (zhandles-static.pc) into the
    module with link-time optimisation])],
  [no],
  [no])

if test "$PHP_ZHANDLES" != "no"; then
  PHP_REQUIRE_CXX()
  PHP_CXX_COMPILE_STDCXX([17], [mandatory], [ZHANDLES_BUILTINS_STDCXX])

  if test "$PHP_ZHANDLES" != "yes"; then
    for zh_pcdir in "$PHP_ZHANDLES"/lib/pkgconfig "$PHP_ZHANDLES"/lib64/pkgconfig "$PHP_ZHANDLES"/lib/*/pkgconfig; do
      if test -f "$zh_pcdir/zhandles.pc"; then
        PKG_CONFIG_PATH="$zh_pcdir${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
        export PKG_CONFIG_PATH
        break
      fi
    done
  fi

  dnl As in the example extension: libzhandles.so by default, the static
  dnl archive with -flto and -DZHANDLES_STATIC with --with-zhandles-static.
  ZHANDLES_BUILTINS_LTO=""
  if test "$PHP_ZHANDLES_STATIC" != "no"; then
    PKG_CHECK_MODULES_STATIC([ZHANDLES], [zhandles-static >= 0.2])
    ZHANDLES_BUILTINS_LTO="-flto=auto"
    ZHANDLES_BUILTINS_SHARED_LIBADD="$ZHANDLES_BUILTINS_SHARED_LIBADD $ZHANDLES_BUILTINS_LTO"
    PHP_EVAL_INCLINE([$ZHANDLES_CFLAGS])
    for zh_flag in $ZHANDLES_CFLAGS; do
      case $zh_flag in -D*) ZHANDLES_BUILTINS_DEFS="$ZHANDLES_BUILTINS_DEFS $zh_flag" ;; esac
    done
    for zh_flag in $ZHANDLES_LIBS; do
      case $zh_flag in
        *.a) ZHANDLES_BUILTINS_SHARED_LIBADD="$ZHANDLES_BUILTINS_SHARED_LIBADD $zh_flag" ;;
        *) PHP_EVAL_LIBLINE([$zh_flag], [ZHANDLES_BUILTINS_SHARED_LIBADD]) ;;
      esac
    done
  else
    PKG_CHECK_MODULES([ZHANDLES], [zhandles >= 0.2])
    PHP_EVAL_INCLINE([$ZHANDLES_CFLAGS])
    PHP_EVAL_LIBLINE([$ZHANDLES_LIBS], [ZHANDLES_BUILTINS_SHARED_LIBADD])
  fi
  PHP_SUBST([ZHANDLES_BUILTINS_SHARED_LIBADD])

  dnl One source file a function, beside the module. The replacements expect
  dnl some refusals (an append past the last index, as the built-ins meet it)
  dnl and answer them as the built-ins do: none is reported as a warning.
  PHP_NEW_EXTENSION([zhandles_builtins],
    [builtins.cpp array_flip.cpp array_count_values.cpp array_column.cpp array_combine.cpp array_fill_keys.cpp array_pad.cpp array_chunk.cpp array_slice.cpp array_merge_recursive.cpp array_replace_recursive.cpp array_walk.cpp array_map.cpp array_filter.cpp iterator_to_array.cpp get_object_vars.cpp],
    [$ext_shared],
    [],
    [$ZHANDLES_BUILTINS_STDCXX $ZHANDLES_BUILTINS_DEFS $ZHANDLES_BUILTINS_LTO -DZHANDLES_REPORT_REFUSALS=0 -DZEND_ENABLE_STATIC_TSRMLS_CACHE=1 -Wall -Wextra -Wno-unused-parameter],
    [cxx])
fi
