--TEST--
Strings for the module's lifetime, text values from C++ strings, and the kinds of elements
--EXTENSIONS--
zhandles_example
zhandles_probe
--FILE--
<?php
// Made once at module start-up (interned, permanent), stored on every call.
$first = zh_module_string();
$second = zh_module_string();
var_dump($first, $first === $second);
$info = zh_info($first['name']);
var_dump($info['immutable'], $info['counted']);

// std::string pieces become PHP strings.
var_dump(zh_split("a,b,,c", ","), zh_split("", "--"), zh_split("x--y", "--"));

// The type tests for references, objects and resources.
$x = 1;
var_dump(zh_element_kinds([&$x, new stdClass, STDIN, 'text', [1]]));
?>
--EXPECT--
array(1) {
  ["name"]=>
  string(14) "zhandles probe"
}
bool(true)
bool(true)
bool(false)
array(4) {
  [0]=>
  string(1) "a"
  [1]=>
  string(1) "b"
  [2]=>
  string(0) ""
  [3]=>
  string(1) "c"
}
array(1) {
  [0]=>
  string(0) ""
}
array(2) {
  [0]=>
  string(1) "x"
  [1]=>
  string(1) "y"
}
array(5) {
  [0]=>
  string(9) "reference"
  [1]=>
  string(6) "object"
  [2]=>
  string(8) "resource"
  [3]=>
  string(5) "value"
  [4]=>
  string(5) "value"
}
