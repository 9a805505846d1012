// functions_main.cpp - zhandles_functions: whole PHP functions called from a script, counted by callgrind.
//
//   valgrind --tool=callgrind --collect-atstart=no zhandles_functions [CALLS]
//
// The script first checks that every form of every function gives the same
// result (===) as the plain PHP one, on the measured inputs and on small ones
// with references and odd keys; a difference fails the run before anything
// is counted. Then each form runs CALLS times (3 by default) in a PHP loop
// between bench_start() and bench_stop(), which dumps the count under the
// label "function/NAME|FORM|CALLS" (FORM: raw, lib, php, and nop: the same
// loop calling a function that does nothing with the same arguments, which
// tools/bench subtracts). Every call's result is kept until the loop ends,
// so that no result is freed inside the count.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <valgrind/callgrind.h>

#include <php.h>
#include <php_embed.h>

#include "Engine.h"
#include "Functions.h"

namespace {

// Checks the raw_ and lib_ functions against their php_ counterparts with ===, which also compares
// key order and key types, then measures all three forms in one PHP script run by the embedded
// engine. The script builds its large and small inputs first, runs the checks next and the
// measured loops last. Function names are joined from a form and a name, as 'lib' and '_sum' give
// lib_sum, and looked up when called, so main must register the native functions before the script
// starts. The call count and the choice of functions reach the script through environment
// variables; the choice skips measuring only, never the checks.
char const kScript[] = R"PHP(
function php_sum(array $numbers): int {
    $sum = 0;
    foreach ($numbers as $n) {
        if (is_int($n)) {
            $sum += $n;
        }
    }
    return $sum;
}
function php_group(array $rows, string $field): array {
    $groups = [];
    foreach ($rows as $row) {
        if (!is_array($row) || !array_key_exists($field, $row)) {
            continue;
        }
        $key = $row[$field];
        if (is_int($key) || is_string($key)) {
            $groups[$key][] = $row;
        }
    }
    return $groups;
}
function php_flip(array $values): array {
    $flipped = [];
    foreach ($values as $key => $value) {
        if (is_int($value) || is_string($value)) {
            $flipped[$value] = $key;
        }
    }
    return $flipped;
}
function php_build(int $n): array {
    $list = [];
    for ($i = 0; $i < $n; $i++) {
        $list[] = (string)$i;
    }
    return $list;
}
function php_filter(array &$numbers): void {
    foreach ($numbers as $key => $n) {
        if (is_int($n) && $n % 3 == 0) {
            unset($numbers[$key]);
        }
    }
}
function php_histogram(array $words): array {
    $h = [];
    foreach ($words as $w) {
        if (is_string($w)) {
            $h[$w] = ($h[$w] ?? 0) + 1;
        }
    }
    return $h;
}
function php_column(array $rows, string $value, string $key): array {
    $column = [];
    foreach ($rows as $row) {
        if (is_array($row) && array_key_exists($value, $row) && array_key_exists($key, $row)
            && (is_int($row[$key]) || is_string($row[$key]))) {
            $column[$row[$key]] = $row[$value];
        }
    }
    return $column;
}
function php_upper(array $values): array {
    $upper = [];
    foreach ($values as $k => $v) {
        if (is_string($v)) {
            $upper[$k] = strtoupper($v);
        }
    }
    return $upper;
}
function php_rangesum(array $numbers): int {
    return php_sum($numbers);
}
function php_find(array $values, int $above): int|string|null {
    foreach ($values as $k => $v) {
        if (is_int($v) && $v > $above) {
            return $k;
        }
    }
    return null;
}
function php_map(array $values, callable $f): array {
    $mapped = [];
    foreach ($values as $k => $v) {
        $mapped[$k] = $f($v);
    }
    return $mapped;
}
function php_drain(Traversable $values): array {
    $drained = [];
    foreach ($values as $k => $v) {
        $drained[$k] = $v;
    }
    return $drained;
}
function php_vars(object $object): array {
    return get_object_vars($object);  // called from outside any class
}
function php_merge(array $a, array $b): array {
    foreach ($b as $k => $v) {
        if (is_array($v) && isset($a[$k]) && is_array($a[$k])) {
            $a[$k] = php_merge($a[$k], $v);
        } else {
            $a[$k] = $v;
        }
    }
    return $a;
}
// A tree of $top groups of 10 tables of 50 leaves: keys int and string, shifted
// by the offsets so that two trees share some of them at every level.
function bench_tree(int $top, int $groupOffset, int $leafOffset): array {
    $tree = [];
    for ($i = 0; $i < $top; $i++) {
        $g = $i + $groupOffset;
        $sub = [];
        for ($j = 0; $j < 10; $j++) {
            $leaves = [];
            for ($k = 0; $k < 50; $k++) {
                $key = $k + $leafOffset;
                $leaves[$k % 2 ? "l$key" : $key] = $g * 1000 + $j * 50 + $k;
            }
            $sub['s' . ($j + $leafOffset % 7)] = $leaves;
        }
        $tree[$g % 3 ? "g$g" : $g] = $sub;
    }
    return $tree;
}
function bench_pairs(array $keys) {
    foreach ($keys as $v => $k) {
        yield $k => $v;
    }
}
#[AllowDynamicProperties]
class BenchRecord {
    public $id = 1;
    public $name = 'record';
    public $email = 'record@example.org';
    public $age = 42;
    public $score = 1.5;
    public $active = true;
    public $tags = ['a', 'b'];
    public $parent = null;
    public int $count = 7;
    public string $label = 'label';
    public ?array $extra = null;
    public $created = '2024-01-01';
    public $updated = '2024-06-01';
    public $owner = 'owner';
    public $group = 'group';
    public $rank = 3;
    public $level = 9;
    public $note = 'note';
    protected $secret = 'hidden';
    private $token = 'private';
}

// The measured inputs.
$numbers = range(0, 999999);
$rows = [];
for ($i = 0; $i < 200000; $i++) {
    $g = $i % 500;
    $rows[] = ['id' => $i, 'key' => [$g, (string)$g, "k$g"][$i % 3], 'v' => $i];
}
$strings = [];
for ($i = 0; $i < 500000; $i++) {
    $strings[] = $i % 2 ? "s$i" : (string)$i;
}
$buildSize = 500000;
$words = [];
for ($i = 0; $i < 300000; $i++) {
    $w = ($i * 7919) % 5000;
    $words[] = $w % 10 ? "w$w" : (string)$w;
}
$columnRows = [];
for ($i = 0; $i < 200000; $i++) {
    $columnRows[] = ['id' => $i, 'name' => $i % 4 ? "n$i" : $i, 'x' => 1];
}
$texts = [];
for ($i = 0; $i < 500000; $i++) {
    $texts[$i % 3 ? "k$i" : $i] = "value $i";
}
$list = range(0, 499999);
$mapValues = [];
for ($i = 0; $i < 200000; $i++) {
    $mapValues[$i % 3 ? "k$i" : $i] = $i;
}
$double = fn($x) => $x * 2;
$wrap = fn($x) => [$x];
$pairKeys = [];
for ($i = 0; $i < 200000; $i++) {
    $pairKeys[] = $i % 3 ? "k$i" : $i;
}
$record = new BenchRecord();
$record->first = 'dynamic';
$record->second = 2;
$record->{'7'} = 'seven';
$varsCalls = 10000;
$mergeA = bench_tree(50, 0, 0);  // 25,000 leaves each, half the groups, tables and leaves shared
$mergeB = bench_tree(50, 25, 24);

// Small inputs with references, holes, odd keys and values of other types.
$oddRecord = new BenchRecord();
unset($oddRecord->age);
$oddRecord->name = &$one;
$alone = 'alone';
$oddRecord->note = &$alone;
unset($alone);
$oddRecord->{'08'} = 'eight';
$oddRecord->{'-3'} = 'minus';
$oddRecord->{''} = 'empty';
$oddKeys = [0, 'a', '7', '07', -3, 'a', '-0', 7, ''];
$typedKeys = [true, false, 2.0, 'x', -0.0, '12', 1];  // keys of other types that convert without a diagnostic
$one = 1;
$odd = [3, 'x' => &$one, 7 => 'seven', 8 => '08', '-0' => 2.5, 9 => null, 10 => [1], -4 => -6, 11 => 12];
unset($odd[7]);
$oddWords = ['a', 'b', 'a', '7', '07', 7, '-0', '-3', null, &$one, 'a'];
$oddColumn = [['id' => 1, 'name' => 'a'], ['id' => 2], 'x', ['id' => 3, 'name' => '4'], ['id' => &$one, 'name' => 7],
              ['id' => 5, 'name' => null], ['id' => 6, 'name' => 'a']];
$two = 2;
$listRef = [1, 2];
$oddMergeA = ['x' => [1, 2, 'k' => ['deep' => 1, 'keep' => 'a']], 5 => 'five', 'list' => [1, 2], 'n' => null,
              '07' => [1], -3 => ['a' => 1], 'mine' => &$one, 'scalar' => 1, 'empty' => [], 9 => [9]];
unset($oddMergeA['x'][1]);
$oddMergeB = ['x' => [5 => 3, 'k' => ['deep' => 2, 'more' => [1]], 0 => [0]], 5 => [1], 'list' => 'scalar',
              'n' => [1], '07' => ['x' => 2], -3 => ['a' => [2]], 'new' => [], 'theirs' => &$two,
              'scalar' => ['now' => 'a table'], 'empty' => ['filled'], 'refList' => &$listRef, 9 => [1 => 8], 'gone' => 0];
unset($oddMergeB['gone']);
$oddRows = [['key' => 'a'], 'not a row', ['key' => 7], ['key' => '7'], ['other' => 1], ['key' => null],
            ['key' => &$one], ['key' => '007'], ['key' => 'a', 'id' => 2]];

function check(string $what, $got, $expected): void {
    if ($got !== $expected) {
        bench_fail($what);
    }
}
foreach (['raw', 'lib'] as $form) {
    foreach ([$numbers, $odd] as $i => $in) {
        check("sum $form $i", ($form . '_sum')($in), php_sum($in));
        check("flip $form $i", ($form . '_flip')($in), php_flip($in));
        $a = $in; $b = $in;
        ($form . '_filter')($a);
        php_filter($b);
        check("filter $form $i", $a, $b);
    }
    check("flip $form strings", ($form . '_flip')($strings), php_flip($strings));
    check("group $form", ($form . '_group')($rows, 'key'), php_group($rows, 'key'));
    check("group $form odd", ($form . '_group')($oddRows, 'key'), php_group($oddRows, 'key'));
    check("histogram $form", ($form . '_histogram')($words), php_histogram($words));
    check("histogram $form odd", ($form . '_histogram')($oddWords), php_histogram($oddWords));
    check("column $form", ($form . '_column')($columnRows, 'id', 'name'), php_column($columnRows, 'id', 'name'));
    check("column $form odd", ($form . '_column')($oddColumn, 'id', 'name'), php_column($oddColumn, 'id', 'name'));
    check("upper $form", ($form . '_upper')($texts), php_upper($texts));
    check("upper $form odd", ($form . '_upper')($odd), php_upper($odd));
    foreach ([$numbers, $odd] as $i => $in) {
        check("rangesum $form $i", ($form . '_rangesum')($in), php_rangesum($in));
    }
    foreach ([[$numbers, 750000], [$numbers, 999999], [$numbers, -1], [$odd, 0], [$odd, 3], [$odd, 12], [$odd, -7],
              [$mapValues, 6], [$mapValues, 7], [['a' => '5', 'b' => &$one, 'c' => 9], 0], [[], 0]] as $i => [$in, $above]) {
        check("find $form $i", ($form . '_find')($in, $above), php_find($in, $above));
    }
    check("build $form", ($form . '_build')($buildSize), php_build($buildSize));
    foreach ([$mapValues, $odd] as $i => $in) {
        if ($i === 0) {
            check("map $form $i", ($form . '_map')($in, $double), php_map($in, $double));
        }
        check("map $form $i gettype", ($form . '_map')($in, 'gettype'), php_map($in, 'gettype'));
        check("map $form $i wrap", ($form . '_map')($in, $wrap), php_map($in, $wrap));
    }
    foreach ([$pairKeys, $oddKeys, $typedKeys] as $i => $in) {
        check("drain $form $i", ($form . '_drain')(bench_pairs($in)), php_drain(bench_pairs($in)));
    }
    check("drain $form iterator", ($form . '_drain')(new ArrayIterator($odd)), php_drain(new ArrayIterator($odd)));
    foreach ([$record, $oddRecord, new ArrayObject([1, 'a' => 2]), new stdClass(), (object)['5' => 'five', 'x' => 1]]
             as $i => $in) {
        check("vars $form $i", ($form . '_vars')($in), php_vars($in));
    }
    check("build $form 0", ($form . '_build')(0), php_build(0));
    check("merge $form", ($form . '_merge')($mergeA, $mergeB), php_merge($mergeA, $mergeB));
    check("merge $form odd", ($form . '_merge')($oddMergeA, $oddMergeB), php_merge($oddMergeA, $oddMergeB));
    check("merge $form odd reversed", ($form . '_merge')($oddMergeB, $oddMergeA), php_merge($oddMergeB, $oddMergeA));
    check("merge $form inputs kept", [$mergeA, $oddMergeA['x']], [bench_tree(50, 0, 0),
          [0 => 1, 'k' => ['deep' => 1, 'keep' => 'a']]]);
    $a = $list; $b = $list; $c = $list; $shared = $c;
    ($form . '_filter')($a);
    php_filter($b);
    ($form . '_filter')($c);
    check("filter $form list", $a, $b);
    check("filter $form separated", [$c, $shared], [$b, $list]);
}

function measure(string $name, string $form, string $f, array $args, int $calls): void {
    if (!wanted($name)) {
        return;
    }
    $f(...$args);  // warms the allocator and the code, uncounted
    $keep = [];
    bench_start();
    for ($i = 0; $i < $calls; $i++) {
        $keep[] = $f(...$args);
    }
    bench_stop("function/$name|$form|$calls");
}
function wanted(string $name): bool {
    $only = getenv('ZHANDLES_FUNCTION_ONLY');
    return $only === false || $only === '' || in_array($name, explode(',', $only), true);
}
function measureFilter(string $form, string $f, array $list, int $calls): void {
    if (!wanted('filter')) {
        return;
    }
    $keep = [];
    $a = $list;
    $a[0] = 0;
    $f($a);
    bench_start();
    for ($i = 0; $i < $calls; $i++) {
        $a = $list;
        $a[0] = 0;  // a table of its own for each call, made in the loop itself
        $f($a);
        $keep[] = $a;
    }
    bench_stop("function/filter|$form|$calls");
}
$calls = (int)getenv('ZHANDLES_FUNCTION_CALLS') ?: 3;
$cases = [
    'sum' => [$numbers],
    'group' => [$rows, 'key'],
    'flip' => [$strings],
    'build' => [$buildSize],
    'histogram' => [$words],
    'column' => [$columnRows, 'id', 'name'],
    'upper' => [$texts],
    'rangesum' => [$numbers],
    'find' => [$numbers, 750000],
    'merge' => [$mergeA, $mergeB],
];
function measureDrain(string $form, string $f, array $keys, int $calls): void {
    if (!wanted('drain')) {
        return;
    }
    $f(bench_pairs($keys));
    $keep = [];
    bench_start();
    for ($i = 0; $i < $calls; $i++) {
        $keep[] = $f(bench_pairs($keys));  // a new generator for each call, made in the loop itself
    }
    bench_stop("function/drain|$form|$calls");
}
foreach ($cases as $name => $args) {
    measure($name, 'nop', 'bench_nop', $args, $calls);
    foreach (['raw', 'lib', 'php'] as $form) {
        measure($name, $form, "{$form}_$name", $args, $calls);
    }
}
measureFilter('nop', 'bench_nop_ref', $list, $calls);
foreach (['raw', 'lib', 'php'] as $form) {
    measureFilter($form, "{$form}_filter", $list, $calls);
}
measure('map', 'nop', 'bench_nop', [$mapValues, $double], $calls);
foreach (['raw', 'lib', 'php'] as $form) {
    measure('map', $form, "{$form}_map", [$mapValues, $double], $calls);
}
measureDrain('nop', 'bench_nop', $pairKeys, $calls);
foreach (['raw', 'lib', 'php'] as $form) {
    measureDrain($form, "{$form}_drain", $pairKeys, $calls);
}
measure('vars', 'nop', 'bench_nop', [$record], $calls * $varsCalls);
foreach (['raw', 'lib', 'php'] as $form) {
    measure('vars', $form, "{$form}_vars", [$record], $calls * $varsCalls);
}
)PHP";

}  // namespace

