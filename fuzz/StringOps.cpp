// StringOps.cpp - the operations on ZendString handles, ZendStringPtr and raw zend_string references.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <zend_smart_str.h>

#include "Fuzzer.h"
#include "HeapObserver.h"

namespace fuzz {

// Drives the string handles through random constructions, assignments, releases, queries and
// builder extractions, and checks the outcome against a model kept beside the real objects. S(i)
// is the real handle and m_.strSlot[i] the id of the string it should hold, kNone for null;
// pool_.rawStr and m_.rawStr pair up the same way for raw references. An operation draws its
// choices from r_, acts on the real side, brings the model in line and logs a line that reads like
// source. Both sides must change together, or later checks compare with the wrong string.
// extract() supplies owning pointers to opStrCtor and opStrExtract.
void Fuzzer::opStrCtor() {
    int i = r_.pick(kStrings);
    switch (r_.pick(12)) {
    case 0:
        rebuildS(i, [] { return ZendString(); });
        m_.strSlot[i] = kNone;
        log(fmt::format("s{} = ZendString()", i));
        break;
    case 1:
        rebuildS(i, [] { return ZendString(nullptr); });
        m_.strSlot[i] = kNone;
        log(fmt::format("s{} = ZendString(nullptr)", i));
        break;
    case 2: {
        // Null comes up when the low three bits are zero: 0x18 gives a null pointer, 0x19 gives
        // the text.
        bool null = (r_.byte() & 7) == 0;
        std::string text = r_.text(8);
        char const* p = null ? nullptr : text.c_str();
        rebuildS(i, [&] { return ZendString(p); });
        log(fmt::format("s{} = ZendString((char const*){})", i, null ? "nullptr" : quote(text)));
        // The expected bytes are read through p, not taken from text, because a char const* ends
        // at its first NUL: 'a', NUL, 'b' must give a one-byte string.
        m_.strSlot[i] = null ? kNone : freshString(S(i).get(), std::string(p), false, "ZendString(char const*)");
        break;
    }
    case 3: {
        int form = r_.pick(4);
        std::string text = r_.text(8);
        // Null data with a length: the length must not matter.
        std::string_view view = form == 0 ? std::string_view() : form == 1 ? std::string_view(nullptr, 3) : text;
        rebuildS(i, [&] { return ZendString(view); });
        log(fmt::format("s{} = ZendString(std::string_view({}, {}))", i,
                        view.data() ? quote(text) : std::string("nullptr"), view.size()));
        // The data pointer decides, not the size: an empty text still has non-null data and must
        // give an empty string, while null data gives a null handle.
        m_.strSlot[i] = view.data() ? freshString(S(i).get(), text, false, "ZendString(std::string_view)") : kNone;
        break;
    }
    case 4: {
        StrRef s = borrowedString();
        // The flag has to match the helper. A borrowed reference stays with its holder, so it goes
        // in with false; case 5 gives up a reference of its own and passes true.
        rebuildS(i, [&] { return ZendString(s.p, false); });
        m_.strSlot[i] = s.id;
        log(fmt::format("s{} = ZendString({}, false)", i, s.desc));
        break;
    }
    case 5: {
        StrRef s = ownedString();
        rebuildS(i, [&] { return ZendString(s.p, true); });
        m_.strSlot[i] = s.id;
        log(fmt::format("s{} = ZendString({}, true)", i, s.desc));
        break;
    }
    case 6: {
        int j = r_.pick(kStrings);
        rebuildS(i, [&] { return ZendString(S(j)); });
        m_.strSlot[i] = m_.strSlot[j];
        log(fmt::format("s{} = ZendString(s{})", i, j));
        break;
    }
    case 7: {
        int j = r_.pick(kStrings);
        rebuildS(i, [&] { return ZendString(std::move(S(j))); });
        // The id is saved before the source slot is cleared so that i == j works: with both 2,
        // slot 2 goes to kNone and then gets its id back, since a handle rebuilt from itself keeps
        // its string.
        Id moved = m_.strSlot[j];
        m_.strSlot[j] = kNone;
        m_.strSlot[i] = moved;
        log(fmt::format("s{} = ZendString(std::move(s{}))", i, j));
        break;
    }
    case 8: {
        Extracted x = extract();
        rebuildS(i, [&] { return ZendString(std::move(x.ptr)); });
        // If x.ptr still held the string, its destructor would drop a reference that now belongs
        // to the handle.
        EXPECT(!x.ptr, "the owning pointer still holds its string");
        m_.strSlot[i] = x.id;
        log(fmt::format("s{} = ZendString(std::move({}))", i, x.desc));
        break;
    }
    case 9: {
        StrRef s = ownedString();
        rebuildS(i, [&] { return ZendString::take(s.p); });
        m_.strSlot[i] = s.id;
        log(fmt::format("s{} = ZendString::take({})", i, s.desc));
        break;
    }
    case 10: {
        bool persistent = r_.flag();
        StrRef s = borrowedString();
        rebuildS(i, [&] { return ZendString::deep_copy(s.p, persistent); });
        log(fmt::format("s{} = ZendString::deep_copy({}, {})", i, s.desc, persistent));
        // A deep copy is a string of its own, so it gets a new id even though its bytes equal the
        // source's; a null source gives a null handle.
        m_.strSlot[i] = s.p ? freshString(S(i).get(), O(s.id).bytes, persistent, "deep_copy") : kNone;
        break;
    }
    default: {
        int j = r_.pick(kStrings);
        std::string_view view = S(j).view();
        bool null = view.data() == nullptr;
        std::string bytes(null ? std::string_view() : view);  // the old string may go with the rebuild
        // When j equals i the view points into the string being replaced, so the text has to be
        // read before that string is let go.
        rebuildS(i, [&] { return ZendString(view); });
        log(fmt::format("s{} = ZendString(s{}.view())", i, j));
        m_.strSlot[i] = null ? kNone : freshString(S(i).get(), bytes, false, "ZendString(view)");
        break;
    }
    }
}

// Writes over a handle that may already hold a string, so the assignment operator itself must drop
// the old reference, and must cope with a source that is the target or points into it.
void Fuzzer::opStrAssign() {
    int i = r_.pick(kStrings);
    switch (r_.pick(8)) {
    case 0: {
        int j = r_.pick(kStrings);
        S(i) = std::move(S(j));
        // A self-move must leave the handle as it was. Without this test the model would set the
        // slot to kNone while the handle still holds its string.
        if (i != j) {
            m_.strSlot[i] = m_.strSlot[j];
            m_.strSlot[j] = kNone;
        }
        log(fmt::format("s{} = std::move(s{})", i, j));
        break;
    }
    case 1: {
        int j = r_.pick(kStrings);
        S(i) = S(j);
        m_.strSlot[i] = m_.strSlot[j];
        log(fmt::format("s{} = s{}", i, j));
        break;
    }
    case 2: {
        StrRef s = borrowedString();
        S(i) = s.p;
        m_.strSlot[i] = s.id;
        log(fmt::format("s{} = {}", i, s.desc));
        break;
    }
    case 3: {
        bool null = (r_.byte() & 7) == 0;
        std::string text = r_.text(8);
        char const* p = null ? nullptr : text.c_str();
        S(i) = p;
        log(fmt::format("s{} = (char const*){}", i, null ? "nullptr" : quote(text)));
        m_.strSlot[i] = null ? kNone : freshString(S(i).get(), std::string(p), false, "operator=(char const*)");
        break;
    }
    case 4: {
        std::string text = r_.text(8);
        std::string_view view;
        std::string what;
        int form = r_.pick(4);
        if (form == 0) {
            view = text;
            what = quote(text);
        } else if (form == 1) {
            what = "std::string_view()";
        } else if (form == 2) {
            // A view into the handle's own text, maybe its only reference.
            size_t len = S(i).size();
            // The + 1 lets the view start at the very end: for length 5, from runs 0 to 5, and 5
            // gives an empty view with non-null data, which must become an empty string. A null
            // handle has length 0 and gives a null view, which must make the handle null.
            size_t from = len ? r_.byte() % (len + 1) : 0;
            view = S(i).view().substr(from);
            what = fmt::format("s{}.view().substr({})", i, from);
        } else {
            int j = r_.pick(kStrings);
            view = S(j).view();
            what = fmt::format("s{}.view()", j);
        }
        // Copied before the assignment, which may free the very text that view points into.
        std::string bytes(view.data() ? view : std::string_view());
        bool null = view.data() == nullptr;
        S(i) = view;
        log(fmt::format("s{} = std::string_view {}", i, what));
        m_.strSlot[i] = null ? kNone : freshString(S(i).get(), bytes, false, "operator=(std::string_view)");
        break;
    }
    case 5:
        S(i) = nullptr;
        m_.strSlot[i] = kNone;
        log(fmt::format("s{} = nullptr", i));
        break;
    case 6: {
        int j = r_.pick(kStrings);
        // Both sides are cast to the base, so the base class's move assignment is the one named
        // here; the outcome must be the same as in case 0.
        static_cast<ZendRefCounted&>(S(i)) = std::move(static_cast<ZendRefCounted&>(S(j)));
        if (i != j) {
            m_.strSlot[i] = m_.strSlot[j];
            m_.strSlot[j] = kNone;
        }
        log(fmt::format("(ZendRefCounted&)s{} = std::move((ZendRefCounted&)s{})", i, j));
        break;
    }
    default: {
        // Assigning the pointer the handle holds, also when it holds the only reference.
        S(i) = S(i).get();
        log(fmt::format("s{} = s{}.get()", i, i));
        break;
    }
    }
}

void Fuzzer::opStrRelease() {
    int i = r_.pick(kStrings);
    int how = r_.pick(3);
    if (how == 0) {
        S(i).release();
    } else if (how == 1) {
        static_cast<ZendRefCounted&>(S(i)).release();
    } else {
        // The second call meets a handle that is already null and must do nothing; a second drop
        // would take a reference that belongs to another holder.
        S(i).release();
        S(i).release();
    }
    EXPECT(S(i).isNull(), "s{} is not null after release()", i);
    m_.strSlot[i] = kNone;
    log(fmt::format("s{}.release(){}", i, how == 1 ? " (virtual)" : how == 2 ? " twice" : ""));
}

// Moves a handle's reference into a raw slot. The string's count must not change: the reference
// only gets a new holder, so the id moves from strSlot to rawStr.
void Fuzzer::opStrDetach() {
    int i = r_.pick(kStrings);
    int k = r_.pick(kRaw);
    bool base = r_.flag();
    // The raw slot is emptied first, because overwriting it would leak the reference it holds.
    releaseRawStr(k);
    Id held = m_.strSlot[i];
    // Detaching through the base gives a pointer of another type, hence the cast back to
    // zend_string.
    zend_string* p = base ? reinterpret_cast<zend_string*>(static_cast<ZendRefCounted&>(S(i)).detach()) : S(i).detach();
    EXPECT(p == ptrOf(held) && S(i).isNull(), "s{}.detach() gave {}", i, static_cast<void*>(p));
    pool_.rawStr[k] = p;
    m_.rawStr[k] = held;
    m_.strSlot[i] = kNone;
    log(fmt::format("rs{} = s{}.detach(){}", k, i, base ? " (base)" : ""));
}

// Calls one const method on a handle and works out the right answer from the model's bytes with
// std::string operations. The argument is prepared once, in two forms: what is passed (argView,
// S(j), text or borrowed) and what the library should see in it (arg). The model's slots are left
// alone, as a query must not change what a handle holds.
void Fuzzer::opStrQuery() {
    int i = queriedSlot();
    ZendString const& s = S(i);
    Id id = m_.strSlot[i];
    // No value means a null handle, which is not the same as an empty string: both have len 0, but
    // compare, ends_with and the text pointers treat them differently.
    std::optional<std::string> self;
    if (id != kNone) {
        self = O(id).bytes;
    }
    size_t const npos = ZendString::npos;
    size_t const len = self ? self->size() : 0;
    int q = r_.pick(14);

    // The argument: its view as the library must see it, and how it is passed.
    int form = r_.pick(4);          // 0 view, 1 ZendString, 2 char const*, 3 zend_string const*
    std::string text = r_.text(4);
    bool nullArg = (r_.byte() & 7) == 0;
    int j = r_.pick(kStrings);
    size_t suffixAt = npos;
    // For a handle with a string, three draws in four take the argument from the handle's own
    // text, since unrelated random text would seldom match.
    if (self && r_.pick(4) != 0) {
        text = r_.around(*self, suffixAt);
    }
    StrRef borrowed;
    if (form == 3) {
        borrowed = borrowedString();
    }
    std::optional<std::string> arg;
    std::string argDesc;
    std::string_view argView;
    switch (form) {
    case 0:
        if (!nullArg) {
            // npos here means that no tail position was chosen, so the separate text is used
            // instead.
            if (suffixAt != npos) {
                // A view of the handle's own tail.
                argView = s.view().substr(suffixAt);
                arg = std::string(argView);
                argDesc = fmt::format("s{}.view().substr({})", i, suffixAt);
            } else {
                argView = text;
                arg = text;
                argDesc = fmt::format("std::string_view({}, {})", quote(text), text.size());
            }
        } else {
            argDesc = "std::string_view()";
        }
        break;
    case 1:
        // If slot j is null, arg stays without a value, which the checks below read as a null
        // argument. j may equal i, so a string can also be queried with itself.
        if (m_.strSlot[j] != kNone) {
            arg = O(m_.strSlot[j]).bytes;
        }
        argDesc = fmt::format("s{}", j);
        break;
    case 2:
        if (!nullArg) {
            // The method sees only the bytes before the first NUL, so the expected argument is cut
            // there too.
            arg = std::string(text.c_str());
        }
        argDesc = nullArg ? "(char const*)nullptr" : fmt::format("(char const*){}", quote(text));
        break;
    default:
        if (borrowed.p) {
            arg = O(borrowed.id).bytes;
        }
        argDesc = fmt::format("(zend_string const*){}", borrowed.desc);
        break;
    }
    size_t pos = r_.position(len, arg ? arg->size() : 0);

    switch (q) {
    case 0: {
        EXPECT(s.size() == len && s.empty() == (len == 0), "s{}.size() {} / empty() {}", i, s.size(), s.empty());
        log(fmt::format("s{}.size(), s{}.empty()", i, i));
        break;
    }
    case 1: {
        char const* data = s.data();
        char const* c = s.c_str();
        std::string_view v = s.view();
        if (self) {
            char const* text0 = ZSTR_VAL(static_cast<zend_string*>(O(id).ptr));
            EXPECT(data == text0 && c == text0 && v.data() == text0 && v.size() == len, "s{}: text pointers", i);
            // Only addresses are compared, so this also holds for an empty string, where front()
            // refers to the terminator. back() has no such byte to refer to and is checked only
            // when len is above 0.
            EXPECT(&s.front() == text0, "s{}.front() is not the first byte", i);
            if (len > 0) {
                EXPECT(&s.back() == text0 + len - 1, "s{}.back() is not the last byte", i);
            }
        } else {
            // On a null handle data() and c_str() differ: data() is null, but c_str() must still
            // point at an empty C string.
            EXPECT(data == nullptr && v.data() == nullptr && v.size() == 0 && c != nullptr && *c == '\0',
                   "s{}: a null handle's text", i);
        }
        log(fmt::format("s{}.data(), c_str(), view(), front(), back()", i));
        break;
    }
    case 2: {
        zend_ulong h = s.hash();
        zend_ulong expected = self ? engineHash(*self) : 0;
        EXPECT(h == expected, "s{}.hash() {:#x}, expected {:#x}", i, h, expected);
        if (self) {
            // Reads the field that hash() should have filled, so this check has to come after the
            // call above.
            EXPECT(ZSTR_H(static_cast<zend_string*>(O(id).ptr)) == expected, "s{}: hash not stored", i);
        }
        log(fmt::format("s{}.hash()", i));
        break;
    }
    case 3:
    case 4: {
        int got = 0;
        // Here a bare nullptr is passed, so the compiler picks the overload by itself; the typed
        // nulls go through the forms below. arg is cleared so that the expected value is that for
        // a null argument.
        if (q == 4) {
            got = s.compare(nullptr);
            arg.reset();
            argDesc = "nullptr";
        } else {
            switch (form) {
            case 0: got = s.compare(argView); break;
            case 1: got = s.compare(S(j)); break;
            case 2: got = s.compare(nullArg ? static_cast<char const*>(nullptr) : text.c_str()); break;
            default: got = s.compare(static_cast<zend_string const*>(borrowed.p)); break;
            }
        }
        int expected;
        bool exact = true;
        // Null sorts before every string, the empty one included, and equals only null.
        if (!self) {
            expected = arg ? -1 : 0;
        } else if (!arg) {
            expected = 1;
        } else {
            size_t n = arg->size();
            // Only the common length is compared here. "ab" against "abc" matches over 2 bytes, so
            // the lengths decide and exactly -1 is required; "ab" against "ad" differs in a byte,
            // so any negative result will do.
            int r = std::memcmp(self->data(), arg->data(), len < n ? len : n);
            if (r != 0) {
                expected = r < 0 ? -1 : 1;
                exact = false;
            } else {
                expected = len < n ? -1 : len > n ? 1 : 0;
            }
        }
        // The test for zero is needed in the inexact case: with an expected 1, a result of 0 would
        // pass the sign comparison, as neither is negative.
        bool ok = exact ? got == expected : (got < 0) == (expected < 0) && got != 0;
        EXPECT(ok, "s{}.compare({}) gave {}, expected {}{}", i, argDesc, got, exact ? "" : "the sign of ", expected);
        log(fmt::format("s{}.compare({})", i, argDesc));
        break;
    }
    case 5:
    case 6:
    case 7: {
        bool defaultPos = q == 6;
        if (defaultPos) {
            pos = 0;
        }
        size_t got = 0;
        if (q == 7) {
            got = s.find(nullptr, pos);
            arg.reset();
            argDesc = "nullptr";
        } else {
            switch (form) {
            case 0: got = defaultPos ? s.find(argView) : s.find(argView, pos); break;
            case 1: got = defaultPos ? s.find(S(j)) : s.find(S(j), pos); break;
            case 2: {
                char const* p = nullArg ? nullptr : text.c_str();
                got = defaultPos ? s.find(p) : s.find(p, pos);
                break;
            }
            default:
                got = defaultPos ? s.find(static_cast<zend_string const*>(borrowed.p))
                                 : s.find(static_cast<zend_string const*>(borrowed.p), pos);
                break;
            }
        }
        size_t expected = npos;
        // An empty needle is never found, unlike in std::string_view. The size test must come
        // before the subtraction, which would wrap for a needle longer than the text. With length
        // 5 and a needle of 2, positions up to 3 are searched and 4 gives npos. A failed search
        // yields the std npos, so the check relies on ZendString::npos having the same value.
        if (self && arg && !arg->empty() && arg->size() <= len && pos <= len - arg->size()) {
            expected = std::string_view(*self).find(*arg, pos);
        }
        EXPECT(got == expected, "s{}.find({}, {}) gave {}, expected {}", i, argDesc, pos, got, expected);
        log(fmt::format("s{}.find({}, {})", i, argDesc, defaultPos ? std::string("default") : std::to_string(pos)));
        break;
    }
    case 8:
    case 9: {
        bool got = false;
        if (q == 9) {
            got = s.contains(nullptr);
            arg.reset();
            argDesc = "nullptr";
        } else {
            switch (form) {
            case 0: got = s.contains(argView); break;
            case 1: got = s.contains(S(j)); break;
            case 2: got = s.contains(nullArg ? static_cast<char const*>(nullptr) : text.c_str()); break;
            default: got = s.contains(static_cast<zend_string const*>(borrowed.p)); break;
            }
        }
        // As with find, an empty argument is not contained in anything, and a null on either side
        // gives false.
        bool expected = self && arg && !arg->empty() && std::string_view(*self).find(*arg) != std::string_view::npos;
        EXPECT(got == expected, "s{}.contains({}) gave {}", i, argDesc, got);
        log(fmt::format("s{}.contains({})", i, argDesc));
        break;
    }
    case 10:
    case 11: {
        char c = r_.letter(self ? std::string_view(*self) : std::string_view());
        bool defaultPos = q == 11;
        if (defaultPos) {
            pos = 0;
        }
        size_t got = defaultPos ? s.find_first_of(c) : s.find_first_of(c, pos);
        // A position at or past the end must give npos, as must a null handle.
        size_t expected = self && pos < len ? std::string_view(*self).find(c, pos) : npos;
        // The mask keeps a byte above 0x7f from being printed as a negative number where char is
        // signed.
        EXPECT(got == expected, "s{}.find_first_of({:#x}, {}) gave {}, expected {}", i, c & 0xff, pos, got, expected);
        log(fmt::format("s{}.find_first_of({:#x}, {})", i, c & 0xff, pos));
        break;
    }
    case 12: {
        char c = r_.letter(self ? std::string_view(*self) : std::string_view());
        bool got = s.ends_with(c);
        // The emptiness test guards back(), which is undefined on an empty std::string.
        bool expected = self && !self->empty() && self->back() == c;
        EXPECT(got == expected, "s{}.ends_with(char {:#x}) gave {}", i, c & 0xff, got);
        log(fmt::format("s{}.ends_with(char {:#x})", i, c & 0xff));
        break;
    }
    default: {
        bool got = false;
        // Only the view and char const* forms are passed on; forms 1 and 3 both turn into the bare
        // nullptr call.
        int how = form;
        if (how == 0) {
            got = s.ends_with(argView);
        } else if (how == 2) {
            got = s.ends_with(nullArg ? static_cast<char const*>(nullptr) : text.c_str());
        } else {
            got = s.ends_with(nullptr);
            arg.reset();
            argDesc = "nullptr";
        }
        // Unlike find and contains, an empty argument matches every non-null string, the empty one
        // too. The size test keeps len - arg->size() from wrapping: with length 5 and a suffix of
        // 2, the comparison starts at 3.
        bool expected =
            self && arg &&
            (arg->empty() || (arg->size() <= len && self->compare(len - arg->size(), arg->size(), *arg) == 0));
        EXPECT(got == expected, "s{}.ends_with({}) gave {}", i, argDesc, got);
        log(fmt::format("s{}.ends_with({})", i, argDesc));
        break;
    }
    }
}

// Builds a smart_str in one of six states, runs smartStrExtract on it and checks both the result
// and what is left in the builder. The caller gets the owning pointer with the id of its string
// and has to place or drop both. Kind 2 also fills a raw slot as a side effect.
Fuzzer::Extracted Fuzzer::extract() {
    Extracted out;
    int kind = r_.pick(6);
    bool persistent = r_.flag();
    std::string text = r_.text(kind == 5 ? 255 : 8);
    if (kind == 5) {
        // Triples the length: 200 random bytes become 400 times 'q' and then those 200.
        text = std::string(text.size() * 2, 'q') + text;  // past the builder's first block
    }
    smart_str b = {nullptr, 0};
    switch (kind) {
    case 0: {
        // With no string in the builder, a nonzero a shows that extraction leaves the field alone.
        // The result is the engine's shared empty string, so it is looked up with known() and not
        // registered as new.
        b.a = 17;
        out.ptr = ZendString::smartStrExtract(b, persistent);
        EXPECT(out.ptr.get() == ZSTR_EMPTY_ALLOC() && b.s == nullptr && b.a == 17, "an empty builder");
        out.id = known(out.ptr.get(), "extracted string");
        out.desc = fmt::format("smartStrExtract(empty builder, {})", persistent);
        break;
    }
    case 1:
    case 5: {
        smart_str_appendl_ex(&b, text.data(), text.size(), persistent);
        // The hash and the UTF-8 flag are set before extraction, so that the checks below can tell
        // whether the string kept them or lost them.
        zend_ulong h = zend_string_hash_val(b.s);
        GC_ADD_FLAGS(b.s, IS_STR_VALID_UTF8);
        // The capacity and address are saved now, because extraction resets the builder and
        // trimming may move the block.
        size_t room = b.a;
        zend_string* before = b.s;
        out.ptr = ZendString::smartStrExtract(b, persistent);
        zend_string* s = out.ptr.get();
        EXPECT(b.s == nullptr && b.a == text.size(), "builder left with s {} a {}", static_cast<void*>(b.s), b.a);
        EXPECT(GC_REFCOUNT(s) == 1 && ZSTR_VAL(s)[text.size()] == '\0', "extracted string: count {}", GC_REFCOUNT(s));
        if (room == text.size()) {
            // The builder's block fits its text exactly: nothing to trim.
            EXPECT(s == before && ZSTR_H(s) == h && (GC_FLAGS(s) & IS_STR_VALID_UTF8), "an untrimmed builder string");
        } else {
            // A trimmed string must come back without its cached hash and the flag, and the exact
            // type info leaves no room for other flags.
            EXPECT(ZSTR_H(s) == 0 && !(GC_FLAGS(s) & IS_STR_VALID_UTF8) &&
                       GC_TYPE_INFO(s) == (persistent ? 0x196u : 0x16u),
                   "extracted string: hash {:#x}, type info {:#x}", ZSTR_H(s), GC_TYPE_INFO(s));
            size_t block = persistent ? heap::mallocSize(s) : heap::requestedSize(s);
            EXPECT(block == text.size() + 32, "extracted string: block of {} bytes", block);
            // Trimming may shrink the block in place or move it; if it moved, the old block must
            // have been freed by the allocator it came from.
            EXPECT(s == before || !(persistent ? heap::mallocOwns(before) : heap::isLive(before)), "old block kept");
        }
        out.id = m_.newString(s, text, persistent);
        // A persistent string lives in a malloc block, so releasing it with efree would be wrong.
        if (persistent) {
            heap::forbidEfree(s);
        }
        out.desc = fmt::format("smartStrExtract(builder {}, {})", quote(text), persistent);
        break;
    }
    case 2: {
        int k = r_.pick(kRaw);
        releaseRawStr(k);
        smart_str_appendl_ex(&b, text.data(), text.size(), persistent);
        zend_string* shared = b.s;
        if (persistent) {
            // Set before the count is raised, since a debug engine can assert on count changes to
            // a persistent value without this flag.
            GC_ADD_FLAGS(shared, GC_PERSISTENT_LOCAL);  // made during the request: the thread's own
        }
        // The count is now 2, one for the builder and one for the raw slot. Extraction can't hand
        // over a string that somebody else holds, so it must return a copy and drop the builder's
        // reference, leaving 1.
        GC_ADDREF(shared);
        pool_.rawStr[k] = shared;
        m_.rawStr[k] = m_.newString(shared, text, persistent);
        if (persistent) {
            heap::forbidEfree(shared);
        }
        out.ptr = ZendString::smartStrExtract(b, persistent);
        EXPECT(out.ptr.get() != shared && b.s == nullptr && b.a == text.size(), "a shared builder string");
        EXPECT(GC_REFCOUNT(shared) == 1, "the shared string has count {}", GC_REFCOUNT(shared));
        out.id = freshString(out.ptr.get(), text, persistent, "smartStrExtract copy");
        out.desc = fmt::format("smartStrExtract(builder {} also held by rs{}, {})", quote(text), k, persistent);
        break;
    }
    case 3: {
        b.s = zend_string_alloc(text.size(), persistent);
        std::memcpy(ZSTR_VAL(b.s), text.data(), text.size());
        ZSTR_LEN(b.s) = text.size();
        // Puts a wrong byte where the terminator belongs, so that the check sees whether
        // extraction writes the NUL itself. For "abc" that is byte 3; the hash covers only the
        // length and is not affected.
        ZSTR_VAL(b.s)[text.size()] = 'Q';
        b.a = text.size();
        zend_ulong h = zend_string_hash_val(b.s);
        GC_ADD_FLAGS(b.s, IS_STR_VALID_UTF8);
        zend_string* before = b.s;
        out.ptr = ZendString::smartStrExtract(b, persistent);
        zend_string* s = out.ptr.get();
        // Capacity equals length, so there is nothing to trim: the same block must come back with
        // its hash and flag, and only the terminator changed.
        EXPECT(s == before && b.s == nullptr && b.a == text.size(), "a builder without spare room");
        EXPECT(ZSTR_H(s) == h && (GC_FLAGS(s) & IS_STR_VALID_UTF8) && ZSTR_VAL(s)[text.size()] == '\0',
               "a builder without spare room: hash, flags or terminator");
        out.id = m_.newString(s, text, persistent);
        if (persistent) {
            heap::forbidEfree(s);
        }
        out.desc = fmt::format("smartStrExtract(full builder {}, {})", quote(text), persistent);
        break;
    }
    default: {
        Id in = fx_.interned[static_cast<size_t>(r_.pick(fx_.interned.size()))];
        b.s = static_cast<zend_string*>(ptrOf(in));
        // Claims spare room that isn't there, which invites a trim. An interned string is shared
        // and must not be resized or changed, so the result has to be a new string.
        b.a = ZSTR_LEN(b.s) + 8;
        out.ptr = ZendString::smartStrExtract(b, persistent);
        EXPECT(b.s == nullptr && b.a == O(in).bytes.size(), "an interned builder string");
        out.id = freshString(out.ptr.get(), O(in).bytes, persistent, "smartStrExtract of an interned string");
        out.desc = fmt::format("smartStrExtract(builder on interned {}, {})", quote(O(in).bytes), persistent);
        break;
    }
    }
    return out;
}

// Sends an extracted string down the two ways out of its owning pointer: handed over to a raw
// slot, or destroyed.
void Fuzzer::opStrExtract() {
    Extracted x = extract();
    if (r_.flag()) {
        int k = r_.pick(kRaw);
        // extract() may just have filled this same slot with a shared builder string; that
        // reference is dropped here, and the extracted copy doesn't depend on it.
        releaseRawStr(k);
        pool_.rawStr[k] = x.ptr.release();
        m_.rawStr[k] = x.id;
        log(fmt::format("rs{} = {}.release()", k, x.desc));
    } else {
        // No slot in the model takes x.id, which matches the reference being given up here.
        x.ptr.reset();
        log(fmt::format("{} dropped", x.desc));
    }
}

void Fuzzer::opStrPtr() {
    int i = r_.pick(kStrings);
    switch (r_.pick(4)) {
    case 0: {
        StrRef s = ownedString();
        { ZendStringPtr owned(s.p); }
        log(fmt::format("ZendStringPtr({}) dropped", s.desc));
        break;
    }
    case 1: {
        StrRef s = ownedString();
        ZendStringPtr owned(s.p);
        rebuildS(i, [&] { return ZendString(std::move(owned)); });
        // Both owned and the handle would release the same reference if the move left the pointer
        // in place.
        EXPECT(!owned, "the owning pointer still holds its string");
        m_.strSlot[i] = s.id;
        log(fmt::format("s{} = ZendString(ZendStringPtr({}))", i, s.desc));
        break;
    }
    case 2:
        // The destructor object is called directly with null, which it must accept without
        // touching any string.
        ZendStringPtrDestructor()(nullptr);
        log("ZendStringPtrDestructor()(nullptr)");
        break;
    default: {
        ZendStringPtr empty;
        // An empty owner must give a null handle, not an empty string.
        rebuildS(i, [&] { return ZendString(std::move(empty)); });
        m_.strSlot[i] = kNone;
        log(fmt::format("s{} = ZendString(ZendStringPtr())", i));
        break;
    }
    }
}

// Fills or empties the raw slots, whose references other operations can use. The last choice goes
// to opStrDetach, which draws its own slot, so k plays no part there.
void Fuzzer::opRawStr() {
    int k = r_.pick(kRaw);
    switch (r_.pick(3)) {
    case 0: {
        // Released before the new reference is stored, as in opStrDetach, so that the old one
        // isn't leaked.
        releaseRawStr(k);
        StrRef s = ownedString();
        pool_.rawStr[k] = s.p;
        m_.rawStr[k] = s.id;
        log(fmt::format("rs{} = {}", k, s.desc));
        break;
    }
    case 1:
        releaseRawStr(k);
        log(fmt::format("zend_string_release(rs{})", k));
        break;
    default: opStrDetach(); break;
    }
}

}  // namespace fuzz
