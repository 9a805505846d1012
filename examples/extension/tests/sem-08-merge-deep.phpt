--TEST--
zh_merge_deep(): a recursive merge separates every table it edits, so no argument or copy changes
--EXTENSIONS--
zhandles_example
--FILE--
<?php
function config() { return ['db' => ['host' => 'a', 'port' => 1, 'opts' => ['x' => 1]], 'debug' => false, 5 => 'five']; }
$into = config();  // a literal: immutable with the opcode cache
$from = ['db' => ['port' => 2, 'opts' => ['y' => 2]], 'debug' => true, 6 => 'six', 'new' => ['n' => 1]];
$intoCopy = $into;
$nested = $into['db'];
$fromCopy = $from;

$merged = zh_merge_deep($into, $from);
var_dump($merged === array_replace_recursive($into, $from));
var_dump($into === config(), $into === $intoCopy, $nested === config()['db'], $from === $fromCopy);
var_dump($merged['db']);

// Built at run time (counted, shared between variables), merged twice.
$base = [];
for ($i = 0; $i < 3; $i++) {
    $base["k$i"] = ['v' => $i, 'list' => range(0, $i)];
}
$snapshot = $base;
$once = zh_merge_deep($base, ['k1' => ['v' => 'one', 'list' => [9]]]);
$twice = zh_merge_deep($once, ['k1' => ['extra' => true]]);
var_dump($base === $snapshot, $once === array_replace_recursive($base, ['k1' => ['v' => 'one', 'list' => [9]]]));
var_dump($twice['k1'], $once['k1']['extra'] ?? 'absent');

// A nested table behind a reference: replaced by the merged copy, as
// array_replace_recursive() does, and the referenced variable left alone.
$x = ['a' => 1];
$withRef = ['k' => &$x, 'l' => [1]];
$merged = zh_merge_deep($withRef, ['k' => ['b' => 2], 'l' => [1 => 2]]);
var_dump($merged === array_replace_recursive($withRef, ['k' => ['b' => 2], 'l' => [1 => 2]]), $x === ['a' => 1],
         zh_element_kinds($merged));
?>
--EXPECT--
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
array(3) {
  ["host"]=>
  string(1) "a"
  ["port"]=>
  int(2)
  ["opts"]=>
  array(2) {
    ["x"]=>
    int(1)
    ["y"]=>
    int(2)
  }
}
bool(true)
bool(true)
array(3) {
  ["v"]=>
  string(3) "one"
  ["list"]=>
  array(2) {
    [0]=>
    int(9)
    [1]=>
    int(1)
  }
  ["extra"]=>
  bool(true)
}
string(6) "absent"
bool(true)
bool(true)
array(2) {
  [0]=>
  string(5) "value"
  [1]=>
  string(5) "value"
}
