--TEST--
zh_worked_example(): a table built in C++ that holds itself through a reference, as $a['self'] = &$a builds it
--EXTENSIONS--
zhandles_example
--FILE--
<?php
$dump = zh_worked_example();
echo $dump, "|\n";
// The same table, built by a script: the dump is the same text.
$a = ['name' => 'ab' . 'c', 7 => 42, 'list' => [1.5, true]];
$a['self'] = &$a;
var_dump(zh_dump($a) === $dump);
unset($a['self']);  // break the cycle, as the C++ side does before its values go
?>
--EXPECT--
array(4) {
  ["name"]=>
  string(3) "abc"
  [7]=>
  int(42)
  ["list"]=>
  array(2) {
    [0]=>
    double(1.5)
    [1]=>
    bool(true)
  }
  ["self"]=>
  REFERENCE
}|
bool(true)
