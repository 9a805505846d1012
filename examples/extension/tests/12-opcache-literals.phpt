--TEST--
With the opcode cache, literal arrays are immutable and literal strings interned: read, never counted, never written
--EXTENSIONS--
zhandles_example
--INI--
opcache.enable=1
opcache.enable_cli=1
--SKIPIF--
<?php if (!function_exists('opcache_get_status')) die('skip the opcode cache is not available'); ?>
--FILE--
<?php
// A counted string made at run time: the optimizer folds calls on literals.
function fresh(string $text): string { return str_repeat($text, 1); }

var_dump(opcache_get_status(false)['opcache_enabled']);

$literal = ['name' => 'abc', 'list' => [1, 2, 3]];
echo json_encode(zh_info($literal)), "\n", json_encode(zh_info($literal['list'])), "\n", json_encode(zh_info('abc')), "\n";
echo json_encode(zh_info(fresh('abc'))), "\n";

// Lookups, walks and dumps read immutable tables like any other.
echo zh_dump($literal), "\n";
var_dump(zh_get($literal, 'name'), zh_has($literal['list'], 2), json_encode(zh_walk($literal['list'], true)));

// Removal works on a counted copy and leaves the literal alone.
$copy = zh_remove($literal, 'name');
echo json_encode(zh_info($copy)), "\n";
var_dump(array_keys($copy), zh_info($literal)['immutable'], array_keys($literal));

// A table built from literal pairs shares the interned strings and the
// immutable nested table without counting them. (debug_zval_dump names
// packed tables from 8.3 on.)
$built = zh_build([['k', 'interned'], ['list', [1, 2]]]);
debug_zval_dump($built);
?>
--EXPECTF--
bool(true)
{"type":"array","counted":false,"immutable":true,"persistent":false,"packed":false}
{"type":"array","counted":false,"immutable":true,"persistent":false,"packed":true}
{"type":"string","counted":false,"immutable":true,"persistent":false}
{"type":"string","counted":true,"immutable":false,"persistent":false,"refcount":1}
array(2) {
  ["name"]=>
  string(3) "abc"
  ["list"]=>
  array(3) {
    [0]=>
    int(1)
    [1]=>
    int(2)
    [2]=>
    int(3)
  }
}
string(3) "abc"
bool(true)
string(19) "[[2,3],[1,2],[0,1]]"
{"type":"array","counted":true,"immutable":false,"persistent":false,"refcount":2,"packed":false}
array(1) {
  [0]=>
  string(4) "list"
}
bool(true)
array(2) {
  [0]=>
  string(4) "name"
  [1]=>
  string(4) "list"
}
array(2) refcount(2){
  ["k"]=>
  string(8) "interned" interned
  ["list"]=>
  array(2) %r(packed )?%rinterned {
    [0]=>
    int(1)
    [1]=>
    int(2)
  }
}
