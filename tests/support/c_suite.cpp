#include "tests/support/c_suite.h"

#include <cmath>

#include "base/text.h"
#include "sorvel/kernel/c/emit.h"
#include "sorvel/kernel/c/literals.h"
#include "tests/support/c_compiler.h"

namespace test {
namespace {

namespace c = sorvel::kernel::c;

using namespace sorvel_jit;
using value::Leaf;

constexpr std::string_view stopped = "stopped";

// Each call prints one line, so a stop shows only the first line of its text. A unit that stops
// leaves its scratch behind, as `abort` may.
constexpr std::string_view program_head = R"(
#include <math.h>
#include <sanitizer/lsan_interface.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static jmp_buf stop;
#define abort() longjmp(stop, 1)
#define fprintf(stream, format, what) printf("stopped: %.*s", (int)strcspn(what, "\n"), what)
static inline void show_real(double x) { if (isnan(x)) printf("nan "); else printf("%.17g ", x); }
static inline void show_int(int64_t n) { printf("%lld ", (long long)n); }
#define SHOW(x) _Generic((x), double: show_real, float: show_real, default: show_int)(x)
static void run(void (*call)(void), int must_stop) {
  if (must_stop) __lsan_disable();
  if (!setjmp(stop)) call();
  if (must_stop) __lsan_enable();
  puts("");
  fflush(stdout);
}
)";

std::string shown(Sample sample) {
  if (sample.leaf() != Leaf::Real) return base::format("{} ", sample.as_int());
  return std::isnan(sample.as_real()) ? "nan " : base::format("{:.17g} ", sample.as_real());
}

std::string literal(Sample sample) {
  return sample.leaf() == Leaf::Real ? c::c_lit(sample.as_real(), Width::F64)
                                     : c::c_int(sample.as_int());
}

Sample sample_at(const abi::PortInit& init, std::size_t leaf, std::size_t site) {
  return init.array() ? init.array()->plane(leaf).sample(site) : init.leaf();
}

std::string fill_port(const CSuite::Function& function, std::size_t slot,
                      const CSuite::Call& call) {
  const PortSlot& port = function.unit.ports[slot];
  const c::PortMembers& members = function.names.members[slot];
  const abi::PortInit& init = call.ports[slot];
  std::string text;
  for (std::size_t leaf = 0; leaf < members.out_planes.size(); ++leaf) {
    base::append(text, "s.{0} = ({1}[{2} + !{2}]){{0}}; s.{3} = {2};\n", members.out_planes[leaf],
                 function.names.plane_type(port.leaf(leaf)), call.output_sites[slot],
                 members.out_count);
  }
  if (!init.present()) return text;
  if (!members.tag.empty()) base::append(text, "s.{} = 1;\n", members.tag);
  if (port.is_field()) base::append(text, "s.{} = {};\n", members.count, init.count());
  for (std::size_t axis = 0; port.boxed && axis < port.rank; ++axis) {
    base::append(text, "s.{1}[{0}] = {2}; s.{3}[{0}] = {4};\n", axis, members.start,
                 c::c_int(init.start(axis)), members.extent, init.extent(axis));
  }
  for (std::size_t leaf = 0; leaf < port.dim(); ++leaf) {
    if (!port.is_field()) {
      base::append(text, "s.{} = {};\n", members.leaves[leaf], literal(init.leaf(leaf)));
      continue;
    }
    std::string samples = init.count() == 0 ? "0" : "";
    for (std::size_t site = 0; site < init.count(); ++site) {
      samples += literal(sample_at(init, leaf, site)) + ",";
    }
    base::append(text, "s.{} = ({}[]){{{}}};\n", members.leaves[leaf],
                 function.names.plane_type(port.leaf(leaf)), samples);
  }
  return text;
}

std::string call_step(const CSuite::Function& function) {
  std::string text = function.names.fill(function.text.contains("void *scratch;")
                                             ? "s.scratch = malloc(s.scratch_n = $u_scratch(&s));\n"
                                               "int fired = $u_step(&s); free(s.scratch);\n"
                                             : "int fired = $u_step(&s);\n");
  text += "if (!fired) return;\n";
  for (std::size_t slot = 0; slot < function.unit.ports.size(); ++slot) {
    const PortSlot& port = function.unit.ports[slot];
    const c::PortMembers& members = function.names.members[slot];
    if (!port.written) continue;
    if (!members.out_tag.empty()) {
      base::append(text, "if (!s.{}) printf(\"none \"); else ", members.out_tag);
    }
    base::append(text, "for (int i = 0; i < {}; i++) {{",
                 port.is_field() ? "s." + members.out_count : "1");
    for (std::size_t leaf = 0; leaf < port.dim(); ++leaf) {
      base::append(text, "SHOW(s.{});",
                   port.is_field() ? members.out_planes[leaf] + "[i]" : members.leaves[leaf]);
    }
    text += "}\nprintf(\"; \");\n";
  }
  return text;
}

/// Whether the C answers whole numbers, as the samples of a field or as its one value.
bool answers_ints(const CSuite::Function& function) {
  if (function.text.contains(" **out")) return function.text.contains("int64_t **out");
  return function.text.contains(base::format("\nint64_t {}(", function.names.prefix));
}

std::string call_cone(const CSuite::Function& function) {
  const c::Names& names = function.names;
  std::string_view present = function.unit.present ? ", &present" : "";
  if (!function.text.contains(" **out")) {
    return base::format(
        "int present = 1; __auto_type answer = {}(&s{});\n"
        "if (present) SHOW(answer); else printf(\"none \");\n",
        names.prefix, present);
  }
  return base::format(
      "int present = 1; {0} *out; int64_t box[16], n = {1}(&s, &out, box{2});\n"
      "if (!present) printf(\"none \");\n"
      "for (int i = 0; present && i < n * {1}_comps; i++) SHOW(out[i]);\n"
      "for (int i = 0; present && i < 2 * {1}_rank; i++) SHOW(box[i]);\n"
      "free(out);\n",
      answers_ints(function) ? "int64_t" : names.real, names.prefix, present);
}

/// As the calls above print it.
std::string expected_line(const CSuite::Function& function, const Value& value) {
  if (value.is_none()) return "none ";
  if (value.is_real()) return shown(Sample::real(value.as_real()));
  if (value.is_int()) return shown(Sample::integer(value.as_int()));
  if (value.is_bool()) return shown(Sample::boolean(value.as_bool()));
  if (!value.is_array()) return value.fmt();

  const ArrayData& array = value.as_array();
  bool is_answer = function.unit.answer.has_value();
  value::Planes planes = array.planes();
  if (is_answer && !answers_ints(function)) {
    auto reals = value::plane_kind(Leaf::Real, function.unit.realization.run);
    for (Plane& plane : planes) plane = plane.converted(reals);
  }
  std::string text;
  for (std::size_t site = 0; site < array.count(); ++site) {
    for (const Plane& plane : planes) text += shown(plane.sample(site));
  }
  if (!is_answer) return text;
  for (std::size_t axis = 0; axis < array.rank(); ++axis) {
    base::append(text, "{} ", array.start_at(axis));
  }
  for (std::size_t extent : array.shape()) base::append(text, "{} ", extent);
  return text;
}

}  // namespace

