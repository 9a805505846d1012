// RefusalWarnings.cpp - catches the "zhandles: " engine warnings of refused edits for the tests.
#include "RefusalWarnings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zend.h>

namespace {

// Kept in fixed storage: catching a warning allocates nothing, so that the
// tests that watch the C heap across a refused edit see only the edit.
constexpr size_t kMaxWarnings = 64;
constexpr size_t kMaxLength = 200;
char caughtText[kMaxWarnings][kMaxLength];
size_t caughtLength[kMaxWarnings];
size_t caughtCount = 0;
size_t lostCount = 0;  // warnings past kMaxWarnings, reported as one more entry

decltype(zend_error_cb) engineErrorCallback = nullptr;

// Keeps the library's refusal warnings; every other error goes to the engine's own callback.
void catchRefusals(int type, zend_string* file, uint32_t line, zend_string* message) {
    char const prefix[] = "zhandles: ";
    if (type == E_WARNING && ZSTR_LEN(message) >= sizeof(prefix) - 1 &&
        std::memcmp(ZSTR_VAL(message), prefix, sizeof(prefix) - 1) == 0) {
        if (caughtCount == kMaxWarnings) {
            ++lostCount;
            return;
        }
        size_t n = ZSTR_LEN(message) < kMaxLength ? ZSTR_LEN(message) : kMaxLength;
        std::memcpy(caughtText[caughtCount], ZSTR_VAL(message), n);
        caughtLength[caughtCount++] = n;
        return;
    }
    engineErrorCallback(type, file, line, message);
}

// Installs the callback when a test starts (the engine has started by then,
// and set its own), and empties the list.
class RefusalListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(::testing::TestInfo const&) override {
        if (zend_error_cb != nullptr && zend_error_cb != &catchRefusals) {
            engineErrorCallback = zend_error_cb;
            zend_error_cb = &catchRefusals;
        }
        caughtCount = 0;
        lostCount = 0;
    }
};

[[maybe_unused]] bool const installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RefusalListener);
    return true;
}();

}  // namespace

std::vector<std::string> zhandles::test::takeRefusalWarnings() {
    std::vector<std::string> taken;
    taken.reserve(caughtCount + 1);
    for (size_t i = 0; i < caughtCount; ++i) {
        taken.emplace_back(caughtText[i], caughtLength[i]);
    }
    if (lostCount != 0) {
        taken.push_back("(" + std::to_string(lostCount) + " more)");
    }
    caughtCount = 0;
    lostCount = 0;
    return taken;
}
