// Kernel units written by hand, in the shapes that the lowering gives them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/value/array.h"

namespace sorvel::kernel::lower {

/// What a run gives one port.
struct PortInput {
  std::optional<value::ArrayData> value;
  std::size_t out_sites = 0;
};

struct SketchParts {
  Unit draft;
  std::vector<PortInput> inputs;
};

class Sketch : public SketchParts, public Builder {
 public:
  Sketch();
  Sketch(const Sketch&) = delete;

  /// The finished unit, with its range checks placed.
  Unit finish(spec::Target target, spec::Width width) const;

  /// A written field gets buffers of the size that it has now.
  Slot add_port(std::string name, value::ArrayData value, bool written = false);
  val::Field read_field(Slot slot);

  void emit(Stmt statement) { open_->push_back(std::move(statement)); }
  Block block(const std::function<void()>& body);
  Ex let(std::string name, Ex value);
  Ex alloc(std::string name, Ty ty, Ex count);
  Reg reg_of(Ex read) const { return draft.exprs.as<ex::R>(read)->reg; }
  void assign(Ex read, Ex value) { emit(stmt::Assign{reg_of(read), value}); }
  void check(FailCode code, Ex condition, std::optional<Ex> guard = std::nullopt);
  Ex ring(RingOp op, Ex left, Ex right, std::optional<Ex> guard = std::nullopt);
  Ex floor(Ex value, std::optional<Ex> guard = std::nullopt);
  void break_if(Ex condition) { emit(stmt::If{condition, {stmt::Break{}}}); }

  void map_for(Ex count, const std::function<void(Ex site)>& body);
  void map_box(const std::vector<Axis>& box,
               const std::function<void(const std::vector<Ex>& coordinates, Ex site)>& body);
  Ex reduce(Reduction reduction, Ex plane, Ex count, Ex start);
  Ex arg_best(bool minimum, Ex plane, Ex count);

  /// Plane 0 at a site, with a check and two clamps for each axis.
  Ex site_read(const val::Field& field, const std::vector<Ex>& coordinates);

  /// Writes each value to a new port of its own carrier.
  void write(const std::vector<Ex>& values);
  void answer(Val value, value::Elem fiber);

 private:
  Block* open_ = &draft.body;
};

/// A field from its samples, those of each site together.
value::ArrayData field(value::Shape shape, std::vector<double> samples, value::Coords start = {},
                       value::Elem fiber = {});

/// While a port `t` is below 1, adds to each inner site of `u` its five-point Laplacian.
void heat_step(Sketch& sketch, value::ArrayData u, double t = 0);

}  // namespace sorvel::kernel::lower
