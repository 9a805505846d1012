--TEST--
zh_worked_example(): a table built in C++ that holds itself is written with the recursion marker
--EXTENSIONS--
zhandles_example
--FILE--
<?php
$dump = zh_worked_example();
echo $dump, "|\n";
// The same table, built by a script without the cycle, dumps to the same lines.
$script = ['name' => 'ab' . 'c', 7 => 42, 'list' => [1.5, true]];
var_dump(zh_dump($script) === str_replace(['array(4)', "\n  [\"self\"]=>\n  *RECURSION*"], ['array(3)', ''], $dump));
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
  *RECURSION*
}|
bool(true)
