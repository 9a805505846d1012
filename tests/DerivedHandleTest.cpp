// DerivedHandleTest.cpp - handles of classes derived from ZendArray drop as plain ones do.
#include <gtest/gtest.h>

#include <utility>

#include <zhandles/zhandles.h>

#include "Engine.h"
#include "FrozenTable.h"

namespace {

// A class derived the way extension code derives one (to add members of its
// own): counting and releasing are the table's own rules, whatever the class.
class NamedArray : public ZendArray {
public:
    using ZendArray::ZendArray;
    using ZendArray::operator=;
    char const* name = "named";
};

}  // namespace

// Every drop leaves the derived handle null, counts an immutable table never,
// and destroys a counted one at its last reference.
TEST(DerivedHandle, DropsLeaveTheHandleNull) {
    struct Case {
        char const* name;
        void (*drop)(NamedArray& h);
    } const cases[] = {
        {"release", [](NamedArray& h) { h.release(); }},
        {"null assignment", [](NamedArray& h) { h = static_cast<zend_array*>(nullptr); }},
        {"move assignment", [](NamedArray& h) { static_cast<ZendArray&>(h) = ZendArray(); }},
        {"base move assignment",
         [](NamedArray& h) {
             ZendArray none;
             static_cast<ZendRefCounted&>(h) = std::move(static_cast<ZendRefCounted&>(none));
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        {
            engine::FrozenTable frozen;
            NamedArray h(frozen.get());
            EXPECT_TRUE(h.isImmutable());
            c.drop(h);
            EXPECT_TRUE(h.isNull());
            EXPECT_EQ(GC_REFCOUNT(frozen.get()), 2u);
            EXPECT_TRUE(frozen.intact());
            h.release();  // a second release of the now null handle does nothing
            EXPECT_TRUE(frozen.intact());
        }
        {
            uint32_t const count = GC_REFCOUNT(&zend_empty_array);
            NamedArray h(const_cast<zend_array*>(&zend_empty_array));
            c.drop(h);
            EXPECT_TRUE(h.isNull());
            EXPECT_EQ(GC_REFCOUNT(&zend_empty_array), count);
        }
        {
            zend_array* t = zend_new_array(0);
            NamedArray h(t);
            zend_array_release(t);
            c.drop(h);
            EXPECT_TRUE(h.isNull());
            EXPECT_TRUE(engine::wasEfreed(t));
        }
    }
}
