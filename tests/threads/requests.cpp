// requests.cpp - a thread-safe engine with several threads at once, each
// running requests of its own through the library, as a server that runs PHP
// in threads does.
//
// Every request builds, edits, walks and dumps tables of its own, calls PHP
// code (a closure, a class's methods and a generator from a file the opcode
// cache holds, with an immutable literal table from its shared memory), turns
// a C++ exception into a PHP one at the boundary, and reads the start-up data that the program's module made
// at module start-up and that every thread shares: its counts and flags must
// never move while requests run. A debug engine with ZEND_RC_DEBUG asserts at
// any count change on that data, and ThreadSanitizer reports the race any
// write to it would be.
//
//   zhandles_thread_requests WORKDIR THREADS REQUESTS [--no-opcache] [--plant-count]
//
// WORKDIR receives the program's php.ini and its PHP file. Exit status 0 when
// every check held, 1 otherwise (each failed check is printed).
// --no-opcache: the opcode cache is not loaded, and the PHP file is compiled
// by each request (ThreadSanitizer cannot see the cache's locks on its shared
// memory, which are fcntl() locks, and would report its every use).
// --plant-count: every request also adds a reference to the start-up table
// at its start and drops it at its end, as a handle that counted start-up
// data would: the fault the engine's checks and ThreadSanitizer must catch.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <php.h>
#include <php_main.h>
#include <SAPI.h>
#include <sapi/embed/php_embed.h>
#include <zend_exceptions.h>
#include <zend_extensions.h>
#include <ext/standard/php_var.h>

#include <zhandles/Boundary.h>
#include <zhandles/Call.h>
#include <zhandles/Iterable.h>
#include <zhandles/ZendObject.h>
#include <zhandles/zhandles.h>

#ifndef ZTS
#  error "the thread test needs a thread-safe engine (ZTS)"
#endif

// This program's own cache of the thread's globals, as an extension keeps one
// (ZEND_ENABLE_STATIC_TSRMLS_CACHE is defined for it by the build).
ZEND_TSRMLS_CACHE_DEFINE()

