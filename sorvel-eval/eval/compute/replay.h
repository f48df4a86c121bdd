// A walk's body, computed again at each further site without the request's bookkeeping.
//
// The first site goes through the request like any computation, and leaves its open nodes noted.
// Where each of them is a coordinate, an element, arithmetic or a read of a field at given
// coordinates, the body becomes a list of steps over registers: the closed operands and those of
// outer walks are taken once, and each field that is read has its box and plane found once. A step
// that meets anything else gives the site back to the request, which computes it as it always
// would, so that every value, refusal, visit and count stays the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

using Register = base::Id<struct RegisterTag>;

class Replay {
 public:
  /// Null unless every open node of the body has a step. Call it when `body` has just been computed
  /// at a site of the walk over `slot` whose frame is `frame`, before the frame moves on. The frame
  /// keeps the kinds of its elements and the rank of its coordinates for the whole walk.
  static std::optional<Replay> of(const Request& request, NodeId body, SlotNumber slot,
                                  const value::SiteFrame& frame);

  /// The body at the site that `frame` holds now, with the visits that the request would have
  /// counted taken. Null, with nothing taken, where the request must compute it.
  std::optional<Value> run(Request& request, const value::SiteFrame& frame);

 private:
  /// An Int that the walk binds: a coordinate of the site, or the count of a walk over Ints.
  struct Coordinate {
    std::size_t axis;
  };
  /// The element that a binder takes whole.
  struct Element {
    std::size_t position;
  };
  /// A binary operator, as `Op::Binary` computes it.
  struct Arithmetic {
    sorvel::ast::BinOp code;
    Register left;
    Register right;
  };
  /// A field at one site, named by an Int per axis that must lie in its box.
  struct Read {
    struct Axis {
      Register index;
      std::int64_t start;
      std::size_t extent;
    };
    const ArrayData* field;
    const double* reals;  ///< The elements, when they are Reals held as such.
    base::SmallVector<Axis, 2> axes;
  };
  struct Step {
    Register out;
    std::variant<Coordinate, Element, Arithmetic, Read> form;
  };

  class Builder;

  /// Each writes its step's value to `out`, or answers false where the request must decide.
  bool compute(const Coordinate& step, const value::SiteFrame& frame, Value& out) const;
  bool compute(const Element& step, const value::SiteFrame& frame, Value& out) const;
  bool compute(const Arithmetic& step, const value::SiteFrame& frame, Value& out) const;
  bool compute(const Read& step, const value::SiteFrame& frame, Value& out) const;

  /// A constant's register holds its value for the whole walk, and a step writes its own at every
  /// site.
  std::vector<Value> registers_;
  std::vector<Step> steps_;  ///< Each after those whose registers it reads.
  Register answer_;
  /// Once for each time that a site lends a closed node that the tally watches.
  std::vector<Count*> counted_;
};

}  // namespace sorvel_eval::eval::compute
