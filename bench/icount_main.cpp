// icount_main.cpp - zhandles_icount: instructions per operation of every pair, counted by callgrind.
//
//   valgrind --tool=callgrind --collect-atstart=no zhandles_icount [FILTER] [REPS]
//
// Collection is on only while a batch runs (CALLGRIND_TOGGLE_COLLECT around
// run()); after REPS batches of one side the counts are dumped under the
// label "PAIR|SIDE|OPS|BYTES" (OPS operations and BYTES output bytes in all),
// so every callgrind.out.PID.N file holds one side of one pair. tools/bench
// reads the totals back. FILTER selects pairs whose name contains it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <valgrind/callgrind.h>

#include "Engine.h"
#include "Pairs.h"

int main(int argc, char** argv) {
    std::string filter = argc > 1 ? argv[1] : "";
    int reps = argc > 2 ? std::atoi(argv[2]) : 3;
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "zhandles_icount: run me under valgrind --tool=callgrind --collect-atstart=no\n");
    }
    if (!bench::startEngine()) {
        std::fprintf(stderr, "zhandles_icount: cannot start the PHP engine\n");
        return 2;
    }
    {
        auto pairs = bench::makePairs();
        for (auto& pair : pairs) {
            if (pair->name().find(filter) == std::string::npos) {
                continue;
            }
            pair->setUp();
            for (bench::Side side : {bench::Side::Raw, bench::Side::Lib}) {
                // One batch first, uncounted: it warms the allocator's free lists and the code.
                pair->prepare(side);
                pair->run(side);
                pair->finish(side);
                CALLGRIND_ZERO_STATS;
                for (int r = 0; r < reps; ++r) {
                    pair->prepare(side);
                    CALLGRIND_TOGGLE_COLLECT;
                    pair->run(side);
                    CALLGRIND_TOGGLE_COLLECT;
                    pair->finish(side);
                }
                std::string label = pair->name() + (side == bench::Side::Lib ? "|lib|" : "|raw|") +
                                    std::to_string(pair->ops() * static_cast<size_t>(reps)) + "|" +
                                    std::to_string(pair->bytes(side) * static_cast<size_t>(reps));
                CALLGRIND_DUMP_STATS_AT(label.c_str());
                std::printf("%s\n", label.c_str());
            }
            pair->tearDown();
        }
    }
    bench::stopEngine();
    return 0;
}
