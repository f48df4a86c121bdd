// An entry of the analysis report, for people and as JSON.
#pragma once

#include <string>

#include "sorvel-cli/explain/explain.h"
#include "sorvel/present/styled.h"

namespace sorvel_cli::explain {

sorvel::pretty::Doc text(const Entry& entry);

/// One object, on one line.
std::string json(const Entry& entry);

}  // namespace sorvel_cli::explain
