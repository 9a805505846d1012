--TEST--
Without strict types, scalar arguments are coerced as for any internal function
--EXTENSIONS--
zhandles_example
--FILE--
<?php
var_dump(zh_dump(1, '1'), zh_get([5 => 'five'], 5.0), zh_has(['1' => true], true), zh_remove([1, 2], '0', 1.0),
         zh_walk(['k' => 'v'], 1), zh_str_hash(123) === zh_str_hash('123'), zh_str_find('abc', 'c', '1'));
try {
    zh_str_compare('a', []);
} catch (TypeError $e) {
    echo $e->getMessage(), "\n";
}
// A float with a fraction is still taken as a key, with the engine's deprecation.
var_dump(zh_remove([1, 2], 1.5));
?>
--EXPECTF--
string(8) "  int(1)"
string(4) "five"
bool(true)
array(0) {
}
array(1) {
  [0]=>
  array(2) {
    [0]=>
    string(1) "k"
    [1]=>
    string(1) "v"
  }
}
bool(true)
int(2)
zh_str_compare(): Argument #2 ($b) must be of type string, array given

Deprecated: Implicit conversion from float 1.5 to int loses precision in %s on line %d
array(1) {
  [0]=>
  int(1)
}
