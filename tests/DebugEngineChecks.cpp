// DebugEngineChecks.cpp - faults that only a debug engine reports, made on
// purpose: each test fails its run, and tests/CMakeLists.txt expects the
// engine's own words for it. Built only against a debug engine.
#include <gtest/gtest.h>

#include <zend.h>
#include <zend_hash.h>

#include "Engine.h"

// Writing to a table that two holders share: HT_ASSERT_RC1 aborts.
TEST(DebugEngine, EditingASharedTableAsserts) {
    zend_array* table = zend_new_array(0);
    GC_ADDREF(table);
    zval one;
    ZVAL_LONG(&one, 1);
    zend_hash_index_update(table, 0, &one);
    ADD_FAILURE() << "the engine let a shared table be written";
    GC_DELREF(table);
    zend_array_destroy(table);
}

// A request block that nobody frees and the heap observer does not see: only
// the engine's leak report at request end knows of it.
TEST(DebugEngine, UnobservedLeak) {
    engine::Unobserved quiet;
    void* block = emalloc(40);
    EXPECT_NE(block, nullptr);
}
