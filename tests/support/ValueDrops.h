// ValueDrops.h - every way a ZVal gives up the value it holds, for tests that check each one.
#pragma once

#include <optional>

#include <zhandles/zhandles.h>

namespace engine {

// One way a ZVal drops its value; `v` holds the value before and may be empty after.
struct ValueDrop {
    char const* name;
    void (*drop)(std::optional<ZVal>& v);
};

inline ValueDrop const valueDrops[] = {
    {"destructor", [](std::optional<ZVal>& v) { v.reset(); }},
    {"release", [](std::optional<ZVal>& v) { v->release(); }},
    {"copy assignment",
     [](std::optional<ZVal>& v) {
         ZVal other(5);
         *v = other;
     }},
    {"move assignment", [](std::optional<ZVal>& v) { *v = ZVal::makeTrue(); }},
};

}  // namespace engine
