#include "sorvel-eval/eval/compute/for_walk.h"

#include "sorvel-eval/arith/zip.h"
#include "sorvel-eval/eval/compute/walk.h"
#include "sorvel-eval/eval/embed.h"
#include "sorvel/graph/wording.h"
#include "sorvel/value/held.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::eval::compute {
namespace {

using arith::zip::Col;
using value::IndexSpace;
using Binds = value::SiteElem::Kind;

/// What one binder walks.
struct Walk {
  IndexSpace box;
  Binds binds;
  const ArrayData* field = nullptr;  ///< When it binds values.
};

/// A piece of the header's box, and the body that paints it.
struct Piece {
  IndexSpace box;
  NodeId body;
};

Result<Walk> box_of_axes(const Value& axes) {
  for (const Value& axis : axes.as_list()) {
    if (axis.is_array() && !axis.as_array().elem().is(ElemKind::Site)) {
      return base::fail(
          "a list of fields is several collections, and one binder takes one collection's element "
          "— the lockstep walk states one binder per collection: `for [a, b] in [A, B]`");
    }
  }
  if (Result<IndexSpace> box = value::as_space(axes)) return Walk{*std::move(box), Binds::Site};
  return base::fail(
      "a List is walked with `each`, not `for` — `for` walks an index space (a range, a space, a "
      "box literal of axes) and builds a located field, and `each` walks a List and builds a List");
}

Result<Walk> elements_of(const Value& collection) {
  if (collection.if_site(ElemKind::Site) || collection.if_site(ElemKind::Extent)) {
    return base::fail(
        "a site names one position and a shape names extents, and a walk takes a box — `for I in "
        "space(a)` walks the field's own box, and `for t in a` walks its values");
  }
  if (auto box = TRY(value::box_of(collection))) return Walk{*std::move(box), Binds::Site};
  switch (collection.kind()) {
    case Value::Kind::Int: {
      std::int64_t count = collection.as_int();
      if (count >= 0) return Walk{IndexSpace::with_shape({std::size_t(count)}), Binds::Int};
      return base::fail(
          "a count after `in` must be zero or more, the walk `0..n`; this count is {}", count);
    }
    case Value::Kind::Array:
      return Walk{collection.as_array().space(), Binds::Value, &collection.as_array()};
    case Value::Kind::Range: return Walk{TRY(value::as_space(collection)), Binds::Int};
    case Value::Kind::List: return box_of_axes(collection);
    case Value::Kind::Map:
      return base::fail(
          "a Map has no box, and `for` builds a located field over one — its entries are walked "
          "with `each (k, v) in m {{ … }}`, which builds a List");
    case Value::Kind::Real:
    case Value::Kind::Bool:
    case Value::Kind::Str:
    case Value::Kind::Rel:
    case Value::Kind::Frame:
    case Value::Kind::View:
    case Value::Kind::Absent:
    case Value::Kind::None:
    default:
      return base::fail(
          "the thing after `in` must be a collection — a box of sites (a range, a space, a box "
          "literal) or a field walked value by value; this value is {}",
          collection.type_name());
  }
}

/// `names` counts those of a site pattern; a binder without one takes its element whole.
Result<> admits(std::optional<std::size_t> names, const Walk& walk) {
  std::size_t rank = walk.box.rank();
  if (!walk.field) {
    if (!names && rank == 0) {
      return base::fail("`for`: a site names a coordinate per axis, and a rank-0 box has none");
    }
    if (!names || names == rank) return {};
    return base::fail(
        "`for`: the binders and the box's axes pair one to one — {} binder(s) over a rank-{} box; "
        "state one binder per axis, or bind the element whole with one name",
        *names, rank);
  }
  if (rank == 0) {
    return base::fail(
        "`for`: a walked field must have sites to walk; this field has one value over the point "
        "box — read it directly, and a subscript reads a component (R:subscript-type)");
  }
  if (!names) return {};
  const Elem& fiber = walk.field->elem();
  if (!fiber.is(ElemKind::Site)) {
    return base::fail("`for`: a site pattern must destructure a site; this field's element is {}",
                      fiber.fmt());
  }
  if (names == fiber.width()) return {};
  return base::fail(
      "`for`: the pattern's names and the element's axes pair one to one — {} name(s) over a field "
      "of Site<{}> elements",
      *names, fiber.width());
}

/// One for each binder, and all over one box. They borrow from `domain`.
Result<base::SmallVector<Walk, 2>> walks_of(const Op::Comprehension& header, const Value& domain) {
  base::SmallVector<Walk, 2> walks;
  for (const Value& collection : TRY(collections_of(header, domain))) {
    Result<Walk> walk = elements_of(collection);
    if (!walk) return base::fail("`for`: {}", walk.error());
    TRY(admits(header.binders[walks.size()], *walk));
    if (!walks.empty() && walk->box != walks.front().box) {
      return base::fail(
          "`for`: a lockstep walk covers one box, and these collections differ — {} against {} — "
          "a range subscript restricts to a sub-box, and any other alignment is stated site by "
          "site: `for i in space(a) {{ … }}` reads each field at global coordinates "
          "(R:located-field)",
          walks.front().box.fmt(), walk->box.fmt());
    }
    walks.push_back(*std::move(walk));
  }
  return walks;
}

/// That the pieces paint every site of `header` exactly once.
Result<> require_cover(const IndexSpace& header, std::span<const Piece> pieces) {
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const IndexSpace& box = pieces[k].box;
    if (box.rank() != header.rank()) {
      return base::fail(
          "a clause's box must have the header's rank (the clause paints a piece of the header's "
          "box); clause {} states the rank-{} box {} under a rank-{} header",
          k + 1, box.rank(), box.fmt(), header.rank());
    }
    if (!header.contains_box(box)) {
      return base::fail(
          "a clause's box must lie in the header's box (the clause paints a piece of it); clause "
          "{} states {} under the header's {}",
          k + 1, box.fmt(), header.fmt());
    }
  }
  unsigned __int128 painted = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    for (std::size_t earlier = 0; earlier < k; ++earlier) {
      IndexSpace shared = pieces[k].box.intersection(pieces[earlier].box);
      if (shared.volume() == 0) continue;
      return base::fail(
          "the clause boxes must be disjoint (a site is painted by one clause); clause {} states "
          "{}, clause {} states {}, and both hold {}",
          k + 1, pieces[k].box.fmt(), earlier + 1, pieces[earlier].box.fmt(), shared.fmt());
    }
    painted += pieces[k].box.volume();
  }
  if (painted == header.volume()) return {};
  using sorvel::graph::sites;
  return base::fail(
      "the clause boxes must cover the header's box (every site is painted once); these clauses "
      "hold {} against the header's {} — the boxes are disjoint, so {} unpainted",
      sites(painted), sites(header.volume()), sites(header.volume() - painted));
}

