// Engine.cpp - starts the engine for the test binary, with the heap observer checking every test.
#include "Engine.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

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
        zend_string_release(key);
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
    php_embed_shutdown();
    for (zend_string* s : engine::madeInterned) {
        std::free(s);
    }
    return result;
}
