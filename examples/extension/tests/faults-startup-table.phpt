--TEST--
A table built at module start-up in persistent memory is read back by request after request, refuses request memory, and goes with its handle's release at module shutdown
--EXTENSIONS--
zhandles_example
--FILE--
<?php
function show(string $where, array $read): void {
    echo $where, ": ", json_encode($read), "\n";
}
function readAll(): array {
    return [zh_startup_get('greeting'), zh_startup_get('function'), zh_startup_get('answer'),
            zh_startup_get('persistent key'), zh_startup_get('requests')];
}

show("this request", readAll());
// Request memory would be gone after this request: refused. Integers are at home anywhere.
// (Made at run time: the opcode cache folds constant ones into literals that live as long as it does.)
var_dump(zh_startup_store('text', str_repeat('t', random_int(3, 3))), zh_startup_store('list', range(1, random_int(2, 2))),
         zh_startup_store('object', new stdClass), zh_startup_store('requests', 0));
echo zh_startup_dump(), "\n";

// Several requests in one module lifetime: the built-in web server.
// The module this process loaded, as the kernel maps it.
preg_match('~\S+/zhandles_example\.so$~m', file_get_contents('/proc/self/maps'), $found);
$module = $found[0];
$dir = sys_get_temp_dir() . '/zh-faults-startup-' . getmypid();
@mkdir($dir);
file_put_contents("$dir/index.php", '<?php
$n = zh_startup_get("requests") ?? 0;
echo json_encode([zh_startup_get("greeting"), zh_startup_get("function"), zh_startup_get("answer"),
                  zh_startup_get("persistent key"), $n,
                  zh_startup_store("text", str_repeat("t", random_int(3, 3))), zh_startup_store("requests", $n + 1)]);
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
        echo "request $i: ", file_get_contents("http://127.0.0.1:$port/"), "\n";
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
bool(false)
bool(false)
bool(true)
array(5) {
  ["greeting"]=>
  string(26) "hello from module start-up"
  ["function"]=>
  string(6) "strlen"
  ["answer"]=>
  int(42)
  ["persistent key"]=>
  double(1.5)
  ["requests"]=>
  int(0)
}
request 1: ["hello from module start-up","strlen",42,1.5,0,false,true]
request 2: ["hello from module start-up","strlen",42,1.5,1,false,true]
request 3: ["hello from module start-up","strlen",42,1.5,2,false,true]
