--TEST--
A table built and adopted at module start-up in persistent memory is read by request after request without a count changing, refuses every edit during them, and goes with its handle's release at module shutdown
--EXTENSIONS--
zhandles_example
zhandles_probe
--FILE--
<?php
function show(string $where, array $read): void {
    echo $where, ": ", json_encode($read), "\n";
}
function readAll(): array {
    return [zh_startup_get('greeting'), zh_startup_get('function'), zh_startup_get('answer'),
            zh_startup_get('persistent key'), zh_startup_get('missing')];
}

show("this request", readAll());
// What a script gets is a request copy of the persistent string, its own to keep.
$greeting = zh_startup_get('greeting');
$info = zh_info($greeting);
var_dump($info['persistent'], $info['counted']);
$held = [];
for ($i = 0; $i < 10; $i++) {
    $held[] = zh_startup_get('greeting');
}
// The whole table: a request copy, the script's own to change.
$table = zh_startup_table();
var_dump($table === ['greeting' => 'hello from module start-up', 'function' => 'strlen', 'answer' => 42,
                     'persistent key' => 1.5]);
$info = zh_info($table);
var_dump($info['persistent'], zh_info($table['greeting'])['persistent'], zh_info(array_keys($table)[3])['persistent']);
$table['added'] = true;
$table['greeting'] .= '!';
var_dump(count(zh_startup_table()), zh_startup_get('greeting'));
unset($table);
// The engine's counts of the table and of its string, before, while and after
// a handle and a value from at() hold them: nobody counts start-up data in a request.
foreach (['greeting', 'function', 'answer', 'missing'] as $key) {
    echo $key, ": ", json_encode(zh_startup_counts($key)), "\n";
}
// Start-up data is read-only while requests run: every edit is refused, an
// integer as well as request memory (made at run time: the opcode cache folds
// constant ones into literals that live as long as it does).
var_dump(zh_startup_store('text', str_repeat('t', random_int(3, 3))), zh_startup_store('list', range(1, random_int(2, 2))),
         zh_startup_store('object', new stdClass), zh_startup_store('answer', 43), zh_startup_store('requests', 0));
$dump = zh_startup_dump();
echo $dump, "\n";
unset($held);

// Several requests in one module lifetime: the built-in web server.
// The module this process loaded, as the kernel maps it.
preg_match('~\S+/zhandles_probe\.so$~m', file_get_contents('/proc/self/maps'), $found);
$module = $found[0];
$dir = sys_get_temp_dir() . '/zh-faults-startup-' . getmypid();
@mkdir($dir);
file_put_contents("$dir/index.php", '<?php
$greeting = zh_startup_get("greeting");
echo json_encode([$greeting, zh_startup_get("function"), zh_startup_get("answer"), zh_startup_get("persistent key"),
                  zh_startup_counts("greeting"), count(zh_startup_table()), zh_startup_store("answer", 43),
                  zh_startup_dump()]);
');
for ($try = 0; $try < 20; $try++) {
    $port = random_int(20000, 60000);
    $server = proc_open([PHP_BINARY, '-n', '-d', "extension=$module", '-S', "127.0.0.1:$port", '-t', $dir],
                        [0 => ['pipe', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
    for ($wait = 0; $wait < 400; $wait++) {  // valgrind starts it slowly
        $socket = @fsockopen('127.0.0.1', $port, $errno, $error, 0.1);
        if ($socket) {
            fclose($socket);
            break 2;
        }
        if (!proc_get_status($server)['running']) {
            break;
        }
        usleep(50000);
    }
    proc_terminate($server);
    proc_close($server);
    $server = null;
}
if ($server === null) {
    echo "no web server\n";
} else {
    for ($i = 1; $i <= 3; $i++) {
        $read = json_decode(file_get_contents("http://127.0.0.1:$port/"), true);
        $sameDump = array_pop($read) === $dump;
        echo "request $i: ", json_encode($read), ", the same dump: ", var_export($sameDump, true), "\n";
    }
    // SIGINT: the server shuts the engine down as usual. Module shutdown
    // releases the handle that holds the table's last reference, which frees
    // it as persistent memory (the request allocator would fault on it), here
    // and at the end of this process.
    proc_terminate($server, 2);
    proc_close($server);
}
unlink("$dir/index.php");
rmdir($dir);
?>
--EXPECT--
this request: ["hello from module start-up","strlen",42,1.5,null]
bool(false)
bool(true)
bool(true)
bool(false)
bool(false)
bool(false)
int(4)
string(26) "hello from module start-up"
greeting: {"table":[1,1,1],"value":[1,1,1]}
function: {"table":[1,1,1],"value":[-1,-1,-1]}
answer: {"table":[1,1,1],"value":[-1,-1,-1]}
missing: {"table":[1,1,1],"value":[0,0,0]}
bool(false)
bool(false)
bool(false)
bool(false)
bool(false)
array(4) {
  ["greeting"]=>
  string(26) "hello from module start-up"
  ["function"]=>
  string(6) "strlen"
  ["answer"]=>
  int(42)
  ["persistent key"]=>
  double(1.5)
}
request 1: ["hello from module start-up","strlen",42,1.5,{"table":[1,1,1],"value":[1,1,1]},4,false], the same dump: true
request 2: ["hello from module start-up","strlen",42,1.5,{"table":[1,1,1],"value":[1,1,1]},4,false], the same dump: true
request 3: ["hello from module start-up","strlen",42,1.5,{"table":[1,1,1],"value":[1,1,1]},4,false], the same dump: true
