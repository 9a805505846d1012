// builtins_main.cpp - zhandles_builtins: the engine's built-in functions against their twins on the library (examples/builtins), counted by callgrind.
//
//   valgrind --tool=callgrind --collect-atstart=no zhandles_builtins
//
// Each built-in runs on the same inputs twice in one engine: with its own
// handler, then with the twin's in its function entry (as the extension's
// start-up installs it). The script first checks that both give the same
// result (===) on every measured input, and on small ones with references
// and odd keys; a difference fails the run before anything is counted. Then
// each call runs in a PHP loop between bench_start() and bench_stop(),
// which dumps the count under "builtin/FUNCTION|CASE|SHAPE|SIZE|FORM|CALLS"
// (FORM: builtin, twin, and nop: the same loop calling a function that does
// nothing with the same arguments, which tools/bench subtracts). Every
// call's result is kept until the loop ends, so that no result is freed
// inside the count.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <valgrind/callgrind.h>

#include <php.h>
#include <php_embed.h>

#include "Engine.h"
#include "builtins.h"

namespace {

// The engine's handler of each built-in of the module's table, kept while the twin is installed.
zif_handler builtinHandlers[std::size(builtins::replacements)];

// Looks the name up in the compiler's function table and returns the live entry, which the engine
// owns, so writing its handler changes what later calls of that function run. The name must be
// spelled as the table keys it, in lower case. Null means either that no such function exists or
// that the name belongs to a function written in PHP.
zend_internal_function* entryOf(char const* name) {
    // The lookup takes raw characters and a length, so no zend_string has to be made; strlen
    // leaves out the terminating null, which is not part of the key.
    auto* function = static_cast<zend_function*>(zend_hash_str_find_ptr(CG(function_table), name, std::strlen(name)));
    // The type tag sits at the same place in both arms of the zend_function union, so it can be
    // read before knowing which arm is valid. A user function has no handler field, so its entry
    // must not be handed out as an internal one.
    return function != nullptr && function->type == ZEND_INTERNAL_FUNCTION ? &function->internal_function : nullptr;
}

// bench_twins(bool $on): every built-in of the table runs its twin (true) or its own handler (false).
PHP_FUNCTION(bench_twins) {
    bool on;
    // Exactly one argument is accepted. A wrong count or type throws and returns from here, before
    // the loop, so a bad call leaves every handler as it was.
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_BOOL(on)
    ZEND_PARSE_PARAMETERS_END();
    // The index ties the two arrays together: builtinHandlers[i] belongs to replacements[i]. The
    // whole table is switched, not just the function under test, so a listed built-in that a
    // measured callback uses along the way runs as its twin too. The script therefore builds its
    // arguments while the switch is off.
    for (size_t i = 0; i != std::size(builtins::replacements); ++i) {
        // The result is used without a null test because main() has looked up every name of the
        // table before the script can call this function.
        zend_internal_function* entry = entryOf(builtins::replacements[i].name);
        // The array has static storage and starts as nulls, so null means "not saved yet". Saving
        // only once matters: with calls false, true, false, the first saves handler H, the second
        // installs twin T, and the third puts H back. Saving on each call would store T at the
        // third call and lose H for good.
        if (builtinHandlers[i] == nullptr) {
            // The save comes before the write below, so it catches the engine's own handler even
            // if the first call passes true. This relies on nothing else having replaced the
            // handler earlier.
            builtinHandlers[i] = entry->handler;
        }
        // Only the handler pointer changes. The entry keeps its argument info, so both forms
        // receive their arguments in the same way, by-reference ones included. Setting the same
        // state twice does no harm.
        entry->handler = on ? builtins::replacements[i].handler : builtinHandlers[i];
    }
}

// The last number is the count of required arguments: one for bench_twins, none for the variadic
// entry. ZEND_SEND_PREFER_REF takes a variable by reference but still accepts a plain value, so
// bench_nop_ref($a, ...$rest) passes $a as array_walk does, and the empty loop carries the same
// cost of passing it.
ZEND_BEGIN_ARG_INFO_EX(arginfo_one, 0, 0, 1)
    ZEND_ARG_INFO(0, a)
ZEND_END_ARG_INFO()
ZEND_BEGIN_ARG_INFO_EX(arginfo_any_ref, 0, 0, 0)
    ZEND_ARG_VARIADIC_INFO(ZEND_SEND_PREFER_REF, args)
ZEND_END_ARG_INFO()

// clang-format off: one entry a line, as the engine writes its tables
zend_function_entry const functionEntries[] = {
    ZEND_FE(bench_twins, arginfo_one)
    ZEND_FALIAS(bench_nop_ref, bench_nop, arginfo_any_ref)
    ZEND_FE_END
};
// clang-format on

char const kScript[] = R"PHP(
// The table shapes: a list (packed), integer keys out of order (a hash), string keys.
function shaped(string $shape, int $n, callable $value): array {
    $a = [];
    for ($i = 0; $i < $n; $i++) {
        $k = match ($shape) { 'packed' => $i, 'hash' => ($i * 7919) % (4 * $n) + 4 * $n * intdiv($i * 7919, 4 * $n), 'string' => "k$i" };
        $a[$k] = $value($i);
    }
    return $a;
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
    public int $count = 7;
    public string $label = 'label';
    public ?array $extra = null;
    protected $secret = 'hidden';
    private $token = 'private';
    public function vars() { return get_object_vars($this); }
}

// Each case: [function, case, a maker of its arguments from (shape, size), by reference].
$odd = fn($i) => $i % 3;
$id = fn($i) => $i;
$nest = fn($i) => [$i, "v$i"];
$text = fn($i) => "v$i";
$cases = [
    ['array_flip', 'strings', fn($s, $n) => [shaped($s, $n, $text)]],
    ['array_flip', 'ints', fn($s, $n) => [shaped($s, $n, $id)]],
    ['array_count_values', 'mixed', fn($s, $n) => [shaped($s, $n, fn($i) => $i % 2 ? $i % 100 : "w" . ($i % 100))]],
    ['array_column', 'key', fn($s, $n) => [shaped($s, $n, fn($i) => ['id' => $i, 'name' => "n$i"]), 'name', 'id']],
    ['array_column', 'rows', fn($s, $n) => [shaped($s, $n, fn($i) => ['id' => $i, 'name' => "n$i"]), null, 'name']],
    ['array_combine', 'two', fn($s, $n) => [shaped($s, $n, $text), shaped($s, $n, $id)]],
    ['array_fill_keys', 'strings', fn($s, $n) => [shaped($s, $n, $text), 0]],
    ['array_pad', 'double', fn($s, $n) => [shaped($s, $n, $id), 2 * $n, 0]],
    ['array_chunk', 'ten', fn($s, $n) => [shaped($s, $n, $id), 10]],
    ['array_chunk', 'keys', fn($s, $n) => [shaped($s, $n, $id), 10, true]],
    ['array_slice', 'half', fn($s, $n) => [shaped($s, $n, $id), intdiv($n, 4), intdiv($n, 2)]],
    ['array_slice', 'keys', fn($s, $n) => [shaped($s, $n, $id), intdiv($n, 4), intdiv($n, 2), true]],
    ['array_filter', 'null', fn($s, $n) => [shaped($s, $n, $odd)]],
    ['array_filter', 'value', fn($s, $n) => [shaped($s, $n, $id), fn($v) => $v & 1]],
    ['array_filter', 'key', fn($s, $n) => [shaped($s, $n, $id), fn($k) => $k !== 'k3', ARRAY_FILTER_USE_KEY]],
    ['array_filter', 'both', fn($s, $n) => [shaped($s, $n, $id), fn($v, $k) => $v & 1, ARRAY_FILTER_USE_BOTH]],
    ['array_map', 'closure', fn($s, $n) => [fn($x) => $x + 1, shaped($s, $n, $id)]],
    ['array_map', 'null2', fn($s, $n) => [null, shaped($s, $n, $id), shaped($s, $n, $odd)]],
    ['array_map', 'closure2', fn($s, $n) => [fn($x, $y) => $x + $y, shaped($s, $n, $id), shaped($s, $n, $odd)]],
    ['array_walk', 'ref', fn($s, $n) => [shaped($s, $n, $id), function (&$v, $k) { $v = $k; }], true],
    ['array_walk', 'extra', fn($s, $n) => [shaped($s, $n, $id), function (&$v, $k, $x) { $v = $x; }, 5], true],
    ['array_merge_recursive', 'two', fn($s, $n) => [shaped($s, $n, $nest), shaped($s, $n, $id)]],
    ['array_replace_recursive', 'two', fn($s, $n) => [shaped($s, $n, $nest), shaped($s, $n, fn($i) => [1 => $i])]],
    ['iterator_to_array', 'keys', fn($s, $n) => [new ArrayIterator(shaped($s, $n, $id))]],
    ['iterator_to_array', 'values', fn($s, $n) => [new ArrayIterator(shaped($s, $n, $id)), false]],
    ['iterator_to_array', 'array', fn($s, $n) => [shaped($s, $n, $nest), false]],
    ['get_object_vars', 'dynamic', fn($s, $n) => [(object)shaped('string', $n, $id)]],
];
$objectCase = ['get_object_vars', 'declared'];

function call(string $f, array $args, bool $byRef) {
    if ($byRef) {
        $f($args[0], ...array_slice($args, 1));
        return $args[0];
    }
    return $f(...$args);
}
function check(string $what, $got, $expected): void {
    if ($got !== $expected) {
        bench_fail($what);
    }
}
// The result, or the class and message of what it threw.
function outcome(callable $run) {
    try {
        return $run();
    } catch (Throwable $e) {
        return [get_class($e), $e->getMessage()];
    }
}
function both(string $what, callable $run): void {
    bench_twins(false);
    $builtin = outcome($run);
    bench_twins(true);
    $twin = outcome($run);
    bench_twins(false);
    check($what, $twin, $builtin);
}

// Small inputs with references, holes, odd keys and values of other types.
$one = 1;
$shared = [1, 2];
$oddInput = [3, 'x' => &$one, 7 => 'seven', '-0' => 2.5, 9 => null, 10 => [1, 'a' => [2]], -4 => -6, 'n' => &$shared];
unset($oddInput[7]);
$record = new BenchRecord();
$record->dynamic = 'd';
foreach ($cases as [$f, $case, $make]) {
    $byRef = $cases[array_search([$f, $case, $make], $cases, true)][3] ?? false;
    foreach (['packed', 'hash', 'string'] as $shape) {
        foreach ([0, 1, 10, 1000] as $n) {
            $args = $make($shape, $n);
            both("$f $case $shape $n", fn() => call($f, $args, $byRef));
        }
    }
}
both('filter odd', fn() => array_filter($oddInput));
both('map odd', fn() => array_map(fn($x) => $x, $oddInput));
both('map odd null', fn() => array_map(null, $oddInput, [1]));
both('merge odd', fn() => array_merge_recursive($oddInput, $oddInput, ['x' => 5]));
both('replace odd', fn() => array_replace_recursive($oddInput, $oddInput, ['x' => [5]]));
both('vars declared', fn() => get_object_vars($record));
both('vars declared inside', fn() => $record->vars());
both('iterator odd', fn() => iterator_to_array(new ArrayIterator($oddInput)));

// The results kept in the loops would make the cycle collector run inside
// some counts and not others: it waits until the script ends.
gc_disable();
function measure(string $label, callable $run, int $calls): void {
    $run();  // warms the allocator and the code, uncounted
    $keep = [];
    bench_start();
    for ($i = 0; $i < $calls; $i++) {
        $keep[] = $run();
    }
    bench_stop("$label|$calls");
}
function wanted(string $f): bool {
    $only = getenv('ZHANDLES_BUILTIN_ONLY');
    return $only === false || $only === '' || in_array($f, explode(',', $only), true);
}
// Each measurement handles about 100,000 elements: 10,000 calls on 10, one on 1,000,000.
$sizes = array_map('intval', explode(',', getenv('ZHANDLES_BUILTIN_SIZES') ?: '10,1000,100000,1000000'));
foreach ($cases as $index => [$f, $case, $make]) {
    if (!wanted($f)) {
        continue;
    }
    $byRef = $cases[$index][3] ?? false;
    foreach (['packed', 'hash', 'string'] as $shape) {
        foreach ($sizes as $n) {
            if ($n > 100000 && $shape !== 'packed') {
                continue;  // the largest size on lists only
            }
            if ($f === 'get_object_vars' && $shape !== 'string') {
                continue;  // property names are strings
            }
            $args = $make($shape, $n);
            $calls = max(1, intdiv(100000, $n));
            $label = "builtin/$f|$case|$shape|$n";
            if ($byRef) {
                $a = $args[0];
                $rest = array_slice($args, 1);
                measure("$label|nop", function () use (&$a, $rest) { bench_nop_ref($a, ...$rest); return $a; }, $calls);
                measure("$label|builtin", function () use (&$a, $rest, $f) { $f($a, ...$rest); return $a; }, $calls);
                bench_twins(true);
                measure("$label|twin", function () use (&$a, $rest, $f) { $f($a, ...$rest); return $a; }, $calls);
                bench_twins(false);
                continue;
            }
            measure("$label|nop", fn() => bench_nop(...$args), $calls);
            measure("$label|builtin", fn() => $f(...$args), $calls);
            bench_twins(true);
            measure("$label|twin", fn() => $f(...$args), $calls);
            bench_twins(false);
        }
    }
}
if (wanted('get_object_vars')) {
    foreach ([['declared', fn() => get_object_vars($record)], ['method', fn() => $record->vars()]] as [$case, $run]) {
        $label = "builtin/get_object_vars|$case|object|12";
        measure("$label|nop", fn() => bench_nop($record), 10000);
        measure("$label|builtin", $run, 10000);
        bench_twins(true);
        measure("$label|twin", $run, 10000);
        bench_twins(false);
    }
}
)PHP";

}  // namespace

