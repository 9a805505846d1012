--TEST--
zh_str_compare(), zh_str_find(), zh_str_ends_with() and zh_str_hash() on literal, runtime and binary strings
--EXTENSIONS--
zhandles_example
--FILE--
<?php
// A counted string made at run time: the optimizer folds calls on literals.
function fresh(string $text): string { return str_repeat($text, 1); }

// Byte order, then length, like strcmp().
$pairs = [['abc', 'abd'], ['abc', 'ab'], ['abc', 'abcd'], ['abc', 'abc'], ['', ''], ['', 'a'],
          ["\x80", "\x7f"], ["a\0b", "a\0c"], ["a\0", 'a'], ['10', '9']];
foreach ($pairs as [$x, $y]) {
    $order = zh_str_compare($x, $y);
    printf("%-10s %-10s %2d %s\n", bin2hex($x), bin2hex($y), $order, $order === (strcmp($x, $y) <=> 0) ? 'as strcmp' : 'differs');
}

// Positions or false; an empty needle is never found.
$h = 'abc' . 'abc';
foreach ([['bc', 0], ['bc', 2], ['bc', 5], ['abcabc', 0], ['abcabca', 0], ['', 0], ['c', 100]] as [$needle, $from]) {
    printf("find %-9s from %3d: %s\n", var_export($needle, true), $from, var_export(zh_str_find($h, $needle, $from), true));
}
var_dump(zh_str_find("a\0bc", 'bc'), zh_str_find("a\0bc", "\0"));

// Suffixes: the same answers as str_ends_with().
$suffixes = [['abcabc', 'bc'], ['abcabc', 'abc'], ['abcabc', 'abcabc'], ['abcabc', 'ab'], ['abcabc', 'xabcabc'],
             ['abcabc', ''], ['', ''], ['', 'a'], ["a\0b", "\0b"], ["a\0b", 'b'], ["a\0b", "\0"]];
$same = true;
foreach ($suffixes as [$haystack, $suffix]) {
    $same = $same && zh_str_ends_with($haystack, $suffix) === str_ends_with($haystack, $suffix);
}
var_dump($same, zh_str_ends_with('abcabc', 'ab'), zh_str_ends_with('abcabc', ''));

// The hash is the engine's: the one stored in the bucket of the same key, for
// an interned literal, a fresh runtime string and binary text alike.
$runtime = fresh('ababab');
$hash = zh_str_hash($runtime);
var_dump($hash === zh_str_hash('ababab'), $hash === zh_key_hashes(['ababab' => 1])['ababab'],
         zh_key_hashes([$runtime => true])[$runtime] === $hash, $hash < 0);
$strings = ['', 'a', 'hello world', "bin\0ary", fresh(str_repeat('x', 1000)), 'ünïcödé'];
$same = true;
foreach ($strings as $s) {
    $same = $same && zh_key_hashes([$s => 0])[$s] === zh_str_hash($s) && zh_str_hash($s) === zh_str_hash(fresh($s));
}
var_dump($same, count(array_unique(array_map('zh_str_hash', $strings))) === count($strings));
?>
--EXPECT--
616263     616264     -1 as strcmp
616263     6162        1 as strcmp
616263     61626364   -1 as strcmp
616263     616263      0 as strcmp
                       0 as strcmp
           61         -1 as strcmp
80         7f          1 as strcmp
610062     610063     -1 as strcmp
6100       61          1 as strcmp
3130       39         -1 as strcmp
find 'bc'      from   0: 1
find 'bc'      from   2: 4
find 'bc'      from   5: false
find 'abcabc'  from   0: 0
find 'abcabca' from   0: false
find ''        from   0: false
find 'c'       from 100: false
int(2)
int(1)
bool(true)
bool(false)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
