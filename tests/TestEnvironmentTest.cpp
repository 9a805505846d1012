// TestEnvironmentTest.cpp - each test runs the engine the way its build means: the sanitizer build without the engine's allocator.
#include <gtest/gtest.h>

#include <cstdlib>

#include "HeapObserver.h"

// Under the sanitizers every engine block must be a malloc block they watch,
// so each test gets USE_ZEND_ALLOC=0 (ZHANDLES_TEST_ENVIRONMENT), run alone
// by ctest as well as in one process; the ordinary build tests the engine's
// own allocator. A test run from a shell with USE_ZEND_ALLOC set is judged by
// no rule here.
TEST(TestEnvironment, TheEngineAllocatorIsOffExactlyUnderTheSanitizers) {
#if defined(HEAP_OBSERVER_ASAN)
    EXPECT_FALSE(heap::engineAllocator()) << "a sanitizer build's test runs with the engine's allocator";
#else
    if (std::getenv("USE_ZEND_ALLOC") != nullptr) {
        GTEST_SKIP() << "USE_ZEND_ALLOC is set by whoever runs the test";
    }
    EXPECT_TRUE(heap::engineAllocator()) << "the ordinary build's test runs without the engine's allocator";
#endif
}
