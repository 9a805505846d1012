// BorrowedOps.cpp - the borrowed views: every read answers as the owner's does, and changes nothing at all.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Fuzzer.h"
#include <zend_gc.h>  // after the engine headers: not self-contained before 8.3

namespace fuzz {
namespace {

// Asks the collector afresh on each call, so two calls can be compared to see whether anything was
// added to or removed from its root buffer in between.
uint32_t rootsNow() {
    zend_gc_status status;
    zend_gc_get_status(&status);
    return status.num_roots;
}

}  // namespace

// Takes a snapshot of the engine's bookkeeping, runs one of three groups of reads (value, string
// or array), then takes it again. Values and arrays are checked against the model in m_, strings
// against the owning handle. Each case fills `what` last, for the final check and the log.
void Fuzzer::opBorrowed() {
    // Every live object's count and type info (flags and GC_INFO), and the
    // collector's root count: a borrowed read changes none of them.
    auto state = [&] {
        std::vector<uint64_t> out;
        for (Object const& o : m_.objects) {
            if (o.alive) {
                auto* c = static_cast<zend_refcounted*>(o.ptr);
                // Count in the high half, type info in the low: count 2 with type info 7 gives
                // 0x0000000200000007. The widening must come before the shift, since a 32-bit
                // value cannot be shifted by 32.
                out.push_back((uint64_t{GC_REFCOUNT(c)} << 32) | GC_TYPE_INFO(c));
            }
        }
        // Counts alone would miss a reference taken and dropped again: the count ends where it
        // began, but dropping it can leave the object in the root buffer.
        out.push_back(rootsNow());
        return out;
    };
    std::vector<uint64_t> const before = state();
    std::string what;
    switch (r_.pick(3)) {
    case 0: {
        int i = r_.pick(kValues);
        BorrowedValue b = V(i).borrow();
        Value const& mv = m_.valSlot[i];
        // The pointers must match: a view of an equal copy would fail.
        EXPECT(b.get() == V(i).get() && b.getTypeInfo() == mv.typeInfo && sameValue(b.get(), mv),
               "v{}.borrow() reads {}", i, show(b.get()));
        EXPECT(b.isString() == V(i).isString() && b.isArray() == V(i).isArray() &&
                   b.isReference() == V(i).isReference() && b.isUndef() == V(i).isUndef(),
               "v{}.borrow(): type tests", i);
        if (b.isString()) {
            EXPECT(b.asString().get() == ptrOf(mv.obj) && b.asString().view() == O(mv.obj).bytes,
                   "v{}.borrow().asString()", i);
        } else if (b.isArray()) {
            EXPECT(b.asArray().get() == ptrOf(mv.obj) && b.asArray().size() == O(mv.obj).elems.size(),
                   "v{}.borrow().asArray()", i);
        } else if (b.isReference()) {
            EXPECT(sameValue(b.deref().get(), O(mv.obj).inner), "v{}.borrow().deref()", i);
        }
        // The element an array copy stores: a reference held once reads as
        // its value, a shared one stays the reference, anything else itself.
        bool const lone = b.isReference() && expectedCount(mv.obj) == 1;
        BorrowedValue copied = b.derefUnshared();
        EXPECT(lone ? sameValue(copied.get(), O(mv.obj).inner) : copied.get() == b.get(),
               "v{}.borrow().derefUnshared() reads {} (a reference held {} times)", i, show(copied.get()),
               b.isReference() ? expectedCount(mv.obj) : 0);
        what = fmt::format("v{}.borrow() queries", i);
        break;
    }
    case 1: {
        int i = queriedSlot();
        BorrowedString b = S(i).borrow();
        ZendString const& s = S(i);
        std::string text = r_.text(3);
        EXPECT(b.get() == s.get() && b.view() == s.view() && b.size() == s.size() && b.isInterned() == s.isInterned() &&
                   b.refCount() == s.refCount() && b.hash() == s.hash(),
               "s{}.borrow() reads another string", i);
        EXPECT(b.compare(text) == s.compare(text) && b.find(text) == s.find(text) &&
                   b.contains(text) == s.contains(text) && b.ends_with(text) == s.ends_with(text),
               "s{}.borrow() answers {} otherwise than the handle", i, quote(text));
        what = fmt::format("s{}.borrow() queries with {}", i, quote(text));
        break;
    }
    default: {
        int i = r_.pick(kArrays);
        BorrowedArray b = A(i).borrow();
        Id id = m_.arrSlot[i];
        // An empty slot has no model object, so O(id) is evaluated only after the kNone test.
        EXPECT(b.get() == ptrOf(id) && b.size() == (id == kNone ? 0 : O(id).elems.size()), "a{}.borrow() size", i);
        size_t k = 0;
        b.forEach([&](BorrowedArray::Entry e) {
            // k pairs each visited entry with the model's element at that position, so the order
            // is checked too. It has already advanced when the messages are built, hence k - 1.
            Element const& el = O(id).elems[k++];
            EXPECT(sameValue(e.value().get(), el.value) &&
                       (el.key.isString ? e.key().get() == ptrOf(el.key.str) : e.index() == el.key.index),
                   "a{}.borrow() walk, element {}", i, k - 1);
            BorrowedValue found = el.key.isString ? b.at(e.key()) : b.at(e.index());
            EXPECT(found.get() == e.value().get(), "a{}.borrow().at(element {}'s key)", i, k - 1);
        });
        // Catches a walk that stops early: two visits over three elements leave k at 2.
        EXPECT(k == (id == kNone ? 0 : O(id).elems.size()), "a{}.borrow() walk saw {} elements", i, k);
        std::string key = r_.text(3);
        // Text keys: the empty one is no key, as in ZendArray::at.
        zval* witness = b && !key.empty() ? zend_hash_str_find(b.get(), key.data(), key.size()) : nullptr;
        EXPECT(witness ? b.at(key).get() == witness : b.at(key).isUndef(), "a{}.borrow().at({})", i, quote(key));
        what = fmt::format("a{}.borrow() walk and lookups", i);
        break;
    }
    }
    // The views went out of scope with their case, so their destruction is covered as well.
    EXPECT(state() == before, "{} changed a count, a flag or the collector's buffer", what);
    log(what);
}

}  // namespace fuzz
