// Fixtures.h - the engine the fuzzer runs in, and the objects that outlive every input.
#pragma once

#include <vector>

#include <zend.h>

#include "Model.h"

namespace fuzz {

// Objects made once, registered as the model's fixtures: interned strings,
// start-up data (persistent strings and a persistent table holding another,
// made in the engine's start-up state and owned by the fuzzer, uncounted and
// never written during the request), immutable tables made as the opcode
// cache makes them, and one engine object, resource and constant expression
// for the dumps.
struct Fixtures {
    std::vector<Id> interned;
    std::vector<Id> persistentStrings;
    std::vector<Id> immutableTables;   // the engine's empty array among them
    Id persistentTable = kNone;
    std::vector<zval> counted;         // the object, resource and constant expression
    std::vector<Id> countedIds;
    // A class whose __destruct adds one to its static $runs: the values made
    // of it die with a run of PHP code the model counts.
    zend_class_entry* destructing = nullptr;
    zval indirectTarget;               // what the indirect values point at
    int ptrTarget = 0;                 // what the IS_PTR values point at
};

// Starts the engine (its allocator off) and one request, and makes the fixtures.
void startEngine(Model& model, Fixtures& fx);

// How often ZhFuzzDestructing's destructor has run.
long destructorRuns(Fixtures const& fx);

}  // namespace fuzz
