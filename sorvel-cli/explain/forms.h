// An entry of the analysis report, as people read it.
#pragma once

#include "sorvel-cli/explain/explain.h"
#include "sorvel/present/styled.h"

namespace sorvel_cli::explain {

sorvel::pretty::Doc text(const Entry& entry);

}  // namespace sorvel_cli::explain
