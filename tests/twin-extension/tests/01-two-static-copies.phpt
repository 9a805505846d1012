--TEST--
Two extensions that each carry the static library load into one process and keep their own copies
--EXTENSIONS--
zhandles_example
zhandles_twin
--FILE--
<?php
$list = [10, 20, 30];
unset($list[1]);
$value = ['list' => $list, 'name' => 'abc', 7 => 2.5];
// The same dump from both copies, byte for byte.
var_dump(zh_dump($value) === zh_twin_dump($value));
echo zh_twin_dump($value), "\n";
// Values made by one copy are used by the other.
var_dump(zh_twin_sum(zh_build([[null, 1], [null, 2], [5, 39]])));
var_dump(zh_get(zh_build([['k', zh_twin_dump(42)]]), 'k'));
// The twin's library data lives in the twin's own module.
$homes = zh_twin_homes();
var_dump($homes['library'] === $homes['module'], str_ends_with($homes['module'], 'zhandles_twin.so'));
?>
--EXPECT--
bool(true)
array(3) {
  ["list"]=>
  array(2) {
    [0]=>
    int(10)
    [2]=>
    int(30)
  }
  ["name"]=>
  string(3) "abc"
  [7]=>
  double(2.5)
}
int(42)
string(7) "int(42)"
bool(true)
bool(true)
