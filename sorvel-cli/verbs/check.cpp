#include "sorvel-cli/verbs/check.h"

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-cli/doc/doc.h"
#include "sorvel-cli/doc/messages.h"

namespace sorvel_cli::verbs {
namespace {

namespace term = sorvel::term;

/// "3 bindings, 1 port, 1 update"
std::string census(const doc::Doc& doc) {
  std::size_t bindings = 0;
  std::size_t ports = 0;
  for (const sorvel::graph::Symbol& symbol : doc.symbols) {
    if (doc.is_own(symbol)) ++(symbol.port ? ports : bindings);
  }
  return base::format("{}, {}, {}", base::counted(bindings, "binding"),
                      base::counted(ports, "port"), base::counted(doc.agents.size(), "update"));
}

}  // namespace

bool check(const CheckArgs& args) {
  std::optional<doc::Doc> doc = doc::open_sound(args.path);
  if (!doc) return false;
  for (const sorvel::graph::kind::Report& report : doc->reports) {
    doc::note(base::format("{}:{}: {}", doc->label, report.line, report.message));
  }
  doc::print(term::line(term::Status::Ok, "ok: ", base::utf8::make_valid(doc->label), census(*doc),
                        doc::style_out()));
  return true;
}

}  // namespace sorvel_cli::verbs
