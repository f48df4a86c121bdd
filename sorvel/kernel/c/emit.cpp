#include "sorvel/kernel/c/emit.h"

#include <algorithm>
#include <span>

#include "base/match.h"
#include "sorvel/kernel/c/speller.h"
#include "sorvel/kernel/c/storage_plan.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::c {
namespace {

using namespace lower;

constexpr std::string_view cone_comment = R"(: the $W/C realization of one document cone.
   Emitted by `sorvel emit c`; the
   evaluator is the oracle, and the conformance harness holds
   the two realizations to one answer. The inputs are the ports
   the cone reads (A1). */
)";

constexpr std::string_view step_comment = R"(: the $W/C realization of one update's batch
   (emitted by `sorvel emit step`). The
   state struct is the port vector (A1). Every buffer is the
   caller's: a field port states one pointer per plane with
   its site count and box beside them, and a written field
   port states a second run — `{p}_out_j` and `{p}_out_n`
   — which the caller sizes from the write's own box, so one
   unit serves every site count and a self-write reads one
   buffer and fills another.
   `$u_step` reads the guard and every right-hand side at
   the old state and lands the batch at once (A3),
   answering 1 where the guard admitted the step and 0 where
   it stopped (the guard is the stop). The document's `every`
   period is wall-clock scheduling in a session; the exported
   loop runs flat out. The evaluator is the oracle. */
)";

constexpr std::string_view carrier_note =
    R"(/* float carriers: the session's arrays are f64, so the caller
   marshals its inputs to float. */
)";

constexpr std::string_view presence_comment =
    R"(/* `present` receives 1 where the answer stands and 0 where the
   document states `none` there (R:absence-value); read it before
   anything else the call wrote. */
)";

constexpr std::string_view array_comment =
    R"(/* malloc's the result into *out; the return is the site count,
   each site $u_comps components laid consecutively — site i's
   component j at out[i * $u_comps + j]. A
   non-NULL `box` receives the field's own index space: the
   $u_rank starts, then the $u_rank extents, in global
   coordinates (R:located-field). */
)";

constexpr std::string_view sizing_head =
    R"(/* The bytes of scratch `$u_step` takes at the extents this
   state holds. The caller allocates that once, points
   `s->scratch` at it and states `s->scratch_n`; the step
   bump-allocates its intermediate planes from it and resets
   the cursor at its own start, so a loop over the step makes
   no allocation at all. A region smaller
   than this stops the step where it runs out. */
int64_t $u_scratch(const $u_state *s) {
)";

std::string heading(const Unit& unit, const Names& names, std::string_view comment) {
  return base::format("/* {}{}{}", unit.name, names.fill(comment),
                      unit.realization.run == spec::Width::F32 ? carrier_note : "");
}

/// The helpers that a unit has whether or not it calls them, when its planes come from `malloc`.
Helpers malloc_helpers(const Unit& unit) {
  auto holds_ints = [](const RegDef& reg) { return reg.ty == Ty::IntPlane; };
  return {.alloc = true, .int_alloc = std::ranges::any_of(unit.registers, holds_ints)};
}

/// The components of a single value, or the planes of a field.
std::span<const Ex> answer_parts(const Val& answer) {
  using Parts = std::span<const Ex>;
  return base::match(
      answer, [](const val::Comps& comps) { return Parts(comps.components); },
      [](const val::Field& field) { return Parts(field.planes); },
      [](const auto& single) { return Parts(&single.value, 1); });
}

/// Writes the function of a cone.
class ConeEntry {
 public:
  ConeEntry(const Unit& unit, const Names& names, Helpers& helpers)
      : unit_(unit),
        names_(names),
        parts_(answer_parts(*unit.answer)),
        field_(std::get_if<val::Field>(&*unit.answer)),
        in_array_(field_ || std::holds_alternative<val::Comps>(*unit.answer)),
        body_(unit, names, helpers, Storage::Malloc, unit.body) {
    bool of_ints = std::ranges::all_of(parts_, [&](Ex part) {
      return unit.ty_of(part) == Ty::Int || unit.ty_of(part) == Ty::IntPlane;
    });
    helpers.int_alloc |= of_ints;
    element_ = names.scalar_type(of_ints ? Ty::Int : Ty::Real);
    allocator_ = names.fill(of_ints ? "$u_ialloc" : "$u_alloc");
    result_ = body_.claim("r");
  }

  std::string write() {
    if (unit_.present)
      body_.line("if (present) *present = ({}) ? 1 : 0;", body_.ex(*unit_.present));
    if (field_) {
      return_field();
    } else if (in_array_) {
      return_components();
    } else {
      body_.line("{} {} = {};", element_, result_, body_.ex(parts_[0]));
      body_.line("return {};", result_);
    }
    // A unit may take ports that it never reads.
    return base::format("{}{}    (void)s;\n{}}}\n", unit_.present ? presence_comment : "",
                        signature(), body_.text());
  }

