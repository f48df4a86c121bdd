#include "sorvel/kernel/lower/emitter.h"

#include <algorithm>
#include <iterator>

#include "base/scope.h"

namespace sorvel::kernel::lower {

Reg Emitter::variable(std::string name, Ex value) {
  Reg defined = build_.reg(std::move(name), build_.ty_of(value));
  emit(stmt::Let{defined, value});
  return defined;
}

Ex Emitter::atom(std::string name, Ex value) {
  return build_.constant(value) || build_.unit().exprs.as<ex::R>(value)
             ? value
             : let(std::move(name), value);
}

Ex Emitter::alloc(std::string name, Ty sample, Ex count) {
  Reg plane = build_.reg(std::move(name), plane_of(sample));
  emit(stmt::Alloc{plane, count});
  scratch().push_back(plane);
  return build_.r(plane);
}

Block Emitter::releases() const {
  Block frees;
  for (Reg plane : frames_.back().scratch) frees.push_back(stmt::Free{plane});
  return frees;
}

Block Emitter::scope(base::FunctionRef<void()> body) {
  frames_.push_back({FrameId(++frame_count_)});
  base::ScopeExit close([&] { frames_.pop_back(); });
  body();
  for (Stmt& free : releases()) emit(std::move(free));
  return std::move(block());
}

Result<Block> Emitter::try_scope(base::FunctionRef<Result<>()> body) {
  Result<> outcome;
  Block statements = scope([&] { outcome = body(); });
  TRY(std::move(outcome));
  return statements;
}

void Emitter::for_each_site(std::string index_name, Ex count, base::FunctionRef<void(Ex)> body) {
  Reg index = build_.reg(std::move(index_name), Ty::Int);
  emit(stmt::MapFor{index, count, scope([&] { body(build_.r(index)); })});
}

void Emitter::at_depth(std::size_t depth, base::FunctionRef<void()> body) {
  std::vector<Frame> inner(std::make_move_iterator(frames_.begin() + depth + 1),
                           std::make_move_iterator(frames_.end()));
  frames_.erase(frames_.begin() + depth + 1, frames_.end());
  body();
  std::ranges::move(inner, std::back_inserter(frames_));
}

void Emitter::finish() {
  for (Stmt& free : releases()) emit(std::move(free));
  build_.unit().body = std::move(block());
}

std::optional<std::size_t> Emitter::depth_of_frame(FrameId frame) const {
  auto found = std::ranges::lower_bound(frames_, frame, {}, &Frame::id);
  if (found == frames_.end() || found->id != frame) return std::nullopt;
  return found - frames_.begin();
}

}  // namespace sorvel::kernel::lower
