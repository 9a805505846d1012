--TEST--
Start-up data stored into a request table during a request is stored as the request copy ZVAL_COPY_OR_DUP makes: the script gets strings and tables of its own, and the start-up originals' counts never move
--EXTENSIONS--
zhandles_example
zhandles_probe
--FILE--
<?php
$before = [zh_startup_counts('greeting'), zh_startup_counts('function')];
[$stored, $table] = zh_startup_into();
var_dump($stored);
var_dump($table === [
    'greeting' => 'hello from module start-up',
    'function' => 'strlen',
    'config' => ['list' => ['first', 2], 'name' => 'config'],
    'list' => ['hello from module start-up'],
]);
// Request memory throughout: counted, not persistent (the interned name as it is).
foreach ([$table['greeting'], $table['config'], $table['config']['list'], $table['config']['list'][0],
          $table['config']['name'], $table['list'][0]] as $i => $value) {
    $info = zh_info($value);
    echo $i, ": persistent ", var_export($info['persistent'], true), ", counted ", var_export($info['counted'], true), "\n";
}
var_dump(zh_info($table['function'])['counted']);
// The script's own to change; start-up data is as it was.
$table['greeting'] .= '!';
$table['config']['list'][] = 3;
$table['list'][] = 'more';
var_dump($table['greeting'], count($table['config']['list']), zh_startup_get('greeting'),
         zh_startup_nested()['config']['list']);
unset($table);
var_dump([zh_startup_counts('greeting'), zh_startup_counts('function')] === $before);
// Again and again: each call makes copies of its own, and nothing leaks.
for ($i = 0; $i < 5; $i++) {
    [$ok, $copy] = zh_startup_into();
    $ok = $ok && $copy['greeting'] === 'hello from module start-up';
}
var_dump($ok, zh_startup_counts('greeting'));
?>
--EXPECT--
bool(true)
bool(true)
0: persistent false, counted true
1: persistent false, counted true
2: persistent false, counted true
3: persistent false, counted true
4: persistent false, counted true
5: persistent false, counted true
bool(false)
string(27) "hello from module start-up!"
int(3)
string(26) "hello from module start-up"
array(2) {
  [0]=>
  string(5) "first"
  [1]=>
  int(2)
}
bool(true)
bool(true)
array(2) {
  ["table"]=>
  array(3) {
    [0]=>
    int(1)
    [1]=>
    int(1)
    [2]=>
    int(1)
  }
  ["value"]=>
  array(3) {
    [0]=>
    int(1)
    [1]=>
    int(1)
    [2]=>
    int(1)
  }
}
