// HeapObserverTest.cpp - the heap observer that every test (and the fuzzer) relies on to see leaks and bad frees.
#include <gtest/gtest.h>

#include <string>

#include <zend.h>

#include "Engine.h"
#include "HeapObserver.h"

// A second efree of a block is reported and kept from the engine: passed on,
// it would corrupt the engine's heap or, with its allocator off, end the run
// in the sanitizer.
TEST(HeapObserver, ADoubleEfreeIsReportedAndNotPassedOn) {
    void* p = emalloc(40);
    efree(p);
    EXPECT_TRUE(heap::wasEfreed(p));
    efree(p);
    std::string faults = heap::takeFaults();
    EXPECT_NE(faults.find("freed twice"), std::string::npos) << faults;
}

// A block the allocator hands out again while observation is paused is no
// longer a freed one, so freeing it later is no double free.
TEST(HeapObserver, AnAddressAllocatedAgainWhilePausedIsNoLongerFreed) {
    void* p = emalloc(48);
    efree(p);
    void* q;
    {
        engine::Unobserved quiet;
        q = emalloc(48);
    }
    EXPECT_FALSE(heap::wasEfreed(q));
    EXPECT_FALSE(heap::isLive(q));
    efree(q);
    EXPECT_EQ(heap::takeFaults(), "");
    if (q != p) {
        GTEST_SKIP() << "the allocator gave another address (only the engine's allocator reuses it at once)";
    }
}

// The sizes asked, also through erealloc, and a block that moves in an
// erealloc counts as freed at its old address.
TEST(HeapObserver, RecordsSizesAndMovesOfRequestBlocks) {
    size_t before = heap::liveBlocks();
    char* p = static_cast<char*>(emalloc(24));
    EXPECT_TRUE(heap::isLive(p));
    EXPECT_EQ(heap::requestedSize(p), 24u);
    EXPECT_EQ(heap::liveBlocks(), before + 1);
    char* q = static_cast<char*>(erealloc(p, 4096));
    EXPECT_EQ(heap::requestedSize(q), 4096u);
    EXPECT_EQ(heap::liveBlocks(), before + 1);
    if (q != p) {
        EXPECT_TRUE(heap::wasEfreed(p));
        EXPECT_FALSE(heap::isLive(p));
    }
    efree(q);
    EXPECT_FALSE(heap::isLive(q));
    EXPECT_TRUE(heap::wasEfreed(q));
    EXPECT_EQ(heap::liveBlocks(), before);
}
