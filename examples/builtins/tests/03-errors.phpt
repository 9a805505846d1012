--TEST--
zhandles_builtins: errors the replacements meet on the way (a throwing __get, keys that are no keys), as the built-ins raise them
--EXTENSIONS--
zhandles_builtins
--FILE--
<?php
class M {
    public function __isset($n) { echo "isset $n\n"; return true; }
    public function __get($n) { echo "get $n\n"; throw new Exception("boom $n"); }
}
class P { public $a = 1; }
try {
    var_dump(array_column([new M, new M, new P, new stdClass, ['a' => 2]], 'a'));
} catch (Exception $e) { echo $e->getMessage(), "\n"; }
try {
    var_dump(array_column([['a' => 1, 'k' => new M], ['a' => 2, 'k' => []]], 'a', 'k'));
} catch (Throwable $e) { echo get_class($e), ' ', $e->getMessage(), "\n"; }
try {
    var_dump(array_column([['a' => 1, 'k' => []], ['a' => 2, 'k' => []]], 'a', 'k'));
} catch (Throwable $e) { echo get_class($e), ' ', $e->getMessage(), "\n"; }
try {
    var_dump(array_combine([new stdClass, new stdClass], [1, 2]));
} catch (Throwable $e) { echo get_class($e), ' ', $e->getMessage(), "\n"; }
try {
    var_dump(array_fill_keys([[1], new stdClass, 'x'], 1));
} catch (Throwable $e) { echo get_class($e), ' ', $e->getMessage(), "\n"; }
?>
--EXPECTF--
isset a
get a
boom a
TypeError %r(Illegal offset type|Cannot access offset of type array on array)%r
TypeError %r(Illegal offset type|Cannot access offset of type array on array)%r
Error Object of class stdClass could not be converted to string

Warning: Array to string conversion in %s on line %d
Error Object of class stdClass could not be converted to string