// Each step here relies on the one before it: the argument goes into the environment, the engine
// starts, the functions are registered in it, and only then does the script run. A failed start or
// registration returns 2 with a message on stderr; otherwise the exit code is whatever the script
// run reported. Arguments after the first are ignored, and with none the call count may still come
// from the caller's environment.
int main(int argc, char** argv) {
    if (argc > 1) {
        // The text is passed on unparsed, and the script reads it with (int)getenv(...) ?: 3, so
        // "5" gives 5 calls, "12abc" gives 12, while "0" and "abc" both become 0 and fall back to
        // 3. The last argument of setenv makes the command line win over a value already in the
        // environment. One count serves all the measurements, except that vars multiplies it by
        // 10000 because a single call is so short: 5 means 50000 calls there, and that product is
        // what its label shows. This has to happen before the script runs, since it reads the
        // variable only once.
        setenv("ZHANDLES_FUNCTION_CALLS", argv[1], 1);
    }
    // The macro gives 0 outside valgrind, and that only prints a hint: the script still runs, so
    // its comparisons of the forms can be used without valgrind, though no instruction counts come
    // of it. It is nonzero under any valgrind tool, so a run under memcheck, for example, passes
    // here without the hint.
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "zhandles_functions: run me under valgrind --tool=callgrind --collect-atstart=no\n");
    }
    // The engine has to be up before the registration below, which writes into the function table
    // the engine creates, and before the script, whose variables and results live in the engine's
    // memory. The environment variable is set earlier still, so the script finds it whenever it
    // asks.
    if (!bench::startEngine()) {
        std::fprintf(stderr, "zhandles_functions: cannot start the PHP engine\n");
        return 2;
    }
    // Registered as dl() registers an extension's functions while a request runs.
    if (zend_register_functions(nullptr, bench::scriptFunctions, nullptr, MODULE_TEMPORARY) != SUCCESS ||
        zend_register_functions(nullptr, bench::functionEntries, nullptr, MODULE_TEMPORARY) != SUCCESS) {
        // Reached when either table fails; the || leaves the second one untried if the first has
        // failed. The first nullptr in each call means the functions belong to no class, and the
        // third argument, also nullptr, selects the engine's current function table, where the
        // script looks names up. Names in that table are unique regardless of case, so an entry
        // that repeats a name already there, from the other table or from PHP itself, makes the
        // registration fail and ends here. Going on without the functions would only move the
        // failure to the script's first call by name.
        std::fprintf(stderr, "zhandles_functions: cannot register the functions\n");
        return 2;
    }
    // The - 1 leaves out the terminating NUL that the literal adds, as "abc" has a sizeof of 4 but
    // 3 characters of text. This works only while kScript is an array: for a pointer, sizeof would
    // give the size of the pointer. When editing the merge inputs, keep the second tree's leaf
    // offset even. bench_tree picks int or string keys by the parity of $k, not of the key, so
    // with offset 24 both trees have the int key 24 and the string key l25 and share keys 24 to
    // 49; with 25, one tree would have 25 where the other has l25, and no leaf would be shared.
    int status = bench::runScript("zhandles_functions", kScript, sizeof kScript - 1);
    // The status is taken before the shutdown and returned after it, so the engine is stopped
    // whether the script succeeded or not, and a failed check still shows in the exit code. The
    // shutdown comes after the last measured loop has dumped its count, so the work of freeing the
    // large inputs and the script's other globals is not part of any labelled figure.
    bench::stopEngine();
    return status;
}
