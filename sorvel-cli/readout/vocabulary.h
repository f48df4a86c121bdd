// The names that all of the readout uses unqualified.
#pragma once

#include <string>
#include <vector>

#include "sorvel/present/term.h"

namespace sorvel_eval::eval {
class Evaluator;
}
namespace sorvel_eval::table {
struct Batch;
}

namespace sorvel_cli::readout {

namespace pretty = sorvel::pretty;
namespace table = sorvel_eval::table;
namespace term = sorvel::term;

using pretty::Face;
using sorvel_eval::eval::Evaluator;

/// Text that is ready for the terminal, without its line feeds.
using Lines = std::vector<std::string>;

}  // namespace sorvel_cli::readout
