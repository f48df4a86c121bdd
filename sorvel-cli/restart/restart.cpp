#include "sorvel-cli/restart/restart.h"

#include <algorithm>

#include "base/text.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-eval/eval/view/notices.h"
#include "sorvel-eval/plan/overrides.h"

namespace sorvel_cli::restart {
namespace {

namespace checkpoint = sorvel_eval::data::checkpoint;
using sorvel::graph::AgentDef;
using sorvel::graph::Symbol;
using sorvel::value::Value;
using sorvel_eval::eval::Evaluator;

bool is_written(const document::Document& document, std::string_view port) {
  return std::ranges::any_of(document.agents, [&](const AgentDef& update) {
    return std::ranges::find(update.writes, port, &sorvel::graph::NamedNode::name) !=
           update.writes.end();
  });
}

/// An override stands against the checkpoint only on a durable port that no update writes, so
/// that a run can go on with another parameter.
bool override_stands(const document::Document& document, const Symbol& port,
                     const Evaluator& evaluator) {
  if (!evaluator.overrides.contains(port.name)) return false;
  bool stands = !port.port->state && !is_written(document, port.name);
  if (stands) {
    streams::note(
        base::format("`{}` keeps the value that was set, in place of the checkpoint's", port.name));
  } else {
    streams::note(base::format(
        "`{}` goes on from the checkpoint, and the value that was set for it is passed over — "
        "only a durable port that no update writes takes a new value on a restart",
        port.name));
  }
  return stands;
}

sorvel::value::Coords corner(const sorvel::value::ArrayData& field) {
  return field.start().empty() ? sorvel::value::Coords(field.rank(), 0) : field.start();
}

/// A checkpoint of another document, or of another size of this one, would fail deep in the run
/// or run on nonsense. So a stored field must lie over the box of the port's initial value, with
/// its fiber, and text must stand where text stood.
Result<> check_fits(std::string_view port, const Value& stored, const Value& initial) {
  const sorvel::value::ArrayData* field = stored.if_array();
  const sorvel::value::ArrayData* expected = initial.if_array();
  if (expected && !field) {
    return base::fail("`{}` holds {}, where the document's `{}` is a field of {} over {}", port,
                      stored.type_name(), port, expected->elem().fmt(), expected->box_str());
  }
  if (field && expected &&
      (field->shape() != expected->shape() || corner(*field) != corner(*expected))) {
    return base::fail("`{}` lies over the box {}, where the document's `{}` lies over {}", port,
                      field->box_str(), port, expected->box_str());
  }
  if (field && expected && field->elem().fmt() != expected->elem().fmt()) {
    return base::fail("`{}` is a field of {}, where the document's `{}` is a field of {}", port,
                      field->elem().fmt(), port, expected->elem().fmt());
  }
  bool kinds_differ = (field && !expected) || stored.is_str() != initial.is_str();
  if (kinds_differ && !initial.is_none()) {
    return base::fail("`{}` holds {}, where the document's `{}` holds {}", port, stored.type_name(),
                      port, initial.type_name());
  }
  return {};
}

}  // namespace

Result<checkpoint::Stored> restore(const std::string& path, const document::Document& document,
                                   Evaluator& evaluator, std::string_view hash) {
  auto kind_of = [&](std::string_view name) {
    checkpoint::PortKind kind;
    if (const Symbol* port = document.symbol(name); port && port->port) {
      kind.text = sorvel_eval::eval::view::holds_text(document.graph, *port, evaluator.port(name));
    }
    const sorvel::graph::fit::Stated* stated = evaluator.stated(name);
    if (stated && !stated->fit.of_contents()) kind.fiber = stated->fit.fiber;
    return kind;
  };
  auto read_literal = [&](std::string_view text) {
    return sorvel_eval::plan::set_expression(text, {document.path, document.source});
  };
  checkpoint::Stored stored = TRY(checkpoint::read_hdf5_checkpoint(path, read_literal, kind_of));
  if (stored.provenance.hash != hash) {
    // The document that the checkpoint records may be another than the one that runs now.
    const std::string& taken_of =
        stored.provenance.document.empty() ? document.label : stored.provenance.document;
    streams::warn(base::format(
        "the checkpoint `{}` was taken of another text of `{}` or of its inputs; its values are "
        "taken as they stand",
        path, taken_of));
  }

  if (!stored.unchecked.empty()) {
    streams::note(base::format(
        "the checkpoint `{}` holds no checksum of its data, as those written by earlier versions "
        "do not, so its values are taken unchecked",
        path));
  }

  std::vector<std::pair<std::string, Value>> values;
  for (const checkpoint::Member& member : stored.members) {
    const Symbol* port = document.symbol(member.name);
    if (!port || !port->port) {
      streams::warn(base::format("the checkpoint `{}` holds `{}`, which is no port of `{}`", path,
                                 member.name, document.label));
      continue;
    }
    if (override_stands(document, *port, evaluator)) continue;
    Value value = member.value;
    if (const sorvel::graph::fit::Stated* stated = evaluator.stated(member.name)) {
      Result<Value> held = stated->hold(value);
      if (!held) return base::fail("the checkpoint `{}`: {}", path, held.error());
      value = *std::move(held);
    }
    if (const Value* initial = evaluator.port(member.name)) {
      if (Result<> fits = check_fits(member.name, value, *initial); !fits) {
        return base::fail("the checkpoint `{}` does not fit this document: {}", path, fits.error());
      }
    }
    values.emplace_back(member.name, std::move(value));
  }
  for (const Symbol& symbol : document.symbols) {
    if (!symbol.port || symbol.is_synthetic()) continue;
    if (std::ranges::find(stored.members, symbol.name, &checkpoint::Member::name) ==
        stored.members.end()) {
      streams::warn(
          base::format("`{}` is not in the checkpoint `{}`, and starts from its initial value",
                       symbol.name, path));
    }
  }
  for (auto& [name, value] : values) evaluator.seed_port(name, std::move(value));
  return stored;
}

}  // namespace sorvel_cli::restart
