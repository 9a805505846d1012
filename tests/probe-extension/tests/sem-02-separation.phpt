--TEST--
Separation: a by-reference argument is edited alone, a kept table leaves earlier results unchanged, (array)$object leaves the object alone
--EXTENSIONS--
zhandles_probe
--FILE--
<?php
// A by-reference argument: only the caller's variable changes.
$a = [1, 2];
$copy = $a;
$nested = ['inner' => $a];
zh_push_ref($a, 3);
var_dump($a, $copy, $nested['inner']);

// A literal (immutable with the opcode cache) is separated as well.
function literal() { return ['x', 'y']; }
$lit = literal();
zh_push_ref($lit, 'z');
var_dump($lit, literal());

// A variable bound by reference sees the edit; its copies do not.
$target = ['t'];
$ref = &$target;
$snapshot = $target;
zh_push_ref($ref, 'u');
var_dump($target, $snapshot);

// An element passed by reference.
$outer = ['list' => [1]];
$outerCopy = $outer;
zh_push_ref($outer['list'], 2);
var_dump($outer['list'], $outerCopy['list']);

// Not an array: a TypeError, nothing changed.
$number = 5;
try {
    zh_push_ref($number, 1);
} catch (TypeError $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}

// A table kept between calls: each result keeps what it had.
$first = zh_kept('one');
$second = zh_kept('two');
$third = zh_kept('three');
var_dump($first, $second, $third);

// (array)$object shares the object's property table: the edit goes to a copy.
$object = new stdClass;
$object->a = 1;
$with = zh_with((array)$object, 'b', 2);
var_dump($object, $with);
$props = (array)$object;
$again = zh_with($props, 'a', 'changed');
var_dump($object->a, $props['a'], $again['a']);
?>
--EXPECT--
array(3) {
  [0]=>
  int(1)
  [1]=>
  int(2)
  [2]=>
  int(3)
}
array(2) {
  [0]=>
  int(1)
  [1]=>
  int(2)
}
array(2) {
  [0]=>
  int(1)
  [1]=>
  int(2)
}
array(3) {
  [0]=>
  string(1) "x"
  [1]=>
  string(1) "y"
  [2]=>
  string(1) "z"
}
array(2) {
  [0]=>
  string(1) "x"
  [1]=>
  string(1) "y"
}
array(2) {
  [0]=>
  string(1) "t"
  [1]=>
  string(1) "u"
}
array(1) {
  [0]=>
  string(1) "t"
}
array(2) {
  [0]=>
  int(1)
  [1]=>
  int(2)
}
array(1) {
  [0]=>
  int(1)
}
TypeError: zh_push_ref(): Argument #1 ($list) must be of type array, int given
array(1) {
  [0]=>
  string(3) "one"
}
array(2) {
  [0]=>
  string(3) "one"
  [1]=>
  string(3) "two"
}
array(3) {
  [0]=>
  string(3) "one"
  [1]=>
  string(3) "two"
  [2]=>
  string(5) "three"
}
object(stdClass)#2 (1) {
  ["a"]=>
  int(1)
}
array(2) {
  ["a"]=>
  int(1)
  ["b"]=>
  int(2)
}
int(1)
int(1)
string(7) "changed"
