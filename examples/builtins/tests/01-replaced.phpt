--TEST--
zhandles_builtins: the built-ins are replaced, under the engine's own entries
--EXTENSIONS--
zhandles_builtins
--FILE--
<?php
// phpinfo() names each built-in with the handler its entry holds now.
ob_start();
(new ReflectionExtension('zhandles_builtins'))->info();
$info = ob_get_clean();
preg_match_all('/^(\w+) => (replaced|built-in)$/m', $info, $rows, PREG_SET_ORDER);
$states = [];
foreach ($rows as [, $name, $state]) {
    $states[$name] = $state;
}
echo 'array_flip: ', $states['array_flip'], "\n";
echo 'array_slice: ', $states['array_slice'], "\n";
echo 'each one: ', implode(' ', array_unique($states)), "\n";

// The entry stays the engine's: its extension, parameters and errors.
$f = new ReflectionFunction('array_flip');
echo $f->getExtensionName(), ' ', $f->getNumberOfRequiredParameters(), ' ', $f->getParameters()[0]->getName(), "\n";
try {
    array_flip('x');
} catch (TypeError $e) {
    echo $e->getMessage(), "\n";
}
try {
    array_flip();
} catch (ArgumentCountError $e) {
    echo $e->getMessage(), "\n";
}

var_dump(array_flip(['a', 'b', 7 => '7', 'k' => 1, 'x' => 2.5, 'y' => '07']));
$value = 'v';
$list = ['r' => &$value];
var_dump(array_flip($list));
?>
--EXPECTF--
array_flip: replaced
array_slice: replaced
each one: replaced
standard 1 array
array_flip(): Argument #1 ($array) must be of type array, string given
array_flip() expects exactly 1 argument, 0 given

Warning: array_flip(): Can only flip string and integer values, entry skipped in %s on line %d
array(5) {
  ["a"]=>
  int(0)
  ["b"]=>
  int(1)
  [7]=>
  int(7)
  [1]=>
  string(1) "k"
  ["07"]=>
  string(1) "y"
}
array(1) {
  ["v"]=>
  string(1) "r"
}