Result<CSuite::Function> CSuite::define(lower::Unit unit) {
  unit.cname = base::format("unit{}", functions_++);
  std::string text = TRY(unit.answer ? c::emit(unit) : c::emit_step(unit));
  source_ += text;
  c::Names names(unit);
  return Function{std::move(unit), std::move(names), std::move(text)};
}

void CSuite::add(const Function& function, const Call& call) {
  base::append(source_, "static void call{}(void) {{\n{}_state s;\nmemset(&s, 0, sizeof s);\n",
               expected_.size(), function.names.prefix);
  for (std::size_t slot = 0; slot < call.ports.size(); ++slot) {
    source_ += fill_port(function, slot, call);
  }
  source_ += (function.unit.answer ? call_cone(function) : call_step(function)) + "}\n";

  std::string line(call.expected ? "" : stopped);
  for (const Value& value : call.expected.value_or(std::vector<Value>())) {
    line += expected_line(function, value) + (function.unit.answer ? "" : "; ");
  }
  expected_.push_back({call.where, std::move(line)});
}

std::vector<std::string> CSuite::run() const {
  if (expected_.empty()) return {};
  std::string program = base::format("{}{}int main(void) {{\n", program_head, source_);
  for (std::size_t call = 0; call < expected_.size(); ++call) {
    base::append(program, "run(call{}, {:d});\n", call, expected_[call].line == stopped);
  }
  Outcome outcome = compile_and_run_c(
      program + "}\n", {.environment = {"ASAN_OPTIONS=allocator_may_return_null=1"}});

  std::vector<std::string> faults;
  std::vector<std::string_view> lines = base::lines(outcome.out);
  for (std::size_t call = 0; call < std::min(lines.size(), expected_.size()); ++call) {
    const auto& [where, line] = expected_[call];
    if (line == stopped ? lines[call].starts_with(stopped) : lines[call] == line) continue;
    faults.push_back(
        base::format("{}, as C\n  expected: {}\n       got: {}", where, line, lines[call]));
  }
  if (lines.size() < expected_.size()) {
    faults.push_back(base::format("the C ended before {}\n{}", expected_[lines.size()].where,
                                  outcome.err.substr(0, 4000)));
  } else if (outcome.status != 0 && faults.empty()) {
    faults.push_back(outcome.err);
  }
  return faults;
}

}  // namespace test
