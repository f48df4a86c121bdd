// Calls of the builtins that have a row in the table of views: every parameter gets a node, given
// or defaulted, so that whoever reads the call finds each at its place in the signature.
#pragma once

#include "sorvel/graph/lower/call.h"
#include "sorvel/graph/lower/context.h"

namespace sorvel::builtins {
struct BuiltinSig;
struct Param;
}  // namespace sorvel::builtins

namespace sorvel::graph::lower {

struct Lowerer;

class ViewCalls {
 public:
  ViewCalls(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  NodeId lower_sig(const builtins::BuiltinSig& row, const WrittenCall& call);
  /// The node of a parameter that the call leaves out.
  NodeId fill_node(const builtins::Param& param, const Scope& parameters, Line line);

 private:
  NodeId lower_payload(const WrittenCall& call);
  bool check_choices(const builtins::BuiltinSig& row, const builtins::Param& param, NodeId node,
                     Line line);
  bool derive_frames(const builtins::BuiltinSig& row, Nodes& args, Line line);

  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
