--TEST--
zhandles_builtins: array_walk as the callback edits or exchanges the array, typed properties by reference, copies not bound to the input, array_map of several arrays, array_filter and iterator_to_array
--EXTENSIONS--
zhandles_builtins
--FILE--
<?php
// The callback exchanges the walked array for another: the walk goes on over the new one.
$array = [1, 2, 3];
$other = [4, 5];
array_walk($array, function (&$value, $key) use ($other) {
    echo "$key: $value\n";
    if ($value == 2) {
        $GLOBALS['array'] = $other;
    }
    $value *= 10;
});
var_dump($array, $other);

// A typed property is bound as a reference that keeps its type.
class Typed {
    public int $n = 1;
    public string $s = 'a';
}
$t = new Typed;
try {
    array_walk($t, function (&$value, $key) { $value = $key === 'n' ? '7' : 8; });
} catch (TypeError $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
var_dump($t);
try {
    array_walk($t, function (&$value) { $value = 'not an int'; });
} catch (TypeError $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
var_dump($t->n);

// The extra argument, and an element removed and one added by the callback.
$list = ['a' => 1, 'b' => 2, 'c' => 3];
array_walk($list, function (&$value, $key, $extra) use (&$list) {
    echo "$key ";
    if ($key === 'a') {
        unset($list['b']);
        $list['d'] = 4;
    }
    $value += $extra;
}, 100);
echo "\n";
var_dump($list);

// A reference that only the input's element holds is copied as its value:
// the results are not bound to the input.
$in = [1, 2, 'k' => 3];
$r = &$in[0];
unset($r);
$kept = array_filter($in);
$kept[0] = 'changed';
$merged = array_merge_recursive($in, ['k' => 4]);
$merged[0] = 'changed';
$replaced = array_replace_recursive($in, [1 => 5]);
$replaced[0] = 'changed';
var_dump($in[0]);
// A reference held twice stays one in the copy.
$bound = 1;
$in = [&$bound, 2];
$kept = array_filter($in);
$kept[0] = 'through the reference';
var_dump($bound);

// array_map with several arrays: the shorter padded with null, references passed on.
var_dump(array_map(null, [1, 2, 3], ['a' => 'x', 'b' => 'y']));
var_dump(array_map(fn($a, $b) => "$a$b", [1, 2], [3]));
$x = 1;
$rows = array_map(null, [&$x], [2]);
$rows[0][0] = 'bound';
var_dump($x);

// array_filter in every mode, the keys kept.
var_dump(array_filter([0, 1, 'a' => '', 'b' => 'b', 5 => null, 6 => [0]]));
var_dump(array_filter(['a' => 1, 'b' => 2, 7 => 3], fn($k) => $k !== 'b', ARRAY_FILTER_USE_KEY));
var_dump(array_filter(['a' => 1, 'b' => 2, 7 => 3], fn($v, $k) => $v > 1 && $k !== 7, ARRAY_FILTER_USE_BOTH));

// iterator_to_array: keys by PHP's rule, values only, and an array.
function pairs() { yield '7' => 'a'; yield '07' => 'b'; yield 1.5 => 'd'; yield true => 'e'; yield '7' => 'f'; }
var_dump(iterator_to_array(pairs()), iterator_to_array(pairs(), false), iterator_to_array(['x' => 1, 2], false));
try {
    iterator_to_array((function () { yield [] => 1; })());
} catch (TypeError $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
?>
--EXPECTF--
0: 1
1: 2
0: 4
1: 5
array(2) {
  [0]=>
  int(40)
  [1]=>
  int(50)
}
array(2) {
  [0]=>
  int(4)
  [1]=>
  int(5)
}
object(Typed)#1 (2) {
  ["n"]=>
  int(7)
  ["s"]=>
  string(1) "8"
}
TypeError: Cannot assign string to reference held by property Typed::$n of type int
int(7)
a c d 
array(3) {
  ["a"]=>
  int(101)
  ["c"]=>
  int(103)
  ["d"]=>
  int(104)
}
int(1)
string(21) "through the reference"
array(3) {
  [0]=>
  array(2) {
    [0]=>
    int(1)
    [1]=>
    string(1) "x"
  }
  [1]=>
  array(2) {
    [0]=>
    int(2)
    [1]=>
    string(1) "y"
  }
  [2]=>
  array(2) {
    [0]=>
    int(3)
    [1]=>
    NULL
  }
}
array(2) {
  [0]=>
  string(2) "13"
  [1]=>
  string(1) "2"
}
string(5) "bound"
array(3) {
  [1]=>
  int(1)
  ["b"]=>
  string(1) "b"
  [6]=>
  array(1) {
    [0]=>
    int(0)
  }
}
array(2) {
  ["a"]=>
  int(1)
  [7]=>
  int(3)
}
array(1) {
  ["b"]=>
  int(2)
}

Deprecated: Implicit conversion from float 1.5 to int loses precision in %s on line %d
array(3) {
  [7]=>
  string(1) "f"
  ["07"]=>
  string(1) "b"
  [1]=>
  string(1) "e"
}
array(5) {
  [0]=>
  string(1) "a"
  [1]=>
  string(1) "b"
  [2]=>
  string(1) "d"
  [3]=>
  string(1) "e"
  [4]=>
  string(1) "f"
}
array(2) {
  [0]=>
  int(1)
  [1]=>
  int(2)
}
TypeError: %s
