// Pairs.h - the measured operations: each library operation beside the raw engine code for the same job.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace bench {

enum class Side { Lib, Raw };

// One measured job, done once with the library and once with the engine's
// own API. A batch is ops() operations of the job; the per-operation cost
// is the batch's cost divided by ops(). prepare() and finish() run around
// every batch and are not measured (they build and drop what a batch
// consumes, such as a filled table for the removals).
class Pair {
public:
    Pair(std::string name, size_t ops) : name_(std::move(name)), ops_(ops) {}
    virtual ~Pair() = default;
    Pair(Pair const&) = delete;
    Pair& operator=(Pair const&) = delete;

    std::string const& name() const { return name_; }
    size_t ops() const { return ops_; }
    // Bytes of output one batch writes, for the throughput pairs; 0 otherwise.
    virtual size_t bytes(Side) const { return 0; }

    virtual void setUp() {}
    virtual void tearDown() {}
    virtual void prepare(Side) {}
    virtual void run(Side side) = 0;
    virtual void finish(Side) {}

private:
    std::string name_;
    size_t ops_;
};

// Every pair, in the order of the report. Call inside a running request.
std::vector<std::unique_ptr<Pair>> makePairs();

}  // namespace bench