 private:
  std::string signature() const {
    std::string_view present = unit_.present ? ", int *present" : "";
    const std::string& u = names_.prefix;
    if (!in_array_)
      return base::format("{0} {1}(const {1}_state *s{2}) {{\n", element_, u, present);
    return base::format(
        "{0}enum {{ {1}_comps = {2}, {1}_rank = {3} }};\n"
        "int64_t {1}(const {1}_state *s, {4} **out, int64_t *box{5}) {{\n",
        names_.fill(array_comment), u, parts_.size(), field_ ? field_->box.size() : 0, element_,
        present);
  }

  void return_components() {
    body_.line("(void)box;");
    body_.line("{} *{} = {}({});", element_, result_, allocator_, parts_.size());
    for (std::size_t j = 0; j < parts_.size(); ++j) {
      body_.line("{}[{}] = {};", result_, j, body_.ex(parts_[j]));
    }
    body_.line("*out = {};", result_);
    body_.line("return 1;");
  }

  void return_field() {
    std::string count = body_.ex(field_->count);
    std::string site = body_.claim("i");
    std::string sites = body_.claim("rn");
    body_.line("{} *{} = {}(({}) * {});", element_, result_, allocator_, count, parts_.size());
    body_.line("for (int64_t {0} = 0; {0} < ({1}); {0}++) {{", site, count);
    for (std::size_t j = 0; j < parts_.size(); ++j) {
      body_.line("    {0}[{1} * {2} + {3}] = {4}[{1}];", result_, site, parts_.size(), j,
                 body_.plane(parts_[j]));
    }
    body_.line("}}");
    body_.line("int64_t {} = {};", sites, count);
    body_.line("if (box) {{");
    std::size_t rank = field_->box.size();
    for (std::size_t axis = 0; axis < rank; ++axis) {
      body_.line("    box[{}] = {};", axis, body_.ex(field_->box[axis].start));
      body_.line("    box[{}] = {};", axis + rank, body_.ex(field_->box[axis].extent));
    }
    body_.line("}}");
    for (auto plane = parts_.begin(); plane != parts_.end(); ++plane) {
      auto read = unit_.exprs.as<ex::R>(*plane);
      bool named_before = std::find(parts_.begin(), plane, *plane) != plane;
      if (read && !named_before) body_.free(read->reg);
    }
    body_.line("*out = {};", result_);
    body_.line("return {};", sites);
  }

  const Unit& unit_;
  const Names& names_;
  std::span<const Ex> parts_;
  const val::Field* field_;
  bool in_array_;
  Speller body_;
  std::string_view element_;
  std::string allocator_;
  std::string result_;
};

std::string sizing_function(const Unit& unit, const Names& names, Helpers& helpers,
                            const Block& plan) {
  std::string text = names.fill(sizing_head) + "    (void)s;\n";
  if (!holds<stmt::Alloc>(plan)) return text + "    return 0;\n}\n\n";
  text += names.fill("    $u_arena $u_a = { (unsigned char *)0, 0, 0, 0 };\n");
  text += Speller(unit, names, helpers, Storage::Sizing, plan).text();
  return text + names.fill("    return $u_a.need;\n}\n\n");
}

std::string step_function(const Unit& unit, const Names& names, Helpers& helpers, Storage storage) {
  std::string text = names.fill("int $u_step($u_state *s) {\n    (void)s;\n");
  if (storage == Storage::Arena && holds<stmt::Alloc>(unit.body)) {
    text +=
        names.fill("    $u_arena $u_a = { (unsigned char *)s->scratch, s->scratch_n, 0, 0 };\n");
  }
  return text + Speller(unit, names, helpers, storage, unit.body).text() + "    return 1;\n}\n";
}

}  // namespace

Result<> accept_cone(spec::Realization realization) {
  return spec::accept(realization, spec::Target::C);
}

Result<> accept_step(spec::Realization realization) {
  return spec::accept(realization, spec::Target::C, "an update's batch");
}

Result<std::string> emit(Unit cone) {
  TRY(accept_cone(cone.realization));
  TRY(prepare(cone, spec::Target::C));
  Names names(cone);
  Helpers helpers = malloc_helpers(cone);
  std::string entry = ConeEntry(cone, names, helpers).write();
  return heading(cone, names, cone_comment) + prelude(cone, names, helpers) + entry;
}

Result<std::string> emit_step(Unit step) {
  TRY(accept_step(step.realization));
  TRY(prepare(step, spec::Target::C));
  Names names(step);
  std::optional<Block> plan = scratch_plan(step);
  Helpers helpers = plan ? Helpers{.scratch_members = true} : malloc_helpers(step);
  std::string functions = plan ? sizing_function(step, names, helpers, *plan) : "";
  functions += step_function(step, names, helpers, plan ? Storage::Arena : Storage::Malloc);
  return heading(step, names, step_comment) + prelude(step, names, helpers) + functions;
}

}  // namespace sorvel::kernel::c
