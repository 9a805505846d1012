// bench_main.cpp - zhandles_bench: wall time of every pair, library and raw side by side (Google Benchmark).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "Engine.h"
#include "Pairs.h"

namespace {

// Times one side of a pair. Only run() is timed (manual time): prepare() and
// finish() build and drop what a batch consumes. The counters give the cost
// per operation and, for the dump, the output's bytes per second; with
// repetitions, the "min" statistic of the time and the "max" of the
// throughput are the least disturbed run.
void measure(benchmark::State& state, bench::Pair& pair, bench::Side side) {
    using clock = std::chrono::steady_clock;
    double seconds = 0;
    for (auto _ : state) {
        pair.prepare(side);
        auto start = clock::now();
        pair.run(side);
        auto stop = clock::now();
        pair.finish(side);
        double elapsed = std::chrono::duration<double>(stop - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    double batches = static_cast<double>(state.iterations());
    state.counters["ns_per_op"] = seconds * 1e9 / (batches * static_cast<double>(pair.ops()));
    if (size_t bytes = pair.bytes(side)) {
        state.counters["out_bytes_per_s"] = static_cast<double>(bytes) * batches / seconds;
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!bench::startEngine()) {
        std::fprintf(stderr, "zhandles_bench: cannot start the PHP engine\n");
        return 2;
    }
    {
        auto pairs = bench::makePairs();
        for (auto& pair : pairs) {
            pair->setUp();
            for (bench::Side side : {bench::Side::Raw, bench::Side::Lib}) {
                std::string name = pair->name() + (side == bench::Side::Lib ? "/lib" : "/raw");
                bench::Pair* p = pair.get();
                // A C string: Google Benchmark takes std::string only from 1.8 on.
                auto run = [p, side](benchmark::State& state) { measure(state, *p, side); };
                benchmark::RegisterBenchmark(name.c_str(), run)
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond)
                    ->ComputeStatistics(
                        "min", [](std::vector<double> const& v) { return *std::min_element(v.begin(), v.end()); })
                    // The fastest repetition's throughput is the highest bytes per second.
                    ->ComputeStatistics(
                        "max", [](std::vector<double> const& v) { return *std::max_element(v.begin(), v.end()); });
            }
        }
        benchmark::RunSpecifiedBenchmarks();
        for (auto& pair : pairs) {
            pair->tearDown();
        }
    }
    benchmark::Shutdown();
    bench::stopEngine();
    return 0;
}
