// The grammar of the command line. It is the only file that sees the argument parser: each verb
// takes a plain record of its arguments, declared in its header under verbs/.
#pragma once

#include <functional>

namespace sorvel_cli {

/// Runs the work of a verb, and says whether it succeeded. Sizes that a document or a file states
/// are refused before they are allocated; memory that the system still would not give ends the
/// verb with a sentence rather than an abort.
bool run_verb(const std::function<bool()>& work);

/// Runs the verb that the command line names, and gives the exit status.
int dispatch(int argc, char** argv);

}  // namespace sorvel_cli
