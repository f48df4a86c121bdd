// The grammar of the command line. It is the only file that sees the argument parser: each verb
// takes a plain record of its arguments, declared in its header under verbs/.
#pragma once

namespace sorvel_cli {

/// Runs the verb that the command line names, and gives the exit status.
int dispatch(int argc, char** argv);

}  // namespace sorvel_cli
