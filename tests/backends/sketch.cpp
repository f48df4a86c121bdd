#include "tests/backends/sketch.h"

#include "base/scope.h"
#include "sorvel/kernel/lower/prove_rings.h"

namespace sorvel::kernel::lower {

using value::ArrayData;
using value::Elem;

Sketch::Sketch() : Builder(draft) { draft.name = draft.cname = "k"; }

Unit Sketch::finish(spec::Target target, spec::Width width) const {
  Unit finished = draft;
  finished.realization = spec::Realization::faithful(target, width);
  prove_rings(finished, GuardedReads::Checked).value();
  return finished;
}

Slot Sketch::add_port(std::string name, ArrayData value, bool written) {
  draft.ports.emplace_back(std::move(name), value.elem(), value.rank()).written = written;
  inputs.push_back({value, value.count()});
  return Slot(draft.ports.size() - 1);
}

val::Field Sketch::read_field(Slot slot) {
  const PortSlot read = draft.port(slot);
  val::Field value{.count = let("n", port(slot, PortPart::Count))};
  for (std::size_t axis = 0; axis < read.rank; ++axis) {
    value.box.push_back(
        {let("s", port(slot, PortPart::Start, axis)), let("e", port(slot, PortPart::Ext, axis))});
  }
  for (std::size_t j = 0; j < read.dim(); ++j) {
    if (read.leaf(j) != value::Leaf::Bool) {
      value.planes.push_back(let("p", port(slot, PortPart::Plane, j)));
      continue;
    }
    Ex widened = value.planes.emplace_back(alloc("p", Ty::RealPlane, value.count));
    map_for(value.count, [&](Ex i) { emit(stmt::Store{widened, i, port_at(slot, j, i)}); });
  }
  return value;
}

Block Sketch::block(const std::function<void()>& body) {
  Block inner;
  base::ScopedValue opened(open_, &inner);
  body();
  return inner;
}

Ex Sketch::let(std::string name, Ex value) {
  Reg defined = reg(std::move(name), ty_of(value));
  emit(stmt::Let{defined, value});
  return r(defined);
}

Ex Sketch::alloc(std::string name, Ty ty, Ex count) {
  Reg plane = reg(std::move(name), ty);
  emit(stmt::Alloc{plane, count});
  return r(plane);
}

void Sketch::check(FailCode code, Ex condition, std::optional<Ex> guard) {
  emit(stmt::Check{code, condition, guard, sentence(code, draft.refusals)});
}

Ex Sketch::ring(RingOp op, Ex left, Ex right, std::optional<Ex> guard) {
  Reg result = reg("z", Ty::Int);
  emit(stmt::Ring{op, result, left, right, guard, std::string(sentence(FailCode::IntRange))});
  return r(result);
}

Ex Sketch::floor(Ex value, std::optional<Ex> guard) {
  Reg result = reg("q", Ty::Int);
  emit(stmt::Floor{result, value, guard, std::string(sentence(FailCode::FloorRange))});
  return r(result);
}

void Sketch::map_for(Ex count, const std::function<void(Ex)>& body) {
  Reg site = reg("i", Ty::Int);
  emit(stmt::MapFor{site, count, block([&] { body(r(site)); })});
}

void Sketch::map_box(const std::vector<Axis>& box,
                     const std::function<void(const std::vector<Ex>&, Ex)>& body) {
  stmt::MapBox map{.count = let("n", volume(box)), .site = reg("o", Ty::Int)};
  std::vector<Ex> coordinates;
  for (Axis range : box) {
    map.axes.push_back({range, reg("x", Ty::Int), reg("b", Ty::Int)});
    coordinates.push_back(r(map.axes.back().coordinate));
  }
  map.body = block([&] { body(coordinates, r(map.site)); });
  emit(std::move(map));
}

Ex Sketch::reduce(Reduction reduction, Ex plane, Ex count, Ex start) {
  Ex total = let("acc", start);
  Reg site = reg("i", Ty::Int);
  emit(stmt::MapReduce{reduction,
                       {{reg_of(total), load(plane, r(site))}},
                       site,
                       count,
                       std::string(sentence(FailCode::IntRange))});
  return total;
}

Ex Sketch::arg_best(bool minimum, Ex plane, Ex count) {
  Ex best = let("m", conv(integer(0), draft.plane_sample(plane)));
  Ex at = let("k", integer(-1));
  Reg site = reg("i", Ty::Int);
  emit(stmt::MapArg{minimum, reg_of(best), reg_of(at), reg("b", Ty::Bool), site, count,
                    load(plane, r(site))});
  return at;
}

Ex Sketch::site_read(const val::Field& from, const std::vector<Ex>& coordinates) {
  Ex flat = let("q", integer(0));
  for (std::size_t axis = 0; axis < coordinates.size(); ++axis) {
    auto [start, extent] = from.box[axis];
    Ex x = coordinates[axis];
    Ex c = let("c", x);
    Ex last = let("h", bin(BOp::ISub, bin(BOp::IAdd, start, extent), integer(1)));
    check(FailCode::SiteRead, bin(BOp::And, bin(BOp::IGe, x, start), bin(BOp::ILe, x, last)));
    assign(c, sel(bin(BOp::IGt, c, last), last, c));
    assign(c, sel(bin(BOp::ILt, c, start), start, c));
    assign(flat, bin(BOp::IAdd, bin(BOp::IMul, flat, extent), bin(BOp::ISub, c, start)));
  }
  return let("t", load(from.planes[0], flat));
}

void Sketch::write(const std::vector<Ex>& values) {
  for (Ex value : values) {
    Ty ty = ty_of(value);
    Elem fiber = ty == Ty::Real ? Elem::real() : ty == Ty::Int ? Elem::integer() : Elem::boolean();
    Slot slot =
        add_port(base::format("w{}", draft.ports.size()), ArrayData::rank0(fiber, {0}), true);
    emit(stmt::PortSet{slot, ty == Ty::Bool ? PortPart::Bool : PortPart::Scalar, 0, value});
  }
}

void Sketch::answer(Val value, Elem fiber) {
  draft.answer = std::move(value);
  draft.answer_fiber = std::move(fiber);
}

ArrayData field(value::Shape shape, std::vector<double> samples, value::Coords start, Elem fiber) {
  return ArrayData::create(std::move(shape), std::move(fiber), std::move(samples),
                           std::move(start));
}

void heat_step(Sketch& k, ArrayData initial, double t) {
  Slot clock = k.add_port("t", ArrayData::rank0(Elem::real(), {t}));
  Slot slot = k.add_port("u", std::move(initial), true);
  Ex runs = k.bin(BOp::Lt, k.port(clock, PortPart::Scalar), k.real(1));
  k.emit(stmt::If{k.logical_not(runs), {stmt::Return{}}});

  val::Field u = k.read_field(slot);
  Ex one = k.integer(1);
  Ex next = k.alloc("next", Ty::RealPlane, u.count);
  k.emit(stmt::Copy{next, u.planes[0], k.integer(0), u.count});
  std::vector<Axis> inner;
  for (auto [start, extent] : u.box) {
    inner.push_back({k.let("fs", k.bin(BOp::IAdd, start, one)),
                     k.let("fn", k.bin(BOp::ISub, extent, k.integer(2)))});
  }
  k.map_box(inner, [&](const std::vector<Ex>& at, Ex) {
    Ex total = k.bin(BOp::Mul, k.real(-3), k.site_read(u, at));
    for (std::size_t axis : {0, 1}) {
      for (RingOp side : {RingOp::Sub, RingOp::Add}) {
        std::vector<Ex> neighbour = at;
        neighbour[axis] = k.ring(side, at[axis], one);
        total = k.let("t", k.bin(BOp::Add, total, k.site_read(u, neighbour)));
      }
    }
    Ex row = k.bin(BOp::IMul, k.bin(BOp::ISub, at[0], u.box[0].start), u.box[1].extent);
    k.emit(
        stmt::Store{next, k.bin(BOp::IAdd, row, k.bin(BOp::ISub, at[1], u.box[1].start)), total});
  });
  k.check(FailCode::WriteFit, k.bin(BOp::IEq, u.count, k.port(slot, PortPart::OutCount)));
  k.emit(stmt::OutCopy{slot, 0, next, u.count});
  k.emit(stmt::Free{k.reg_of(next)});
}

}  // namespace sorvel::kernel::lower
