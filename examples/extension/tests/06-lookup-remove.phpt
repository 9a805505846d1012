--TEST--
zh_get(), zh_has() and zh_remove(): lookups by integer and string key, removal from a copy
--EXTENSIONS--
zhandles_example
--FILE--
<?php
$target = 'behind a reference';
$a = ['name' => 'abc', 5 => 'five', -1 => 'minus one', 'null' => null, 'ref' => &$target, '' => 'empty key'];

foreach (['name', 5, '5', -1, '-1', '05', 'ref', 'null', '', 'missing', 6] as $key) {
    printf("%-9s has=%-5s get=%s default=%s\n", var_export($key, true), var_export(zh_has($a, $key), true),
        var_export(zh_get($a, $key), true), var_export(zh_get($a, $key, 'fallback'), true));
}

// The argument is not changed: the keys go from a copy, missing ones are ignored.
$copy = zh_remove($a, 'name', 5, '-1', 'missing');
var_dump(array_keys($copy), count($a));
var_dump(zh_remove($a) === $a);
$list = zh_remove([10, 20, 30], 1);
var_dump($list, zh_info($list)['packed']);

// A reference in the copy is still the caller's.
$target = 'changed';
var_dump($copy['ref']);

// An array that holds itself through a reference.
$self = ['v' => 1];
$self['me'] = &$self;
var_dump(zh_has($self, 'me'), zh_get($self, 'me')['v'], array_keys(zh_remove($self, 'me')));
unset($self['me']);
?>
--EXPECT--
'name'    has=true  get='abc' default='abc'
5         has=true  get='five' default='five'
'5'       has=true  get='five' default='five'
-1        has=true  get='minus one' default='minus one'
'-1'      has=true  get='minus one' default='minus one'
'05'      has=false get=NULL default='fallback'
'ref'     has=true  get='behind a reference' default='behind a reference'
'null'    has=true  get=NULL default=NULL
''        has=true  get='empty key' default='empty key'
'missing' has=false get=NULL default='fallback'
6         has=false get=NULL default='fallback'
array(3) {
  [0]=>
  string(4) "null"
  [1]=>
  string(3) "ref"
  [2]=>
  string(0) ""
}
int(6)
bool(true)
array(2) {
  [0]=>
  int(10)
  [2]=>
  int(30)
}
bool(true)
string(7) "changed"
bool(true)
int(1)
array(1) {
  [0]=>
  string(1) "v"
}
