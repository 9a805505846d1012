--TEST--
PHP-key forms: keys from PHP become integer keys exactly where PHP's own arrays make them
--EXTENSIONS--
zhandles_example
--FILE--
<?php
$keys = ['7', '-3', '0', '9223372036854775807', '007', '-0', ' 1', '1 ', '9223372036854775808', '', 'abc', '1e3'];

// Built through the extension, and by PHP itself.
$pairs = [];
$native = [];
foreach ($keys as $i => $key) {
    $pairs[] = [$key, $i];
    $native[$key] = $i;
}
$built = zh_build($pairs);
var_dump($built === $native);
foreach (array_keys($built) as $key) {
    echo gettype($key), ' ', var_export($key, true), "\n";
}

// A later $a["7"] = ... replaces the element, it does not add a second one.
$built['7'] = 'replaced';
var_dump(count($built) === count($keys), $built[7]);

// Lookups and removal name the same elements as $a[$key] does.
foreach (['7', 7, '007', '-3', -3, '', '9223372036854775808', 'missing'] as $key) {
    printf("%-24s has=%-5s get=%s\n", var_export($key, true), var_export(zh_has($native, $key), true),
        var_export(zh_get($native, $key, 'none'), true));
    if (zh_has($native, $key) !== isset($native[$key])) {
        echo "  differs from isset()\n";
    }
}
$removed = zh_remove($native, '7', '-3', '007', '');
var_dump(array_keys($removed) === array_keys(array_diff_key($native, [7 => 0, -3 => 0, '007' => 0, '' => 0])));

// zh_build with replace: the last value under a key wins, also across "7" and 7.
var_dump(zh_build([['7', 'a'], [7, 'b'], ['07', 'c']], true));
?>
--EXPECT--
bool(true)
integer 7
integer -3
integer 0
integer 9223372036854775807
string '007'
string '-0'
string ' 1'
string '1 '
string '9223372036854775808'
string ''
string 'abc'
string '1e3'
bool(true)
string(8) "replaced"
'7'                      has=true  get=0
7                        has=true  get=0
'007'                    has=true  get=4
'-3'                     has=true  get=1
-3                       has=true  get=1
''                       has=true  get=9
'9223372036854775808'    has=true  get=8
'missing'                has=false get='none'
bool(true)
array(2) {
  [7]=>
  string(1) "b"
  ["07"]=>
  string(1) "c"
}
