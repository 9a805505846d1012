// Engine.h - the embedded PHP engine that the benchmark programs run in.
#pragma once

namespace bench {

// Starts the engine through the embed SAPI and opens one request, in which
// every pair runs; memory_limit is lifted for the large tables. False when
// the engine does not start.
bool startEngine();
void stopEngine();

}  // namespace bench
