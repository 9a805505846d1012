--TEST--
zh_build(): add() keeps the first value under a key, insert() the last; references and objects are shared
--EXTENSIONS--
zhandles_example
--FILE--
<?php
// A counted string made at run time: the optimizer folds calls on literals.
function fresh(string $text): string { return str_repeat($text, 1); }
class Noisy {
    public function __construct(public string $name) {}
    public function __destruct() { echo "destroyed {$this->name}\n"; }
}

// Keys as a script writes them: "5" is the integer key 5, null appends.
$pairs = [['a', 1], [null, 'appended'], ['5', 'five'], [5, 'again'], ['', 'empty key'], ['a', 2], [-3, 'minus'], [null, 'next']];
$assigned = $first = [];
foreach ($pairs as [$key, $value]) {
    if ($key === null) {
        $assigned[] = $first[] = $value;
        continue;
    }
    $assigned[$key] = $value;
    if (!array_key_exists($key, $first)) {
        $first[$key] = $value;
    }
}
var_dump(zh_build($pairs) === $first, zh_build($pairs, true) === $assigned);
var_dump(zh_build($pairs));

// Appends alone give a packed table, string keys a hash.
var_dump(zh_info(zh_build([[null, 1], [null, 2]]))['packed'], zh_info(zh_build([['k', 1]]))['packed']);

// A value passed by reference stays a reference, as in an array copy.
$x = 1;
$built = zh_build([['r', &$x], ['c', $x]]);
$x = 2;
var_dump($built['r'], $built['c']);

// The table holds one reference on each value, and gives it up with the table.
$s = fresh('sss');
$built = zh_build([['k', $s]]);
debug_zval_dump($s);
unset($built);
debug_zval_dump($s);

// The value add() refuses is released at once; the table's objects go with the table.
$kept = zh_build([['o', new Noisy('first')], ['o', new Noisy('second')]]);
echo "add kept {$kept['o']->name}\n";
unset($kept);
echo "released\n";
?>
--EXPECT--
bool(true)
bool(true)
array(6) {
  ["a"]=>
  int(1)
  [0]=>
  string(8) "appended"
  [5]=>
  string(4) "five"
  [""]=>
  string(9) "empty key"
  [-3]=>
  string(5) "minus"
  [6]=>
  string(4) "next"
}
bool(true)
bool(false)
int(2)
int(1)
string(3) "sss" refcount(3)
string(3) "sss" refcount(2)
destroyed second
add kept first
destroyed first
released
