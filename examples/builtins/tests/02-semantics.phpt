--TEST--
zhandles_builtins: the replacements' rules on rows, references, keys and bounds, as the built-ins give them
--EXTENSIONS--
zhandles_builtins
--FILE--
<?php
// Rows that are objects: visibility from the calling scope, __isset and
// __get, null properties, integer names; rows that are references.
class Row {
    public $id;
    public $name;
    public $none = null;
    private $secret;
    public function __construct($id, $name, $secret) {
        $this->id = $id;
        $this->name = $name;
        $this->secret = $secret;
    }
    public static function secrets(array $rows) {
        return array_column($rows, 'secret', 'id');
    }
}
class Magic {
    public function __isset($name) { echo "isset($name)\n"; return $name !== 'gone'; }
    public function __get($name) { echo "get($name)\n"; return "<$name>"; }
}
$rows = [new Row(1, 'a', 's1'), new Row(2, 'b', 's2'), ['id' => 3, 'name' => 'c', 'secret' => 's3']];
var_dump(array_column($rows, 'name', 'id'));
var_dump(array_column($rows, 'secret'));
var_dump(Row::secrets($rows));
var_dump(array_column($rows, 'none'));
var_dump(array_column([new Magic, new Magic], 'x', 'gone'));
$o = new stdClass;
$o->{'7'} = 'seven';
var_dump(array_column([$o, [7 => 'array seven']], 7));
$name = 'referenced';
$row = ['name' => &$name, 'id' => 'k'];
$column = array_column([$row, &$row], 'name', 'id');
$name = 'changed';
var_dump($column);
var_dump(array_column([['a' => 1, 'k' => false], ['a' => 2, 'k' => true], ['a' => 3, 'k' => 1.5], ['a' => 4, 'k' => '08']], 'a', 'k'));

// References in the input: a reference only the input holds is stored as
// its value, one shared stays a reference in the result.
$shared = 'shared';
$input = [&$shared, 'x' => 'plain', 5 => 'five'];
$slice = array_slice($input, 0, null, true);
$chunks = array_chunk($input, 2, true);
$combined = array_combine(['p', 'q', 'r'], $input);
$shared = 'changed';
var_dump($slice, $chunks, $combined);
$alone = [1, 2];
$ref = &$alone[0];
unset($ref);
var_dump(array_slice($alone, 0), array_chunk($alone, 1));

// array_pad: the input itself when long enough, keys kept or renumbered.
$long = [1, 2, 3];
$same = array_pad($long, 2, 0);
$same[] = 4;
var_dump($long, array_pad(['a' => 1, 5 => 2], -4, null), array_pad([9 => 'x'], 3, [1]));

// Keys from values: numeric strings, floats, bools, null; an object without
// __toString, an array.
var_dump(array_fill_keys(['7', '07', 1.9, true, null, -0], 'v'));
var_dump(array_combine([1.5, false], ['a', 'b']));
try {
    array_fill_keys([new stdClass], 1);
} catch (Error $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
var_dump(array_fill_keys([[1]], 1));
try {
    array_combine([1], []);
} catch (ValueError $e) {
    echo $e->getMessage(), "\n";
}
var_dump(array_count_values(['1', 1, 1.0, 'a', 'A', '01', true, null]));
var_dump(array_slice([1, 2, 3, 4], -3, -1), array_slice(['a' => 1, 2, 3], 1, 1), array_slice([1, 2], 5), array_slice([1, 2], PHP_INT_MAX, PHP_INT_MAX));
?>
--EXPECTF--
array(3) {
  [1]=>
  string(1) "a"
  [2]=>
  string(1) "b"
  [3]=>
  string(1) "c"
}
array(1) {
  [0]=>
  string(2) "s3"
}
array(3) {
  [1]=>
  string(2) "s1"
  [2]=>
  string(2) "s2"
  [3]=>
  string(2) "s3"
}
array(2) {
  [0]=>
  NULL
  [1]=>
  NULL
}
isset(x)
get(x)
isset(gone)
isset(x)
get(x)
isset(gone)
array(2) {
  [0]=>
  string(3) "<x>"
  [1]=>
  string(3) "<x>"
}
array(2) {
  [0]=>
  string(5) "seven"
  [1]=>
  string(11) "array seven"
}
array(1) {
  ["k"]=>
  string(10) "referenced"
}

Deprecated: Implicit conversion from float 1.5 to int loses precision in %s on line %d
array(3) {
  [0]=>
  int(1)
  [1]=>
  int(3)
  ["08"]=>
  int(4)
}
array(3) {
  [0]=>
  &string(7) "changed"
  ["x"]=>
  string(5) "plain"
  [5]=>
  string(4) "five"
}
array(2) {
  [0]=>
  array(2) {
    [0]=>
    &string(7) "changed"
    ["x"]=>
    string(5) "plain"
  }
  [1]=>
  array(1) {
    [5]=>
    string(4) "five"
  }
}
array(3) {
  ["p"]=>
  &string(7) "changed"
  ["q"]=>
  string(5) "plain"
  ["r"]=>
  string(4) "five"
}
array(2) {
  [0]=>
  int(1)
  [1]=>
  int(2)
}
array(2) {
  [0]=>
  array(1) {
    [0]=>
    int(1)
  }
  [1]=>
  array(1) {
    [0]=>
    int(2)
  }
}
array(3) {
  [0]=>
  int(1)
  [1]=>
  int(2)
  [2]=>
  int(3)
}
array(4) {
  [0]=>
  NULL
  [1]=>
  NULL
  ["a"]=>
  int(1)
  [2]=>
  int(2)
}
array(3) {
  [0]=>
  string(1) "x"
  [1]=>
  array(1) {
    [0]=>
    int(1)
  }
  [2]=>
  array(1) {
    [0]=>
    int(1)
  }
}
array(6) {
  [7]=>
  string(1) "v"
  ["07"]=>
  string(1) "v"
  ["1.9"]=>
  string(1) "v"
  [1]=>
  string(1) "v"
  [""]=>
  string(1) "v"
  [0]=>
  string(1) "v"
}
array(2) {
  ["1.5"]=>
  string(1) "a"
  [""]=>
  string(1) "b"
}
Error: Object of class stdClass could not be converted to string

Warning: Array to string conversion in %s on line %d
array(1) {
  ["Array"]=>
  int(1)
}
array_combine(): Argument #1 ($keys) and argument #2 ($values) must have the same number of elements

Warning: array_count_values(): Can only count string and integer values, entry skipped in %s on line %d

Warning: array_count_values(): Can only count string and integer values, entry skipped in %s on line %d

Warning: array_count_values(): Can only count string and integer values, entry skipped in %s on line %d
array(4) {
  [1]=>
  int(2)
  ["a"]=>
  int(1)
  ["A"]=>
  int(1)
  ["01"]=>
  int(1)
}
array(2) {
  [0]=>
  int(2)
  [1]=>
  int(3)
}
array(1) {
  [0]=>
  int(2)
}
array(0) {
}
array(0) {
}
