--TEST--
Without the opcode cache, literal arrays are counted tables (a built table holds one reference on them) and literal strings stay interned
--EXTENSIONS--
zhandles_example
--INI--
opcache.enable_cli=0
--FILE--
<?php
$literal = ['name' => 'abc', 'list' => [1, 2, 3]];
$info = zh_info($literal);
var_dump($info['counted'], $info['immutable'], zh_info('abc')['immutable'], zh_info(PHP_VERSION)['persistent']);

// The count: the compiled literal, $literal, and the argument. A built table
// holds one reference more and gives it back with the table.
echo zh_info($literal)['refcount'], "\n";
$built = zh_build([['copy', $literal]]);
echo zh_info($literal)['refcount'], "\n";
unset($built);
echo zh_info($literal)['refcount'], "\n";

// Removal goes to a copy; the literal stays as it was.
$copy = zh_remove($literal, 'list');
var_dump(array_keys($copy), array_keys($literal), zh_info($literal)['refcount']);
?>
--EXPECT--
bool(true)
bool(false)
bool(true)
bool(true)
3
4
3
array(1) {
  [0]=>
  string(4) "name"
}
array(2) {
  [0]=>
  string(4) "name"
  [1]=>
  string(4) "list"
}
int(3)
