--TEST--
zh_dump() of arrays a script makes: packed, with holes, nested, shared, with references
--EXTENSIONS--
zhandles_example
--FILE--
<?php
echo zh_dump([]), "\n";

// Packed, then a hole: the count is 2, the keys keep their positions.
$packed = [10, 20, 30];
unset($packed[1]);
echo zh_dump($packed), "\n";

// Integer keys are written unsigned.
echo zh_dump([-1 => 'minus one', 'k' => PHP_INT_MAX]), "\n";

// One array twice, without a cycle: written in full both times.
$inner = ['x' => 1];
echo zh_dump(['a' => $inner, 'b' => $inner], 1), "\n";

// A script can only make an array contain itself through a reference, and the
// dump does not follow references.
$self = ['v' => 1];
$self['self'] = &$self;
echo zh_dump($self), "\n";
unset($self['self']);

// The dump leaves the marks and counts as it found them: the nested tables are
// not reported as recursion the second time.
$nested = ['n' => [1, [2, [3]]]];
$before = zh_info($nested['n']);
echo $first = zh_dump($nested), "\n";
var_dump(zh_info($nested['n']) === $before, zh_dump($nested) === $first);
?>
--EXPECT--
array(0) {
}
array(2) {
  [0]=>
  int(10)
  [2]=>
  int(30)
}
array(2) {
  [18446744073709551615]=>
  string(9) "minus one"
  ["k"]=>
  int(9223372036854775807)
}
  array(2) {
    ["a"]=>
    array(1) {
      ["x"]=>
      int(1)
    }
    ["b"]=>
    array(1) {
      ["x"]=>
      int(1)
    }
  }
array(2) {
  ["v"]=>
  int(1)
  ["self"]=>
  REFERENCE
}
array(1) {
  ["n"]=>
  array(2) {
    [0]=>
    int(1)
    [1]=>
    array(2) {
      [0]=>
      int(2)
      [1]=>
      array(1) {
        [0]=>
        int(3)
      }
    }
  }
}
bool(true)
bool(true)