Result<base::SmallVector<Piece, 1>, Halt> pieces_of(Request& request,
                                                    const Op::Comprehension& header,
                                                    const IndexSpace& whole) {
  base::SmallVector<Piece, 1> pieces;
  if (header.clauses.empty()) {
    pieces.push_back({whole, header.body});
    return pieces;
  }
  for (const auto& clause : header.clauses) {
    Value stated = TRY(request.child(clause.box));
    Result<IndexSpace> box = value::as_space(stated);
    if (!box) {
      return base::fail(
          "a clause must state a box (the piece of the header's box it paints); clause {} states "
          "{} — {}",
          pieces.size() + 1, stated.type_name(), box.error());
    }
    pieces.push_back({*std::move(box), clause.body});
  }
  TRY(require_cover(whole, pieces));
  return pieces;
}

/// The row-major number of a site of `box`.
std::size_t flat_offset(const IndexSpace& box, const Coords& site) {
  std::size_t offset = 0;
  for (std::size_t axis = 0; axis < site.size(); ++axis) {
    offset = offset * box.shape[axis] + base::wrapping_sub(site[axis], box.start[axis]);
  }
  return offset;
}

/// Moves to the next site of `box`, the last axis fastest.
void advance(Coords& site, const IndexSpace& box) {
  for (std::size_t axis = site.size(); axis-- > 0;) {
    site[axis] = base::wrapping_add(site[axis], 1);
    if (std::size_t(base::wrapping_sub(site[axis], box.start[axis])) < box.shape[axis]) return;
    site[axis] = box.start[axis];
  }
}

