dnl config.m4 - phpize configuration of zhandles_probe, the fault and semantics probes (built as the example extension is: shared or static).

PHP_ARG_WITH([zhandles],
  [for the zhandles library],
  [AS_HELP_STRING([[--with-zhandles[=DIR]]],
    [Build the zhandles probe extension against the zhandles library
    installed in DIR (default: found through pkg-config)])],
  [yes])

PHP_ARG_WITH([zhandles-static],
  [whether to link the zhandles library statically],
  [AS_HELP_STRING([--with-zhandles-static],
    [Link the static archive libzhandles.a (zhandles-static.pc) into the
    module with link-time optimisation: one .so without a run-time
    dependency on libzhandles.so, exporting nothing of the library])],
  [no],
  [no])

if test "$PHP_ZHANDLES" != "no"; then
  PHP_REQUIRE_CXX()
  PHP_CXX_COMPILE_STDCXX([17], [mandatory], [ZHANDLES_PROBE_STDCXX])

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

  dnl The package gives the headers, the engine's include directories and
  dnl -lzhandles; a -L path also becomes the module's run path. The
  dnl library takes its engine symbols from the php binary, as the module does.
  dnl The static form, asked with --static, gives the archive by its path (so
  dnl that the linker cannot pick libzhandles.so instead), {fmt}, which the
  dnl archive's objects call, and -DZHANDLES_STATIC, which keeps
  dnl the library's classes hidden inside the module. Compiling and linking
  dnl with -flto lets the archive's LTO objects inline into the module.
  ZHANDLES_PROBE_LTO=""
  if test "$PHP_ZHANDLES_STATIC" != "no"; then
    PKG_CHECK_MODULES_STATIC([ZHANDLES], [zhandles-static >= 0.2])
    ZHANDLES_PROBE_LTO="-flto=auto"
    ZHANDLES_PROBE_SHARED_LIBADD="$ZHANDLES_PROBE_SHARED_LIBADD $ZHANDLES_PROBE_LTO"
    PHP_EVAL_INCLINE([$ZHANDLES_CFLAGS])
    for zh_flag in $ZHANDLES_CFLAGS; do
      case $zh_flag in -D*) ZHANDLES_PROBE_DEFS="$ZHANDLES_PROBE_DEFS $zh_flag" ;; esac
    done
    for zh_flag in $ZHANDLES_LIBS; do
      case $zh_flag in
        *.a) ZHANDLES_PROBE_SHARED_LIBADD="$ZHANDLES_PROBE_SHARED_LIBADD $zh_flag" ;;
        *) PHP_EVAL_LIBLINE([$zh_flag], [ZHANDLES_PROBE_SHARED_LIBADD]) ;;
      esac
    done
  else
    PKG_CHECK_MODULES([ZHANDLES], [zhandles >= 0.2])
    PHP_EVAL_INCLINE([$ZHANDLES_CFLAGS])
    PHP_EVAL_LIBLINE([$ZHANDLES_LIBS], [ZHANDLES_PROBE_SHARED_LIBADD])
  fi
  PHP_SUBST([ZHANDLES_PROBE_SHARED_LIBADD])

  dnl The probes make refused edits on purpose (at module start-up too) and
  dnl print the answers their tests expect: refusals are not reported as warnings.
  PHP_NEW_EXTENSION([zhandles_probe],
    [probe.cpp],
    [$ext_shared],
    [],
    [$ZHANDLES_PROBE_STDCXX $ZHANDLES_PROBE_DEFS $ZHANDLES_PROBE_LTO -DZHANDLES_REPORT_REFUSALS=0 -DZEND_ENABLE_STATIC_TSRMLS_CACHE=1 -Wall -Wextra -Wno-unused-parameter],
    [cxx])
fi
