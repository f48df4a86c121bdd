// The values that controls gave durable ports, held until a save writes them into the declarations
// of the text.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "vistrel/session/context.h"

namespace vistrel::session {

/// A value that a save will write into the port's declaration.
struct PendingWrite {
  Value value;
  /// The declaration's lines as the text read when the value was held. An edit of any of them
  /// supersedes the rewrite.
  std::string line;
};

/// The lines of the declaration at `symbol`, in `source`, up to the next symbol or update of the
/// document, without the blank and comment lines before that. Empty when the line is beyond it.
std::string declaration_text(std::string_view source, std::span<const Symbol> symbols,
                             std::span<const AgentDef> agents, const Symbol& symbol);

class Rewrites {
 public:
  using Pending = std::map<std::string, PendingWrite, std::less<>>;

  /// A `state` port keeps no value in the text, and is passed over.
  void hold(const Context& context, const std::string& name, const Value& value);

  /// The values of the rewrites whose declarations the text still reads as when they were held.
  /// The others are dropped, each with a warning.
  std::vector<PortWrite> reconcile(const Context& context);

  bool empty() const { return pending_.empty(); }

  /// The ports that have a rewrite, in the order of the document.
  std::vector<std::string> ports(const Context& context) const;

  /// Takes every rewrite, for a save or to discard them.
  Pending take() { return std::exchange(pending_, {}); }

  /// Gives back what a save failed to write.
  void restore(Pending pending) { pending_ = std::move(pending); }

 private:
  Pending pending_;
};

/// Writes the values into their declarations in the text, and the text into its file, unless that
/// leaves it as it was. Refused as a whole, the text and its file left as they were, where the
/// saved text would not read back to the values.
Result<> write_back(Context& context, const Rewrites::Pending& pending);

}  // namespace vistrel::session
