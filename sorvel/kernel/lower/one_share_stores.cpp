#include "sorvel/kernel/lower/one_share_stores.h"

#include <cstddef>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/shared_loops.h"

namespace sorvel::kernel::lower {
namespace {

class Stores : Builder {
 public:
  Stores(Unit& unit, const RegSet& buffers) : Builder(unit), buffers_(buffers) {}

  /// The loops of one pass that it has made.
  std::size_t made() const { return made_; }

  void rewrite(Block& block) {
    Block out;
    for (std::size_t position = 0; position < block.size();) {
      if (auto* branch = block[position].as<stmt::If>()) {
        rewrite(branch->then);
        rewrite(branch->otherwise);
      }
      if (!stores_a_buffer(block[position])) {
        out.push_back(std::move(block[position++]));
        continue;
      }
      // A run of stores, and the definitions of what they store among them.
      Block stores;
      std::size_t end = position;
      for (std::size_t at = position; at < block.size(); ++at) {
        if (stores_a_buffer(block[at])) {
          end = at + 1;
        } else if (!block[at].as<stmt::Let>()) {
          break;
        }
      }
      for (; position < end; ++position) {
        (block[position].as<stmt::Let>() ? out : stores).push_back(std::move(block[position]));
      }
      out.push_back(
          stmt::For{reg("store_once", Ty::Int), integer(0), integer(1), std::move(stores)});
      ++made_;
    }
    block = std::move(out);
  }

 private:
  bool stores_a_buffer(const Stmt& statement) const {
    if (statement.as<stmt::OutStore>()) return true;
    const auto* store = statement.as<stmt::Store>();
    auto plane = store ? unit().exprs.as<ex::R>(store->plane) : std::nullopt;
    return plane && buffers_.contains(plane->reg);
  }

  const RegSet& buffers_;
  std::size_t made_ = 0;
};

}  // namespace

void store_in_one_share(Unit& unit) {
  if (!shared_loops(unit).statements.empty()) return;
  Unit rewritten = unit;
  RegSet buffers = written_buffers(rewritten);
  Stores stores(rewritten, buffers);
  stores.rewrite(rewritten.body);
  // Only the loops of one pass would be shared, and the run would gain nothing from the threads.
  if (stores.made() == 0 || shared_loops(rewritten).statements.size() <= stores.made()) return;
  unit = std::move(rewritten);
}

}  // namespace sorvel::kernel::lower
