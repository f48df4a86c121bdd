#include "sorvel-eval/eval/compute/replay.h"

#include <unordered_map>

#include "sorvel-eval/arith/binop.h"

namespace sorvel_eval::eval::compute {

using sorvel::graph::SelOp;
using sorvel::graph::SlotRole;
using value::SiteElem;

/// Takes the body from its operands up, as the first site left their notes.
class Replay::Builder {
 public:
  Builder(const Request& request, SlotNumber slot, const value::SiteFrame& frame)
      : request_(request), slot_(slot), frame_(frame) {}

  /// The register of what a site lends for `node`, each time that it lends it.
  std::optional<Register> operand(NodeId node) {
    const Note* note = request_.ready_note(node);
    if (!note || !*note->result) return std::nullopt;
    bool constant = !note->deep_slot || *note->deep_slot < slot_;
    if (constant && note->count) replay_.counted_.push_back(note->count);
    if (auto known = registers_.find(node); known != registers_.end()) return known->second;
    if (constant) return registered(node, **note->result, true);
    if (*note->deep_slot != slot_) return std::nullopt;
    std::optional<Form> form = step_of(*note->op);
    if (!form) return std::nullopt;
    Register out = registered(node, Value(), false);
    replay_.steps_.push_back({out, *std::move(form)});
    return out;
  }

  Replay finish(Register answer) && {
    replay_.answer_ = answer;
    return std::move(replay_);
  }

 private:
  using Form = decltype(Step::form);

  Register registered(NodeId node, Value value, bool constant) {
    Register added(replay_.registers_.size());
    replay_.registers_.push_back(std::move(value));
    constant_.push_back(constant);
    registers_.emplace(node, added);
    return added;
  }

  std::optional<Form> step_of(const Op& op) {
    if (const auto* read = op.as<Op::Slot>()) return binding(*read);
    if (const auto* binary = op.as<Op::Binary>()) return arithmetic(*binary);
    if (const auto* subscript = op.as<Op::Subscript>()) return field_read(*subscript);
    return std::nullopt;
  }

  /// As the slot's read takes it from a walked site: the frame's kinds stay for the whole walk.
  std::optional<Form> binding(const Op::Slot& read) const {
    const auto& elements = frame_.elems;
    if (read.slot != slot_ || elements.empty()) return std::nullopt;
    if (read.role == SlotRole::Coordinate) {
      bool walked = elements.front().kind != SiteElem::Kind::Value;
      if (!walked || read.position >= frame_.coords.size()) return std::nullopt;
      return Coordinate{read.position};
    }
    if (read.role != SlotRole::Binder || read.position >= elements.size()) return std::nullopt;
    switch (elements[read.position].kind) {
      case SiteElem::Kind::Value: return Element{read.position};
      case SiteElem::Kind::Int:
        if (frame_.coords.empty()) return std::nullopt;
        return Coordinate{0};
      case SiteElem::Kind::Site:
      default: return std::nullopt;
    }
  }

  std::optional<Form> arithmetic(const Op::Binary& binary) {
    std::optional<Register> left = operand(binary.lhs);
    if (!left) return std::nullopt;
    std::optional<Register> right = operand(binary.rhs);
    if (!right) return std::nullopt;
    return Arithmetic{binary.code, *left, *right};
  }

  /// Only a field that stays for the whole walk, at a site named an Int per axis.
  std::optional<Form> field_read(const Op::Subscript& subscript) {
    std::optional<Register> subject = operand(subscript.base);
    if (!subject || !constant_[subject->index]) return std::nullopt;
    const ArrayData* field = replay_.registers_[subject->index].if_array();
    std::size_t rank = subscript.selectors.size();
    if (!field || field->rank() != rank || rank == 0 || rank > value::max_rank) return std::nullopt;
    Read read{.field = field, .reals = nullptr, .axes = {}};
    if (field->elem().is(ElemKind::Real) && field->plane().holds<double>()) {
      read.reals = field->plane().elements<double>().data();
    }
    for (std::size_t axis = 0; axis < rank; ++axis) {
      const auto* index = subscript.selectors[axis].as<SelOp::Index>();
      if (!index) return std::nullopt;
      std::optional<Register> given = operand(index->node);
      if (!given) return std::nullopt;
      read.axes.push_back({*given, field->start_at(axis), field->shape()[axis]});
    }
    return read;
  }

  const Request& request_;
  SlotNumber slot_;
  const value::SiteFrame& frame_;
  Replay replay_;
  std::unordered_map<NodeId, Register> registers_;
  std::vector<bool> constant_;  ///< By register.
};

std::optional<Replay> Replay::of(const Request& request, NodeId body, SlotNumber slot,
                                 const value::SiteFrame& frame) {
  Builder builder(request, slot, frame);
  std::optional<Register> answer = builder.operand(body);
  if (!answer) return std::nullopt;
  return std::move(builder).finish(*answer);
}

std::optional<Value> Replay::run(Request& request, const value::SiteFrame& frame) {
  for (const Step& step : steps_) {
    Value& out = registers_[step.out.index];
    if (!std::visit([&](const auto& form) { return compute(form, frame, out); }, step.form)) {
      return std::nullopt;
    }
  }
  if (!request.take_visit(steps_.size())) return std::nullopt;
  for (Count* count : counted_) ++count->calls;
  return registers_[answer_.index];
}

bool Replay::compute(const Coordinate& step, const value::SiteFrame& frame, Value& out) const {
  out = Value::integer(frame.coords[step.axis]);
  return true;
}

bool Replay::compute(const Element& step, const value::SiteFrame& frame, Value& out) const {
  out = frame.elems[step.position].value;
  return true;
}

bool Replay::compute(const Arithmetic& step, const value::SiteFrame&, Value& out) const {
  const Value& left = registers_[step.left.index];
  const Value& right = registers_[step.right.index];
  if (std::optional<Value> quick = arith::binop::of_numbers(step.code, left, right)) {
    out = *std::move(quick);
    return true;
  }
  Result<Value> result = arith::binop::binop(step.code, left, right);
  if (!result) return false;
  out = *std::move(result);
  return true;
}

bool Replay::compute(const Read& step, const value::SiteFrame&, Value& out) const {
  std::size_t site = 0;
  for (const Read::Axis& axis : step.axes) {
    const Value& given = registers_[axis.index.index];
    if (!given.is_int() || given.as_int() < axis.start) return false;
    std::size_t offset = base::wrapping_sub(given.as_int(), axis.start);
    if (offset >= axis.extent) return false;
    site = site * axis.extent + offset;
  }
  out = step.reals ? Value::real(step.reals[site]) : Value::site_of(*step.field, site);
  return true;
}

}  // namespace sorvel_eval::eval::compute
