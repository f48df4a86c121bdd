#include "platform/wasm/module/nan_leaves.h"

#include "platform/wasm/module/nan_apart.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/PatternMatch.h>
#include <llvm/Transforms/Utils/Local.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace platform::wasm {
namespace {

/// A choice of its first value where that is NaN, and otherwise by an ordered comparison of its
/// two values: the least or the largest of two as a module makes it.
struct Choice {
  llvm::SelectInst* select;
  llvm::Instruction* either;  ///< The union of the two tests.
  llvm::Value* nan;
  llvm::FCmpInst* comparison;

  llvm::Value* first() const { return select->getTrueValue(); }
  llvm::Value* second() const { return select->getFalseValue(); }
};

/// Whether `test` is an ordered comparison of the two values of `select`, in either order: false
/// wherever either is NaN, so that the choice then gives its second value.
bool orders_values(const llvm::Value* test, const llvm::SelectInst& select) {
  const auto* compare = llvm::dyn_cast<llvm::FCmpInst>(test);
  if (!compare || !llvm::FCmpInst::isOrdered(compare->getPredicate())) return false;
  const llvm::Value* first = select.getTrueValue();
  const llvm::Value* second = select.getFalseValue();
  return (compare->getOperand(0) == first && compare->getOperand(1) == second) ||
         (compare->getOperand(0) == second && compare->getOperand(1) == first);
}

std::optional<Choice> choice_of(llvm::Value* value) {
  using namespace llvm::PatternMatch;
  auto* select = llvm::dyn_cast<llvm::SelectInst>(value);
  if (!select) return std::nullopt;
  auto* either = llvm::dyn_cast<llvm::Instruction>(select->getCondition());
  llvm::Value* one = nullptr;
  llvm::Value* other = nullptr;
  if (!either || !match(either, m_LogicalOr(m_Value(one), m_Value(other)))) return std::nullopt;
  if (tests_for_nan(other, select->getTrueValue())) std::swap(one, other);
  if (!tests_for_nan(one, select->getTrueValue()) || !orders_values(other, *select)) {
    return std::nullopt;
  }
  return Choice{select, either, one, llvm::cast<llvm::FCmpInst>(other)};
}

/// Whether `value` is read by the choice `parent` alone: as one of its values, or by the tests of
/// its union, which nothing else reads. Its own value may then change where a leaf is NaN, as
/// long as the parent's does not.
bool read_by_alone(const llvm::Value* value, const Choice& parent) {
  auto within = [&](const llvm::User* user) {
    return user == parent.select || user == parent.nan || user == parent.comparison;
  };
  auto only_by_union = [&](const llvm::Value* test) {
    return std::all_of(test->user_begin(), test->user_end(),
                       [&](const llvm::User* user) { return user == parent.either; });
  };
  return parent.either->hasOneUse() && only_by_union(parent.nan) &&
         only_by_union(parent.comparison) &&
         std::all_of(value->user_begin(), value->user_end(), within);
}

/// A tree of choices from its root, its leaves in order from the left, each once, and the leaf
/// that its second values lead to from the root.
struct Tree {
  llvm::SmallVector<Choice, 8> choices;
  llvm::SmallVector<llvm::Value*, 8> leaves;
  llvm::Value* rightmost = nullptr;
};

class Trees {
 public:
  explicit Trees(llvm::Function& function) {
    for (llvm::BasicBlock& block : function) {
      for (llvm::Instruction& instruction : block) {
        if (std::optional<Choice> choice = choice_of(&instruction)) {
          choices_.try_emplace(&instruction, *choice);
          order_.push_back(&instruction);
        }
      }
    }
    for (const auto& [value, choice] : choices_) {
      for (llvm::Value* child : {choice.first(), choice.second()}) {
        if (choices_.count(child) && read_by_alone(child, choice)) inner_.insert(child);
      }
    }
  }

