// Engine.cpp - starts the engine for the test binary, with the heap observer checking every test.
#include "Engine.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <php_embed.h>

#include "EngineVersions.h"

namespace {

// Fails the test that leaked request memory or freed a block twice.
class HeapChecker : public testing::EmptyTestEventListener {
    void OnTestStart(testing::TestInfo const&) override {
        heap::reset();
        heap::start();
    }
    void OnTestEnd(testing::TestInfo const&) override {
        heap::stop();
        std::string leaks;
        for (auto const& [block, size] : heap::live()) {
            std::ostringstream line;
            line << "request block " << block << " of " << size << " bytes leaked\n";
            leaks += line.str();
        }
        EXPECT_TRUE(leaks.empty()) << leaks;
        std::string faults = heap::takeFaults();
        EXPECT_TRUE(faults.empty()) << faults;
    }
};

// What was written to stderr while a Stderr copy was in place, passed on to
// the descriptor at once (an assertion that ends the process still shows).
class StderrCopy {
public:
    StderrCopy() {
        cookie_io_functions_t io{};
        io.write = [](void* self, char const* data, size_t size) -> ssize_t {
            static_cast<StderrCopy*>(self)->text_.append(data, size);
            size_t done = 0;
            while (done < size) {
                ssize_t n = ::write(STDERR_FILENO, data + done, size - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<size_t>(n);
            }
            return static_cast<ssize_t>(size);
        };
        std::fflush(stderr);
        copy_ = fopencookie(this, "w", io);
        if (copy_ != nullptr) {
            std::setvbuf(copy_, nullptr, _IONBF, 0);
            original_ = stderr;
            stderr = copy_;
        }
    }
    ~StderrCopy() {
        if (copy_ != nullptr) {
            stderr = original_;
            std::fclose(copy_);
        }
    }
    StderrCopy(StderrCopy const&) = delete;
    StderrCopy& operator=(StderrCopy const&) = delete;

    bool working() const { return copy_ != nullptr; }
    std::string const& text() const { return text_; }

private:
    FILE* copy_ = nullptr;
    FILE* original_ = nullptr;
    std::string text_;
};

// Ends the engine, its request first. A debug engine reports the request
// memory still allocated then on stderr (main.c: a "Freeing" line for each
// block, then "=== Total N memory leaks detected ==="); such a report fails
// the run as the heap checker fails a test. A release engine prints none.
bool shutdownWithoutLeaks() {
    bool leaked = false;
    bool checked = false;
    {
        StderrCopy copy;
        php_embed_shutdown();
        checked = copy.working();
        leaked = copy.text().find("memory leaks detected") != std::string::npos ||
                 copy.text().find(":  Freeing ") != std::string::npos;
    }
    if (!checked) {
        std::fprintf(stderr, "zhandles-tests: stderr could not be watched for the engine's leak report\n");
        return false;
    }
    if (leaked) {
        std::fprintf(stderr, "zhandles-tests: the engine reported request memory leaked at request end (above)\n");
    }
    return !leaked;
}

}  // namespace

namespace engine {

namespace {
std::vector<zend_string*> madeInterned;
}

zend_string* interned(std::string_view text) {
    // The engine's own permanent interned string where it has one (function
    // and class names, known words). With the opcode cache built in, strings
    // interned at run time are not interned at all, so any other text gets a
    // string laid out as the engine lays out its permanent ones, freed at exit.
    zend_string* key = zend_string_init(text.data(), text.size(), true);
    zend_string* found = zend_interned_string_find_permanent(key);
    if (found != nullptr) {
        // Freed without a count change: a debug engine (ZEND_RC_DEBUG)
        // refuses count changes on persistent strings during a request.
        zend_string_free(key);
        return found;
    }
    zend_string_hash_val(key);
    GC_TYPE_INFO(key) = GC_STRING | ((IS_STR_INTERNED | IS_STR_PERSISTENT | IS_STR_PERMANENT) << GC_FLAGS_SHIFT);
    madeInterned.push_back(key);
    return key;
}

bool run(char const* code) {
    Unobserved quiet;
    volatile bool ok = false;
    zend_try { ok = zend_eval_stringl(code, strlen(code), nullptr, "zhandles test") == SUCCESS; }
    zend_end_try();
    return ok && EG(exception) == nullptr;
}

}  // namespace engine

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    char arg0[] = "zhandles-tests";
    char* engineArgv[] = {arg0, nullptr};
    engine::versions::beforeStartup();
    if (php_embed_init(1, engineArgv) != SUCCESS) {
        std::fprintf(stderr, "cannot start the PHP engine\n");
        return 2;
    }
    testing::UnitTest::GetInstance()->listeners().Append(new HeapChecker);
    int result = RUN_ALL_TESTS();
    if (!shutdownWithoutLeaks() && result == 0) {
        result = 1;
    }
    for (zend_string* s : engine::madeInterned) {
        std::free(s);
    }
    return result;
}
