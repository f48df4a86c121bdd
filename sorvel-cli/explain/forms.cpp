#include "sorvel-cli/explain/forms.h"

#include "base/text.h"

namespace sorvel_cli::explain {
namespace {

namespace pretty = sorvel::pretty;
using pretty::Face;
using pretty::Line;

constexpr std::size_t label_width = 11;

Line labelled(std::string_view label, Face face, std::string_view text) {
  return Line::of(Face::Dim, "  " + base::pad_end(label, label_width)).push(face, text);
}

Line admission_line(const Admission& admission) {
  if (!admission.widths) return labelled(admission.lane, Face::Warn, admission.widths.error());
  return labelled(admission.lane, Face::Good,
                  base::join(*admission.widths, " ", sorvel::kernel::spec::name));
}

}  // namespace

pretty::Doc text(const Entry& entry) {
  auto out = pretty::Doc::one(Line::of(Face::Plain, entry.is_update ? "update of " : "")
                                  .push(Face::Strong, entry.name)
                                  .push(Face::Plain, ": ")
                                  .push(Face::Ident, entry.kind)
                                  .push(Face::Dim, base::format("  line {}", entry.line)));
  if (!entry.ports.empty()) out.push(labelled("reads", Face::Plain, base::join(entry.ports, ", ")));
  for (const std::string& cut : entry.cuts) out.push(labelled("cut", Face::Plain, cut));
  for (const std::string& conjunct : entry.guard)
    out.push(labelled("while", Face::Plain, conjunct));
  for (const Admission& admission : entry.lanes) out.push(admission_line(admission));
  return out;
}

}  // namespace sorvel_cli::explain
