#include "sorvel-eval/eval/compute/walk.h"

#include <algorithm>

#include "sorvel-eval/eval/instance.h"
#include "sorvel/value/view.h"

namespace sorvel_eval::eval::compute {
namespace {

/// Fewer sites than this pay less through the request than for a replay.
constexpr std::size_t few_sites = 8;

}  // namespace

std::size_t length_of(const value::Range& range) {
  base::Int128 length = base::Int128(range.end) + range.inclusive - range.start;
  return static_cast<std::size_t>(std::clamp<base::Int128>(length, 0, SIZE_MAX));
}

Value site_value(std::span<const std::int64_t> coordinates) {
  Planes planes;
  for (std::int64_t coordinate : coordinates) planes.push_back(Plane::single(coordinate));
  return Value::array(
      ArrayData::from_planes({}, Elem::site(coordinates.size()), std::move(planes)));
}

bool is_figure(const Value& answer) {
  return answer.is_view() && !answer.as_view().as<value::ControlVal>();
}

Result<std::span<const Value>> collections_of(const Op::Comprehension& header,
                                              const Value& domain) {
  std::string_view keyword = header.each ? "each" : "for";
  std::size_t binders = header.binders.size();
  if (binders == 0) return base::fail("`{}`: a comprehension binds a name", keyword);
  if (binders == 1) return std::span(&domain, 1);
  if (!domain.is_list()) {
    return base::fail(
        "`{0}`: a lockstep binder list walks several collections, and the bracket after `in` must "
        "list them one per entry, `{0} [a, b] in [A, B]`; this value is {1}",
        keyword, domain.type_name());
  }
  if (domain.as_list().size() != binders) {
    return base::fail(
        "`{}`: the binders and the collections pair one to one — {} binder(s) over {} "
        "collection(s)",
        keyword, binders, domain.as_list().size());
  }
  return domain.as_list();
}

SiteWalk::SiteWalk(Request& request, const Op::Comprehension& header)
    : request_(request),
      slot_(header.base),
      binding_(request, header.base, frame_),
      has_state_(cone_has_state(request, header.body)) {
  for (const auto& clause : header.clauses) has_state_ |= cone_has_state(request, clause.body);
}

EvalResult SiteWalk::visit(NodeId body, std::size_t left) {
  if (request_.is_stopped()) return std::unexpected(Halt::stopped());
  if (!request_.take_visit()) return request_.step_ceiling_failure();
  if (has_state_) frame().ord = occurrences_[frame_key(frame())]++;
  if (replay_ && noted_ == body) {
    if (std::optional<Value> answer = replay_->run(request_, frame())) return *std::move(answer);
    replay_.reset();
  }
  binding_.moved_on();
  EvalResult answer = request_.child(body);
  if (noted_ != body && answer) {
    noted_ = body;
    replay_.reset();
    if (left > few_sites) replay_ = Replay::of(request_, body, slot_, frame());
    // The replayed sites leave the notes alone, so those of this site must not stay current.
    if (replay_) binding_.moved_on();
  }
  return answer;
}

}  // namespace sorvel_eval::eval::compute