namespace kind = sorvel::graph::kind;

/// What a walk that visits no site gives where the analysis knows what one site gives: an empty
/// List where that is a view or `none`, and a refusal where it is no one value (a text, a List, a
/// field). Nothing where it is one value, whose fiber the walk's own kind states.
Result<std::optional<Value>> without_sites(const kind::Kind& body) {
  auto returned = [](std::string_view answer) {
    return base::fail(
        "`for`: a site must return one value (a scalar, or a fiber's own rank-0 value); this "
        "body returns {} at every site",
        answer);
  };
  if (const auto* protocol = body.as<kind::Case::Protocol>()) {
    if (protocol->name == "control") return returned("a control");
    return Value::list({});
  }
  if (const auto* field = body.as<kind::Case::Elem>()) {
    if (field->rank == 0) return std::nullopt;
    return returned(base::format("{} — a field is made of its sites, never of a field of them",
                                 body.to_string()));
  }
  if (body.is<kind::Case::None>()) return Value::list({});
  if (body.is<kind::Case::Str>() || body.is<kind::Case::List>() || body.is<kind::Case::Map>() ||
      body.is<kind::Case::Range>()) {
    return returned(body.to_string());
  }
  return std::nullopt;
}

/// Collects the answers: values into the columns of a field, or else views into a List.
class Assembly {
 public:
  /// `stated` is the fiber that the walk's kind states, which a walk that visits no site takes
  /// unless the kind of its `body` says otherwise.
  Assembly(const IndexSpace& box, std::optional<Elem> stated, const kind::Kind* body)
      : box_(box), stated_(std::move(stated)), body_(body) {}

  Result<> place(Value answer, const Coords& site, std::size_t offset) {
    if (!fiber_ || !fits(answer)) [[unlikely]]
      return place_first_or_odd(std::move(answer), site, offset);
    write(answer, offset);
    return {};
  }

  Result<Value> finish() && {
    if (!views_.empty() || first_none_) return value::within_depth(Value::list(std::move(views_)));
    Planes planes;
    for (Col& column : columns_) planes.push_back(std::move(column).finish());
    if (fiber_) {
      return Value::array(
          ArrayData::from_planes(box_.shape, *fiber_, std::move(planes), box_.start));
    }
    if (body_) {
      if (std::optional<Value> given = TRY(without_sites(*body_))) return *std::move(given);
    }
    Elem fiber = stated_.value_or(Elem::real());
    for (Leaf leaf : fiber.leaves()) planes.push_back(Plane::empty(leaf, 0));
    return Value::array(
        ArrayData::from_planes(box_.shape, std::move(fiber), std::move(planes), box_.start));
  }

 private:
  static std::string spelled(const Coords& site) {
    return base::join(site, ", ", [](std::int64_t n) { return std::to_string(n); });
  }

  static base::Failure not_one_value(const Coords& site, std::string_view answer) {
    return base::fail(
        "`for`: a site must return one value (a scalar, or a fiber's own rank-0 value); site [{}] "
        "returned {}",
        spelled(site), answer);
  }

  base::Failure fiber_changed(const Coords& site, std::string_view answer) const {
    return base::fail(
        "`for`: the body's fiber must be invariant over the box; the box began {} and site [{}] "
        "returned {}",
        fiber_->fmt(), spelled(site), answer);
  }

  bool fits(const Value& answer) const {
    switch (answer.kind()) {
      case Value::Kind::Real: return fiber_->is(ElemKind::Real);
      case Value::Kind::Int: return fiber_->is(ElemKind::Int);
      case Value::Kind::Bool: return fiber_->is(ElemKind::Bool);
      case Value::Kind::Array:
        return answer.as_array().rank() == 0 && answer.as_array().elem() == *fiber_;
      case Value::Kind::Str:
      case Value::Kind::Range:
      case Value::Kind::Rel:
      case Value::Kind::List:
      case Value::Kind::Frame:
      case Value::Kind::Map:
      case Value::Kind::View:
      case Value::Kind::Absent:
      case Value::Kind::None:
      default: return false;
    }
  }