  /// The trees whose roots no other choice reads alone, in the order of their roots.
  llvm::SmallVector<Tree, 4> roots() const {
    llvm::SmallVector<Tree, 4> trees;
    for (llvm::Value* value : order_) {
      if (inner_.contains(value)) continue;
      Tree tree;
      gather(value, tree);
      llvm::Value* walk = choices_.find(value)->second.second();
      while (inner_.contains(walk)) walk = choices_.find(walk)->second.second();
      tree.rightmost = walk;
      trees.push_back(std::move(tree));
    }
    return trees;
  }

 private:
  /// A choice that a parent reads as both its values is one choice of the tree, met once.
  void gather(llvm::Value* value, Tree& tree) const {
    if (tree.choices.empty() || inner_.contains(value)) {
      const Choice& choice = choices_.find(value)->second;
      bool met = std::any_of(tree.choices.begin(), tree.choices.end(),
                             [&](const Choice& other) { return other.select == choice.select; });
      if (met) return;
      tree.choices.push_back(choice);
      gather(choice.first(), tree);
      gather(choice.second(), tree);
    } else if (std::find(tree.leaves.begin(), tree.leaves.end(), value) == tree.leaves.end()) {
      tree.leaves.push_back(value);
    }
  }

  llvm::DenseMap<llvm::Value*, Choice> choices_;
  llvm::SmallVector<llvm::Value*, 16> order_;
  llvm::SmallPtrSet<llvm::Value*, 16> inner_;
};

/// The root of a tree already taken, by what now stands for it.
using Replaced = llvm::DenseMap<llvm::Value*, llvm::Value*>;

/// The leaves that a choice must test after the plain ones, the rightmost first: all but the
/// last, where the plain choices lead to it already.
llvm::SmallVector<llvm::Value*, 8> leaves_to_test(const Tree& tree, const Replaced& replaced) {
  llvm::SmallVector<llvm::Value*, 8> tested(tree.leaves.rbegin(), tree.leaves.rend());
  if (!tested.empty() && tested.front() == tree.rightmost) tested.erase(tested.begin());
  for (llvm::Value*& leaf : tested) leaf = replaced.lookup(leaf) ? replaced.lookup(leaf) : leaf;
  return tested;
}

llvm::Value* test_leaves(const Tree& tree, llvm::ArrayRef<llvm::Value*> tested) {
  llvm::SelectInst* root = tree.choices.front().select;
  for (const Choice& choice : tree.choices) {
    llvm::Instruction* either = choice.either;
    choice.select->setCondition(choice.comparison);
    llvm::RecursivelyDeleteTriviallyDeadInstructions(either);
  }
  llvm::IRBuilder<> builder(root->getNextNode());
  llvm::SmallPtrSet<llvm::User*, 8> made;
  llvm::Value* chosen = root;
  for (llvm::Value* leaf : tested) {
    llvm::Value* nan = builder.CreateFCmpUNO(leaf, llvm::Constant::getNullValue(leaf->getType()));
    chosen = builder.CreateSelect(nan, leaf, chosen);
    made.insert(llvm::cast<llvm::User>(nan));
    made.insert(llvm::cast<llvm::User>(chosen));
  }
  root->replaceUsesWithIf(chosen, [&](llvm::Use& use) { return !made.contains(use.getUser()); });
  return chosen;
}

}  // namespace

llvm::PreservedAnalyses NanLeaves::run(llvm::Function& function, llvm::FunctionAnalysisManager&) {
  Replaced replaced;
  for (const Tree& tree : Trees(function).roots()) {
    llvm::SmallVector<llvm::Value*, 8> tested = leaves_to_test(tree, replaced);
    // A choice that keeps its own rule costs a test and a blend beside it, as does a leaf tested.
    if (tested.size() >= tree.choices.size()) continue;
    replaced[tree.choices.front().select] = test_leaves(tree, tested);
  }
  if (replaced.empty()) return llvm::PreservedAnalyses::all();
  llvm::PreservedAnalyses preserved;
  preserved.preserveSet<llvm::CFGAnalyses>();
  return preserved;
}

}  // namespace platform::wasm