namespace {

std::atomic<int> failures{0};
bool plantCount = false;
bool withOpcache = true;

void failed(int line, char const* what) {
    std::fprintf(stderr, "requests.cpp:%d: check failed: %s\n", line, what);
    failures.fetch_add(1, std::memory_order_relaxed);
}
#define CHECK(cond)                  \
    do {                             \
        if (!(cond)) {               \
            failed(__LINE__, #cond); \
        }                            \
    } while (false)

// Start-up data: made by the module's start-up as an extension's MINIT makes
// it, read by every thread's requests, freed by the module's shutdown.
struct StartupData {
    ZendArray table;  // a persistent table of the module's own
    ZendString text;  // a persistent string, also held by the table
    uint32_t tableInfo = 0, tableCount = 0, textInfo = 0, textCount = 0;
    std::string tableDump;  // what its dump writes
} startup;

PHP_MINIT_FUNCTION(zh_threads) {
    (void)type;
    (void)module_number;
    auto* storage = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
    zend_hash_init(storage, 8, nullptr, ZVAL_INTERNAL_PTR_DTOR, 1);
    startup.table = ZendArray::take(storage);
    startup.text = ZendString::persistent("shared by every thread");
    bool const built = startup.table.add("answer", ZVal(42)) && startup.table.add("text", ZVal(startup.text)) &&
                       startup.table.add(ZVal(2.5)) && startup.table.insert(7, ZVal(true));
    return built ? SUCCESS : FAILURE;
}

PHP_MSHUTDOWN_FUNCTION(zh_threads) {
    (void)type;
    (void)module_number;
    startup.table.release();
    startup.text.release();
    return SUCCESS;
}

// zh_thread_throw(): a function body that throws a C++ exception, through
// the boundary, as an extension's functions are written.
PHP_FUNCTION(zh_thread_throw) {
    ZEND_PARSE_PARAMETERS_NONE();
    zhandles::guarded(return_value, [] { throw std::runtime_error("from thread"); });
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_zh_thread_throw, 0, 0, 0)
ZEND_END_ARG_INFO()

zend_function_entry const threadFunctions[] = {
    ZEND_FE(zh_thread_throw, arginfo_zh_thread_throw) ZEND_FE_END,
};

zend_module_entry threadModule = {
    STANDARD_MODULE_HEADER,
    "zh_threads",
    threadFunctions,
    PHP_MINIT(zh_threads),
    PHP_MSHUTDOWN(zh_threads),
    nullptr,
    nullptr,
    nullptr,
    "1.0",
    STANDARD_MODULE_PROPERTIES,
};

// The embed SAPI's start-up with the program's module beside the engine's own.
int startWithModule(sapi_module_struct* sapi) { return php_module_startup(sapi, &threadModule); }

std::string dumped(ZendArray const& table) {
    std::ostringstream out;
    table.dump(out, 0);
    return out.str();
}

// Runs PHP code in the current request; the result in `result`.
bool eval(std::string const& code, zval* result) {
    bool ok = false;
    zend_try { ok = zend_eval_stringl(code.data(), code.size(), result, "zhandles thread test") == SUCCESS; }
    zend_end_try();
    return ok && EG(exception) == nullptr;
}

// A table of this request's own, the same in every thread for the same seed.
ZendArray build(int seed) {
    ZendArray table(32);
    for (int i = 0; i < 64; ++i) {
        bool const stored = (i % 3 == 0) ? table.insert("k" + std::to_string(i), ZVal(std::to_string(seed * i)))
                                         : table.insert(i, ZVal(seed + i));
        CHECK(stored);
    }
    ZendArray inner(4);
    CHECK(inner.add(ZVal("inner")) && inner.add(ZVal(seed)));
    CHECK(table.insert("nested", ZVal(std::move(inner))));
    return table;
}

// The sum the PHP closure computes: integers as they are, strings by length.
zend_long expectedSum(ZendArray const& table) {
    zend_long sum = 0;
    table.forEach([&](ZendArray::Entry const& e) {
        if (Z_TYPE_P(e.val) == IS_LONG) {
            sum += Z_LVAL_P(e.val);
        } else if (Z_TYPE_P(e.val) == IS_STRING) {
            sum += static_cast<zend_long>(Z_STRLEN_P(e.val));
        }
    });
    return sum;
}

void readStartupData() {
    ZendArray reader(startup.table.get());  // start-up data: held without a reference
    CHECK(reader.at("answer").asLong() == 42);
    CHECK(reader.at("text").asString().view() == "shared by every thread");
    CHECK(!reader.add("late", ZVal(1)));  // read-only while requests run
    size_t seen = 0;
    reader.forEach([&](ZendArray::Entry const&) { ++seen; });
    CHECK(seen == 4);
    CHECK(dumped(reader) == startup.tableDump);
    ZVal value(reader);  // and as a value
    ZendString text = value.asArray().at("text").asString();
    CHECK(text.get() == startup.text.get());
    CHECK(GC_REFCOUNT(startup.table.get()) == startup.tableCount);
    CHECK(GC_REFCOUNT(startup.text.get()) == startup.textCount);
}

void oneRequest(int id, int r, std::string const& script, std::vector<std::string> const& references) {
    if (plantCount) {
        GC_ADDREF(startup.table.get());  // dropped at the end of the request
    }
    size_t const seed = static_cast<size_t>(r) % references.size();
    ZendArray table = build(static_cast<int>(seed));
    CHECK(dumped(table) == references[seed]);  // as the main thread's request wrote it
    // Edits of the request's own table.
    CHECK(table.remove(1) && table.remove("k3"));
    CHECK(table.insert("thread", ZVal(id)));
    CHECK(table.at("thread").asLong() == id);
    CHECK(table.size() == 64);

    // PHP code: a closure, a class and a generator from a file the opcode cache holds.
    zval loaded;
    CHECK(eval("require '" + script + "'", &loaded));
    ZVal pair = ZVal::take(loaded);
    ZendArray parts = pair.asArray();
    ZendArray literal = parts.at(1).asArray();  // a literal table: immutable in the cache's memory
    CHECK(literal.isImmutable() == withOpcache);
    CHECK(literal.at("x").asString().view() == "y");
    try {
        ZVal closure = parts.at(0);
        zhandles::Callable sum = zhandles::Callable::from(closure.borrow());
        CHECK(static_cast<bool>(sum));
        CHECK(sum(table.borrow()).asLong() == expectedSum(table));  // the table lent to the call

        ZendObject counter = ZendObject::make("ZhCounter", id);
        CHECK(counter.call("add", 5).asLong() == id + 5);
        CHECK(counter.readProperty("n").asLong() == id + 5);
        counter.writeProperty("n", 1);
        CHECK(counter.call("add", 1).asLong() == 2);

        ZVal name("zh_thread_numbers");
        ZVal generator = zhandles::Callable::from(name.borrow())(10);
        zend_long total = 0;
        size_t keys = 0;
        zhandles::iterate(generator, [&](BorrowedValue key, BorrowedValue value) {
            total += value.asLong();
            keys += key.asString().view().size();
        });
        CHECK(total == 45 && keys == 10 * 2);
    } catch (std::exception const& e) {
        failed(__LINE__, e.what());
    }
    if (withOpcache) {
        zval cached;
        CHECK(eval("opcache_is_script_cached('" + script + "')", &cached));
        CHECK(Z_TYPE(cached) == IS_TRUE);
    }

    // A C++ exception becomes the PHP exception the script catches.
    zval caught;
    CHECK(
        eval("(function () { try { zh_thread_throw(); return 'not thrown'; }"
             " catch (RuntimeException $e) { return $e->getMessage(); } })()",
             &caught));
    CHECK(Z_TYPE(caught) == IS_STRING && std::string_view(Z_STRVAL(caught), Z_STRLEN(caught)) == "from thread");
    zval_ptr_dtor(&caught);

    readStartupData();
    if (plantCount) {
        GC_DELREF(startup.table.get());
    }
}

void worker(int id, int requests, std::string const& script, std::vector<std::string> const& references) {
    // This thread's globals, made on first use; left to tsrm_shutdown(), as
    // ts_free_thread() asserts in a ZEND_RC_DEBUG engine while other threads
    // run requests.
    (void)ts_resource(0);
    ZEND_TSRMLS_CACHE_UPDATE();
    for (int r = 0; r < requests; ++r) {
        if (php_request_startup() != SUCCESS) {
            failed(__LINE__, "php_request_startup() failed");
            return;
        }
        zend_first_try { oneRequest(id, r, script, references); }
        zend_end_try();
        php_request_shutdown(nullptr);
    }
}

bool writeFile(std::string const& path, std::string const& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    int const threads = argc > 2 ? std::atoi(argv[2]) : 0;
    int const requests = argc > 3 ? std::atoi(argv[3]) : 0;
    bool usage = threads <= 0 || requests <= 0;
    for (int i = 4; i < argc; ++i) {
        std::string_view const option = argv[i];
        if (option == "--plant-count") {
            plantCount = true;
        } else if (option == "--no-opcache") {
            withOpcache = false;
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(stderr, "usage: %s WORKDIR THREADS REQUESTS [--no-opcache] [--plant-count]\n", argv[0]);
        return 2;
    }
    std::string const dir = argv[1];
    std::string const ini = dir + "/php.ini";
    std::string const script = dir + "/work.php";
    // The opcode cache runs for the SAPIs it knows: the program names itself
    // as the CLI, with the cache enabled there, and caching files just written.
    bool const written =
        writeFile(ini, withOpcache ? "zend_extension=" ZH_OPCACHE_PATH
                                     "\nopcache.enable=1\nopcache.enable_cli=1\n"
                                     "opcache.jit=disable\nopcache.file_update_protection=0\n"
                                   : "") &&
        writeFile(script,
                  "<?php\n"
                  "class ZhCounter {\n"
                  "    public function __construct(public int $n) {}\n"
                  "    public function add(int $k): int { return $this->n += $k; }\n"
                  "}\n"
                  "function zh_thread_numbers(int $n) { for ($i = 0; $i < $n; $i++) { yield \"k$i\" => $i; } }\n"
                  "return [function (array $a): int {\n"
                  "    $sum = 0;\n"
                  "    foreach ($a as $v) { $sum += is_int($v) ? $v : (is_string($v) ? strlen($v) : 0); }\n"
                  "    return $sum;\n"
                  "}, [1, 2, 3, 'x' => 'y']];\n");
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", dir.c_str());
        return 2;
    }
    static char name[] = "cli";
    php_embed_module.name = name;
    php_embed_module.php_ini_path_override = const_cast<char*>(ini.c_str());
    php_embed_module.startup = startWithModule;
    char* engineArgv[] = {argv[0], nullptr};
    if (php_embed_init(1, engineArgv) != SUCCESS) {
        std::fprintf(stderr, "cannot start the PHP engine\n");
        return 2;
    }
    ZEND_TSRMLS_CACHE_UPDATE();
    CHECK((zend_get_extension("Zend OPcache") != nullptr) == withOpcache);
    std::vector<std::string> references;
    {
        startup.tableInfo = GC_TYPE_INFO(startup.table.get());
        startup.tableCount = GC_REFCOUNT(startup.table.get());
        startup.textInfo = GC_TYPE_INFO(startup.text.get());
        startup.textCount = GC_REFCOUNT(startup.text.get());
        startup.tableDump = dumped(startup.table);
        for (int seed = 0; seed < 5; ++seed) {
            references.push_back(dumped(build(seed)));
        }
        CHECK(startup.tableCount == 1 && startup.textCount == 2);
        CHECK(!(startup.tableInfo & (GC_PERSISTENT_LOCAL << GC_FLAGS_SHIFT)));
    }
    std::vector<std::thread> running;
    running.reserve(static_cast<size_t>(threads));
    for (int id = 0; id < threads; ++id) {
        running.emplace_back(worker, id + 1, requests, std::cref(script), std::cref(references));
    }
    for (auto& t : running) {
        t.join();
    }
    CHECK(GC_TYPE_INFO(startup.table.get()) == startup.tableInfo);
    CHECK(GC_REFCOUNT(startup.table.get()) == startup.tableCount);
    CHECK(GC_TYPE_INFO(startup.text.get()) == startup.textInfo);
    CHECK(GC_REFCOUNT(startup.text.get()) == startup.textCount);
    CHECK(startup.table.size() == 4);
    php_embed_shutdown();
    CHECK(startup.table.isNull() && startup.text.isNull());
    int const failed = failures.load();
    std::printf("%d threads x %d requests: %s\n", threads, requests,
                failed == 0 ? "every check held" : (std::to_string(failed) + " checks failed").c_str());
    return failed == 0 ? 0 : 1;
}
