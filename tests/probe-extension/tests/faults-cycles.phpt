--TEST--
A table that holds itself through a reference ($a['self'] = &$a), built and dropped in C++, is found by the cycle collector as a script's is, and its memory comes back
--EXTENSIONS--
zhandles_probe
--FILE--
<?php
gc_collect_cycles();
$payload = str_repeat('p', 1000);
$rootsBefore = gc_status()['roots'];
$before = memory_get_usage();
for ($i = 0; $i < 1000; $i++) {
    zh_self_cycle($payload);
}
$grown = memory_get_usage() - $before;
echo "possible roots added: ", gc_status()['roots'] - $rootsBefore, "\n";
echo "collected: ", gc_collect_cycles(), "\n";
echo "roots left: ", gc_status()['roots'], "\n";
// Without the engine's allocator (valgrind runs) memory_get_usage() says 0 throughout.
echo "grew by the tables: ", var_export($grown >= 1000 * 400 || memory_get_usage() === 0, true), "\n";
// Back within a few bytes of the engine's own bookkeeping, against 440 bytes a table.
echo "back to where it was: ", var_export(memory_get_usage() - $before < 1000, true), "\n";
// Dropped without a payload, and many more than the collector's threshold: it runs by itself.
for ($i = 0; $i < 30000; $i++) {
    zh_self_cycle();
}
gc_collect_cycles();
echo "runs by itself: ", var_export(gc_status()['runs'] >= 3, true), "\n";
echo "collected in all: ", gc_status()['collected'], "\n";
echo "back again: ", var_export(memory_get_usage() - $before < 1000, true), "\n";

// The same cycle built by a script: the collector sees as many roots and
// frees as many tables from C++ as from PHP.
function php_self_cycle(string $payload): void {
    $a = [];
    $a['self'] = &$a;
    $a['payload'] = $payload;
}
foreach (['zh_self_cycle', 'php_self_cycle'] as $make) {
    gc_collect_cycles();
    $status = gc_status();
    for ($i = 0; $i < 100; $i++) {
        $make($payload);
    }
    $roots = gc_status()['roots'] - $status['roots'];
    echo $make, ": possible roots added: ", $roots, ", collected: ", gc_collect_cycles(), "\n";
}
?>
--EXPECT--
possible roots added: 1000
collected: 1000
roots left: 0
grew by the tables: true
back to where it was: true
runs by itself: true
collected in all: 31000
back again: true
zh_self_cycle: possible roots added: 100, collected: 100
php_self_cycle: possible roots added: 100, collected: 100
