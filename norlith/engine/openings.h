// Works out the bytes with which each rule can begin, so that the quick pass can skip it elsewhere.
// Admitting too much is only slow; admitting too little would change what parses.
#pragma once

#include "norlith/engine/program.h"

namespace norlith::parse {

/// Works out how each alternative, operator and extra can begin.
void find_openings(Program& program);

/// Tabulates the openings of the alternatives of each long choice, once they are final.
void index_choices(Program& program);

}  // namespace norlith::parse
