// The instances of `state` locals. Each lives in a port whose name says which elements the
// comprehensions around it were visiting, so that it follows its element when a List is reordered.
#pragma once

#include <cstdint>
#include <string>

#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_eval::eval {

class Request;

/// What the names of all the instances of one local begin with.
std::string instance_prefix(std::uint64_t serial);

/// The port of `state` under the frames that are bound now.
std::string instance_name(const Request& request, const sorvel::graph::Op::State& state);

/// The same text for equal elements, on every thread and in every run.
std::string frame_key(const value::SiteFrame& frame);

/// Whether `node`, or anything that it reads, is a `state` local.
bool cone_has_state(Request& request, NodeId node);

}  // namespace sorvel_eval::eval
