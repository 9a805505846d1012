// Engine.cpp - starts the engine for the test binary, with the heap observer checking every test.
#include "Engine.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <cstdlib>
#include <string>
#include <thread>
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

// What was written to the standard error descriptor while a StderrCopy was
// in place, passed on to it at once by a thread of its own (an assertion that
// ends the process still shows). The descriptor is redirected, not the
// `stderr` stream: a thread-safe engine's tsrm_shutdown() closes the stream
// it saved at start-up when `stderr` is another one.
class StderrCopy {
public:
    StderrCopy() : saved_(duplicateStderr()) {
        int fds[2];
        if (saved_ < 0 || ::pipe(fds) != 0) {
            return;
        }
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[1]);
        reader_ = std::thread([this, in = fds[0]] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(in, buffer, sizeof buffer)) > 0) {
                text_.append(buffer, static_cast<size_t>(n));
                for (ssize_t done = 0; done < n;) {
                    ssize_t w = ::write(saved_, buffer + done, static_cast<size_t>(n - done));
                    if (w <= 0) {
                        break;
                    }
                    done += w;
                }
            }
            ::close(in);
        });
    }
    ~StderrCopy() { finish(); }
    StderrCopy(StderrCopy const&) = delete;
    StderrCopy& operator=(StderrCopy const&) = delete;

    bool working() const { return reader_.joinable(); }
    // Puts the descriptor back and returns all that was written meanwhile.
    std::string const& finish() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);  // the pipe's last writer goes: the reader ends
            if (reader_.joinable()) {
                reader_.join();
            }
            ::close(saved_);
            saved_ = -1;
        }
        return text_;
    }

private:
    static int duplicateStderr() {
        std::fflush(stderr);
        return ::dup(STDERR_FILENO);
    }

    int saved_;
    std::thread reader_;
    std::string text_;
};

// Ends the engine, its request first. A debug engine reports the request
// memory still allocated then on stderr (main.c: a "Freeing" line for each
// block, then "=== Total N memory leaks detected ==="); such a report fails
// the run as the heap checker fails a test. A release engine prints none.
bool shutdownWithoutLeaks() {
    StderrCopy copy;
    bool const checked = copy.working();
    php_embed_shutdown();
    std::string const& text = copy.finish();
    bool const leaked =
        text.find("memory leaks detected") != std::string::npos || text.find(":  Freeing ") != std::string::npos;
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
