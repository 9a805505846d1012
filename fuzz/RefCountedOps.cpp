// RefCountedOps.cpp - the members of ZendRefCounted, called on either handle, directly or through the base.
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "Fuzzer.h"

namespace fuzz {

// Counting members of either handle, directly or through the base.
void Fuzzer::opCounts(bool onString) {
    int i = r_.pick(onString ? kStrings : kArrays);
    // Both branches are cast to the base so that the conditional has one type and binds to the
    // pool's own handle, not to a copy.
    ZendRefCounted& h = onString ? static_cast<ZendRefCounted&>(S(i)) : static_cast<ZendRefCounted&>(A(i));
    Id id = onString ? m_.strSlot[i] : m_.arrSlot[i];
    std::string name = fmt::format("{}{}", onString ? 's' : 'a', i);
    // Taken before the switch, so the cases below that change the count work out their result from
    // the old one.
    unsigned count = expectedCount(id);
    // False for a null handle too, so the code guarded by it may call O(id) without another test.
    bool counted = id != kNone && O(id).counted;
    switch (r_.pick(7)) {
    case 0:
        EXPECT(h.refCount() == count, "{}.refCount() {}, expected {}", name, h.refCount(), count);
        log(name + ".refCount()");
        break;
    case 1:
        EXPECT(h.isImmutable() == (id != kNone && O(id).immutable()), "{}.isImmutable()", name);
        // The expected flag is read from the object's own header; the kNone test comes first
        // because a null handle has no object to look up.
        EXPECT(
            h.isPersistent() == (id != kNone && (GC_FLAGS(static_cast<zend_refcounted*>(O(id).ptr)) & GC_PERSISTENT)),
            "{}.isPersistent()", name);
        if (onString) {
            EXPECT(S(i).isInterned() == (id != kNone && O(id).immutable()), "{}.isInterned()", name);
        }
        log(name + ".isImmutable(), isPersistent()");
        break;
    case 2: {
        unsigned got = h.addRef();
        // A null handle gives 0 and an uncounted object stays at 1; a counted one held twice gives
        // 3.
        unsigned expected = id == kNone ? 0 : counted ? count + 1 : 1;
        EXPECT(got == expected, "{}.addRef() {}, expected {}", name, got, expected);
        // The new reference belongs to no handle, so the model has to record it: extraRefs is what
        // later allows case 3 to give it back.
        if (counted) {
            ++O(id).ownRefs;
            ++O(id).extraRefs;
        }
        log(name + ".addRef()");
        break;
    }
    case 3: {
        // Without this, delRef() could give back a reference that a handle or a container still
        // relies on. Null handles and uncounted objects go on to the call, as they have no count
        // to upset.
        if (counted && O(id).extraRefs == 0) {
            log(name + ".delRef() skipped: no reference of the fuzzer's own to give back");
            break;
        }
        unsigned got = h.delRef();
        // Mirrors addRef(): a count of 3 gives 2, while null gives 0 and an uncounted object 1.
        unsigned expected = id == kNone ? 0 : counted ? count - 1 : 1;
        EXPECT(got == expected, "{}.delRef() {}, expected {}", name, got, expected);
        if (counted) {
            --O(id).ownRefs;
            --O(id).extraRefs;
        }
        log(name + ".delRef()");
        break;
    }
    case 4:
        EXPECT(static_cast<bool>(h) == (id != kNone) && h.isNull() == (id == kNone), "{}: bool/isNull", name);
        EXPECT(h.get() == ptrOf(id), "{}.get() through the base", name);
        log(name + ": operator bool, isNull(), get()");
        break;
    case 5:
        if (!onString) {
            // A null array handle must act as an empty table, with size 0.
            size_t n = id == kNone ? 0 : O(id).elems.size();
            EXPECT(A(i).size() == n && A(i).empty() == (n == 0), "{}.size() {}, expected {}", name, A(i).size(), n);
            log(name + ".size(), empty()");
        } else {
            EXPECT(S(i).get() == ptrOf(id), "{}.get()", name);
            log(name + ".get()");
        }
        break;
    default: {
        // The virtual dump through the base, at level 0.
        std::ostringstream os;
        std::ostream& back = h.dump(os, 0);
        // The model writes its own text for the same object and level, using the stream's format
        // flags so that the two can be compared character by character.
        std::string expected = onString ? m_.dumpString(id, 0, os.flags()) : m_.dumpArray(id, 0, os.flags());
        EXPECT(&back == &os && os.str() == expected, "{}.dump() through the base wrote\n{}\nexpected\n{}", name,
               os.str(), expected);
        log(name + ".dump(os, 0) through the base");
        break;
    }
    }
}

}  // namespace fuzz
