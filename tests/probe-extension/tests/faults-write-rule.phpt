--TEST--
Edits write only a table held once: a by-reference argument is edited in its variable at count 1, an edit through a handle that shares an argument is refused
--EXTENSIONS--
zhandles_probe
--FILE--
<?php
// A by-reference argument that is shared: the variable gets a copy of its own
// first, and the edit lands in it at count 1 (the writer borrows the
// variable's reference). $copy is left as it was.
$rows = ['a' => 1];
$copy = $rows;
echo "count at the edit: ", zh_tag($rows, '7', 'seven'), "\n";
$expected = $copy;
$expected['7'] = 'seven';
var_dump($rows === $expected, $copy === ['a' => 1], array_keys($rows));
// Held once now: edited where it is, at count 1 again.
echo "count at the edit: ", zh_tag($rows, 'b', 2), "\n";
var_dump($rows === ['a' => 1, 7 => 'seven', 'b' => 2]);

// Through a reference bound to the variable, and on an element, with what
// PHP's own $x['k'] = 'v' makes of each.
$target = ['t' => 1];
$bound = &$target;
$snapshot = $target;
echo "count at the edit: ", zh_tag($bound, 'k', 'v'), "\n";
var_dump($target === ['t' => 1, 'k' => 'v'], $snapshot === ['t' => 1]);
$outer = ['inner' => ['x' => 1], 'other' => [2]];
$outerCopy = $outer;
echo "count at the edit: ", zh_tag($outer['inner'], 'k', 'v'), "\n";
$php = $outerCopy;
$php['inner']['k'] = 'v';
var_dump($outer === $php, $outerCopy === ['inner' => ['x' => 1], 'other' => [2]]);

// A literal (immutable with the opcode cache): copied into the variable, the literal unchanged.
function literal() { return ['x']; }
$lit = literal();
echo "count at the edit: ", zh_tag($lit, 1, 'y'), "\n";
var_dump($lit, literal());

// Not an array: a TypeError, nothing changed.
$number = 5;
try {
    zh_tag($number, 'k', 1);
} catch (TypeError $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}

// The mistake: appending through a handle that shares the argument. Refused
// whoever else holds it (a variable, a literal, a temporary): nothing changes.
$list = [1, 2];
$alias = $list;
var_dump(zh_try_add($list, 3), zh_try_add(literal(), 3), zh_try_add(range(1, 2), 3));
var_dump($list === [1, 2], $alias === [1, 2], literal() === ['x']);
// The right way gives the edited copy and leaves the argument alone.
var_dump(zh_with($list, 2, 3) === [1, 2, 3], $list === [1, 2]);
?>
--EXPECT--
count at the edit: 1
bool(true)
bool(true)
array(2) {
  [0]=>
  string(1) "a"
  [1]=>
  int(7)
}
count at the edit: 1
bool(true)
count at the edit: 1
bool(true)
bool(true)
count at the edit: 1
bool(true)
bool(true)
count at the edit: 1
array(2) {
  [0]=>
  string(1) "x"
  [1]=>
  string(1) "y"
}
array(1) {
  [0]=>
  string(1) "x"
}
TypeError: zh_tag(): Argument #1 ($rows) must be of type array, int given
bool(false)
bool(false)
bool(false)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