  void write(const Value& answer, std::size_t offset) {
    if (answer.is_real()) return columns_[0].set_real(offset, answer.as_real());
    if (answer.is_int()) return columns_[0].set_int(offset, answer.as_int());
    if (answer.is_bool()) return columns_[0].set_bool(offset, answer.as_bool());
    const Planes& planes = answer.as_array().planes();
    for (std::size_t p = 0; p < planes.size(); ++p) columns_[p].set_from(offset, planes[p]);
  }

  Result<> place_first_or_odd(Value answer, const Coords& site, std::size_t offset) {
    if (answer.is_none() && !fiber_) {
      if (!first_none_) first_none_ = site;
      return {};
    }
    if (is_figure(answer)) {
      if (fiber_) return fiber_changed(site, "a view");
      if (views_.empty()) {
        TRY(base::checked_size("this List", {box_.count()}, value::held_bytes(answer)));
      }
      views_.push_back(std::move(answer));
      return {};
    }
    if (!views_.empty()) {
      return base::fail("`for`: the walk must produce elements; site [{}] returned {}",
                        spelled(site), answer.type_name());
    }
    if (const ArrayData* field = answer.if_array(); field && field->rank() > 0) {
      return not_one_value(site, base::format("{} over the box {} — a field is made of its sites, "
                                              "never of a field of them",
                                              field->elem().fmt(), field->space().fmt()));
    }
    std::optional<Elem> fiber = answer.is_bool() ? Elem::boolean() : number_fiber(answer);
    if (!fiber) return not_one_value(site, answer.type_name());
    if (first_none_) return not_one_value(*first_none_, "None");
    if (fiber_) return fiber_changed(site, fiber->fmt());

    std::size_t count = TRY(value::checked_sites(box_.shape, *fiber));
    for (std::size_t p = 0; p < fiber->dim(); ++p) {
      columns_.push_back(TRY(Col::sites(fiber->leaf_at(p), count)));
    }
    fiber_ = std::move(fiber);
    write(answer, offset);
    return {};
  }

  const IndexSpace& box_;
  std::optional<Elem> stated_;
  const kind::Kind* body_;
  std::optional<Elem> fiber_;  ///< That of the first value.
  base::SmallVector<Col, 4> columns_;
  Value::List views_;
  std::optional<Coords> first_none_;
};

/// The fiber of the field that the graph's kinds state for the walk, whatever its frame.
std::optional<Elem> stated_fiber(const Request& request, NodeId node) {
  const auto* stated = request.graph.kind(node);
  const auto* field = stated ? stated->as<kind::Case::Elem>() : nullptr;
  return field ? std::optional(field->elem) : std::nullopt;
}

/// The kind of what the first body gives at a site, where it is known.
const kind::Kind* body_kind(const Request& request, NodeId node, const Op::Comprehension& header) {
  if (const kind::Kind* closed = request.graph.kind(header.body)) return closed;
  const kind::Frame walked[] = {{header.base, node}};
  return request.graph.framed()->kind(header.body, request.graph.open_slots(header.body), walked);
}

}  // namespace

EvalResult for_node(Request& request, NodeId node, const Op::Comprehension& header) {
  Value domain = TRY(request.child(header.domain));
  auto walks = TRY(walks_of(header, domain));
  const IndexSpace& box = walks.front().box;
  auto pieces = TRY(pieces_of(request, header, box));

  SiteWalk walk(request, header);
  value::SiteFrame& frame = walk.frame();
  for (const Walk& walked : walks) frame.elems.push_back({walked.binds});
  Assembly assembly(box, stated_fiber(request, node), body_kind(request, node, header));
  for (const Piece& piece : pieces) {
    frame.coords = piece.box.start;
    for (std::size_t left = piece.box.count(); left > 0; --left) {
      std::size_t offset = flat_offset(box, frame.coords);
      for (std::size_t k = 0; k < walks.size(); ++k) {
        if (walks[k].field) frame.elems[k].value = Value::site_of(*walks[k].field, offset);
      }
      TRY(assembly.place(TRY(walk.visit(piece.body, left)), frame.coords, offset));
      advance(frame.coords, piece.box);
    }
  }
  return std::move(assembly).finish();
}

}  // namespace sorvel_eval::eval::compute