// Returns 2 when the setup fails, otherwise the status of the script. The order is fixed: the
// engine has to run before its function table can be extended or searched, and both must be done
// before the script starts.
int main() {
    // The macro is zero outside valgrind. This only warns and goes on, so the script's comparison
    // of built-ins and twins still runs without it.
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "zhandles_builtins: run me under valgrind --tool=callgrind --collect-atstart=no\n");
    }
    if (!bench::startEngine()) {
        std::fprintf(stderr, "zhandles_builtins: cannot start the PHP engine\n");
        return 2;
    }
    // A null scope registers global functions, and a null table means the compiler's current one,
    // the same that entryOf() searches. Registration also fails if a name is already taken. The
    // second list is tried only after the first has succeeded.
    if (zend_register_functions(nullptr, bench::scriptFunctions, nullptr, MODULE_TEMPORARY) != SUCCESS ||
        zend_register_functions(nullptr, functionEntries, nullptr, MODULE_TEMPORARY) != SUCCESS) {
        std::fprintf(stderr, "zhandles_builtins: cannot register the functions\n");
        return 2;
    }
    // Every name is checked, even when ZHANDLES_BUILTIN_ONLY narrows the measurements, because
    // bench_twins() switches the whole table each time and dereferences each entry. One absent
    // built-in therefore ends the run instead of being skipped.
    for (builtins::Replacement const& r : builtins::replacements) {
        if (entryOf(r.name) == nullptr) {
            std::fprintf(stderr, "zhandles_builtins: no built-in %s\n", r.name);
            return 2;
        }
    }
    // kScript is an array, so sizeof gives its full size including the terminating null, which the
    // subtraction drops: for "ab" sizeof is 3 and the length passed would be 2.
    int status = bench::runScript("zhandles_builtins", kScript, sizeof kScript - 1);
    // The status is held in a local variable, so it outlives the engine and can be returned after
    // the shutdown.
    bench::stopEngine();
    return status;
}
