#include "platform/wasm/module/nan_guard.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/PatternMatch.h>

#include <algorithm>
#include <optional>

namespace platform::wasm {
namespace {

using namespace llvm::PatternMatch;

/// Whether `test` is an unordered comparison, true where either of its operands is NaN.
bool is_nan_test(const llvm::Value* test) {
  const auto* compare = llvm::dyn_cast<llvm::FCmpInst>(test);
  return compare && compare->getPredicate() == llvm::FCmpInst::FCMP_UNO;
}

/// Whether the condition `test` holds a test for NaN, through unions and intersections.
bool holds_nan_test(const llvm::Value* test) {
  const llvm::Value* one = nullptr;
  const llvm::Value* other = nullptr;
  if (match(test, m_LogicalOr(m_Value(one), m_Value(other))) ||
      match(test, m_LogicalAnd(m_Value(one), m_Value(other)))) {
    return holds_nan_test(one) || holds_nan_test(other);
  }
  return is_nan_test(test);
}

/// A choice between floats whose condition tests a value for NaN.
llvm::SelectInst* nan_choice(llvm::Value* value) {
  auto* select = llvm::dyn_cast<llvm::SelectInst>(value);
  if (!select || !select->getType()->isFPOrFPVectorTy() ||
      !holds_nan_test(select->getCondition())) {
    return nullptr;
  }
  return select;
}

/// A tree of choices in one block that only its root leaves: the choices, the conditions that
/// nothing else reads, and the leaves in the order first met.
struct Tree {
  llvm::SelectInst* root;
  llvm::SmallSetVector<llvm::Instruction*, 32> choices;
  llvm::SmallSetVector<llvm::Instruction*, 32> tests;
  llvm::SmallSetVector<llvm::Value*, 32> leaves;
};

/// The instructions of `condition` that make it from comparisons, unions and intersections.
void gather_tests(llvm::Value* condition, llvm::BasicBlock* block,
                  llvm::SmallSetVector<llvm::Instruction*, 32>& tests) {
  auto* instruction = llvm::dyn_cast<llvm::Instruction>(condition);
  if (!instruction || instruction->getParent() != block) return;
  llvm::Value* one = nullptr;
  llvm::Value* other = nullptr;
  if (match(condition, m_LogicalOr(m_Value(one), m_Value(other))) ||
      match(condition, m_LogicalAnd(m_Value(one), m_Value(other)))) {
    tests.insert(instruction);
    gather_tests(one, block, tests);
    gather_tests(other, block, tests);
  } else if (llvm::isa<llvm::FCmpInst>(instruction)) {
    tests.insert(instruction);
  }
}

/// Whether every reader of `value` is one of `within`, or is `root`'s reader outside the tree.
bool read_within(const llvm::Value* value, const Tree& tree) {
  return std::all_of(value->user_begin(), value->user_end(), [&](const llvm::User* user) {
    auto* instruction = llvm::dyn_cast<llvm::Instruction>(user);
    return instruction && (tree.choices.contains(const_cast<llvm::Instruction*>(instruction)) ||
                           tree.tests.contains(const_cast<llvm::Instruction*>(instruction)));
  });
}

/// The tree under `root`: the choices below it in its block, those that something outside reads
/// taken as leaves, until what is left is read by the tree alone.
std::optional<Tree> tree_under(llvm::SelectInst* root) {
  llvm::BasicBlock* block = root->getParent();
  llvm::SmallSetVector<llvm::Instruction*, 32> candidates;
  llvm::SmallVector<llvm::Instruction*, 32> walk{root};
  while (!walk.empty()) {
    llvm::Instruction* choice = walk.pop_back_val();
    if (!candidates.insert(choice)) continue;
    auto* select = llvm::cast<llvm::SelectInst>(choice);
    for (llvm::Value* value : {select->getTrueValue(), select->getFalseValue()}) {
      auto* below = llvm::dyn_cast<llvm::SelectInst>(value);
      if (below && below->getParent() == block && below->getType() == root->getType()) {
        walk.push_back(below);
      }
    }
  }
  Tree tree{root, {}, {}, {}};
  // A choice or a test that something outside reads is left where it stands, a choice as a leaf.
  for (bool changed = true; changed;) {
    changed = false;
    tree.choices = candidates;
    tree.tests.clear();
    for (llvm::Instruction* choice : tree.choices) {
      gather_tests(llvm::cast<llvm::SelectInst>(choice)->getCondition(), block, tree.tests);
    }
    for (bool pruned = true; pruned;) {
      pruned = false;
      for (llvm::Instruction* test : tree.tests) {
        if (!read_within(test, tree)) {
          tree.tests.remove(test);
          pruned = true;
          break;
        }
      }
    }
    for (llvm::Instruction* choice : tree.choices) {
      if (choice != root && !read_within(choice, tree)) {
        candidates.remove(choice);
        changed = true;
      }
    }
  }
  auto leaf = [&](llvm::Value* value) {
    auto* instruction = llvm::dyn_cast<llvm::Instruction>(value);
    if (instruction && tree.choices.contains(instruction)) return true;
    if (llvm::isa<llvm::UndefValue>(value)) return false;
    if (llvm::isa<llvm::Constant>(value)) return match(value, m_NonNaN());
    tree.leaves.insert(value);
    return true;
  };
  for (llvm::Instruction* choice : tree.choices) {
    auto* select = llvm::cast<llvm::SelectInst>(choice);
    if (!leaf(select->getTrueValue()) || !leaf(select->getFalseValue())) return std::nullopt;
  }
  return tree;
}

/// The copy of a tree's choices that holds where no leaf is NaN: each test for NaN of a value of
/// the tree is false, and a choice by a false or true condition is the value that it chooses.
class PlainCopy {
 public:
  PlainCopy(const Tree& tree, llvm::IRBuilder<>& builder) : tree_(tree), builder_(builder) {}

  llvm::Value* value(llvm::Value* original) {
    auto* choice = llvm::dyn_cast<llvm::Instruction>(original);
    if (!choice || !tree_.choices.contains(choice)) return original;
    if (llvm::Value* made = made_.lookup(original)) return made;
    auto* select = llvm::cast<llvm::SelectInst>(choice);
    llvm::Value* condition = test(select->getCondition());
    llvm::Value* made = nullptr;
    if (match(condition, m_Zero())) {
      made = value(select->getFalseValue());
    } else if (match(condition, m_One())) {
      made = value(select->getTrueValue());
    } else {
      made = builder_.CreateSelect(condition, value(select->getTrueValue()),
                                   value(select->getFalseValue()));
    }
    made_[original] = made;
    return made;
  }

 private:
  /// Whether `operand` is a value of the tree, a leaf or a constant that is not NaN: never NaN
  /// where no leaf is.
  bool guarded(const llvm::Value* operand) const {
    auto* instruction = llvm::dyn_cast<llvm::Instruction>(operand);
    return (instruction && tree_.choices.contains(const_cast<llvm::Instruction*>(instruction))) ||
           tree_.leaves.contains(const_cast<llvm::Value*>(operand)) || match(operand, m_NonNaN());
  }

  llvm::Value* test(llvm::Value* condition) {
    if (llvm::Value* made = made_.lookup(condition)) return made;
    llvm::Value* made = condition;
    llvm::Value* one = nullptr;
    llvm::Value* other = nullptr;
    auto* compare = llvm::dyn_cast<llvm::FCmpInst>(condition);
    auto* instruction = llvm::dyn_cast<llvm::Instruction>(condition);
    bool moved = instruction && tree_.tests.contains(instruction);
    if (compare && is_nan_test(compare) && guarded(compare->getOperand(0)) &&
        guarded(compare->getOperand(1))) {
      made = llvm::Constant::getNullValue(compare->getType());
    } else if (!moved) {
      // A condition that stays where it stands is read there.
    } else if (match(condition, m_LogicalOr(m_Value(one), m_Value(other)))) {
      llvm::Value* left = test(one);
      llvm::Value* right = test(other);
      made = match(left, m_Zero())    ? right
             : match(right, m_Zero()) ? left
                                      : builder_.CreateOr(left, right);
    } else if (match(condition, m_LogicalAnd(m_Value(one), m_Value(other)))) {
      llvm::Value* left = test(one);
      llvm::Value* right = test(other);
      made = match(left, m_Zero())    ? left
             : match(right, m_Zero()) ? right
                                      : builder_.CreateAnd(left, right);
    } else {
      // A comparison that moves with the tree is made again of the copy's values.
      made = builder_.CreateFCmp(compare->getPredicate(), value(compare->getOperand(0)),
                                 value(compare->getOperand(1)));
    }
    made_[condition] = made;
    return made;
  }

  const Tree& tree_;
  llvm::IRBuilder<>& builder_;
  llvm::DenseMap<llvm::Value*, llvm::Value*> made_;
};

/// Whether any leaf is NaN in any lane, two leaves of one type to an unordered comparison.
llvm::Value* any_nan(llvm::IRBuilder<>& builder, const Tree& tree) {
  llvm::DenseMap<llvm::Type*, llvm::SmallVector<llvm::Value*, 16>> by_type;
  llvm::SmallVector<llvm::Type*, 2> types;
  for (llvm::Value* leaf : tree.leaves) {
    if (!leaf->getType()->isFPOrFPVectorTy()) continue;
    auto& listed = by_type[leaf->getType()];
    if (listed.empty()) types.push_back(leaf->getType());
    listed.push_back(leaf);
  }
  llvm::Value* any = nullptr;
  for (llvm::Type* type : types) {
    llvm::ArrayRef<llvm::Value*> leaves = by_type[type];
    llvm::Value* lanes = nullptr;
    for (std::size_t at = 0; at < leaves.size(); at += 2) {
      llvm::Value* pair =
          builder.CreateFCmpUNO(leaves[at], leaves[at + 1 < leaves.size() ? at + 1 : at]);
      lanes = lanes ? builder.CreateOr(lanes, pair) : pair;
    }
    llvm::Value* whole = lanes->getType()->isVectorTy() ? builder.CreateOrReduce(lanes) : lanes;
    any = any ? builder.CreateOr(any, whole) : whole;
  }
  return any;
}

/// The tree's choices and the tests that they alone read are moved to a block that runs where a
/// leaf is NaN; before it, the plain copy and the test of the leaves.
void guard(const Tree& tree, llvm::SmallPtrSetImpl<llvm::BasicBlock*>& guarded) {
  llvm::SelectInst* root = tree.root;
  llvm::BasicBlock* head = root->getParent();
  llvm::BasicBlock* tail = head->splitBasicBlock(root->getNextNode());
  llvm::LLVMContext& context = root->getContext();
  llvm::BasicBlock* rare = llvm::BasicBlock::Create(context, "", head->getParent(), tail);
  llvm::BranchInst* onward = llvm::BranchInst::Create(tail, rare);
  llvm::SmallVector<llvm::Instruction*, 64> moved;
  for (llvm::Instruction& instruction : *head) {
    if (tree.choices.contains(&instruction) || tree.tests.contains(&instruction)) {
      moved.push_back(&instruction);
    }
  }
  for (llvm::Instruction* instruction : moved) instruction->moveBefore(onward);

  llvm::Instruction* end = head->getTerminator();
  llvm::IRBuilder<> builder(end);
  PlainCopy copy(tree, builder);
  llvm::Value* plain = copy.value(root);
  llvm::Value* any = any_nan(builder, tree);
  llvm::MDNode* seldom = llvm::MDBuilder(context).createUnlikelyBranchWeights();
  builder.CreateCondBr(any, rare, tail, seldom);
  end->eraseFromParent();

  llvm::IRBuilder<> after(&tail->front());
  llvm::PHINode* joined = after.CreatePHI(root->getType(), 2);
  root->replaceUsesWithIf(joined, [&](llvm::Use& use) {
    auto* user = llvm::dyn_cast<llvm::Instruction>(use.getUser());
    return user && user->getParent() != rare;
  });
  joined->addIncoming(root, rare);
  joined->addIncoming(plain, head);
  guarded.insert(rare);
}

/// What the tree's choices and tests cost where they stand, against the copy, the tests of the
/// leaves two at a time and the branch: a guard pays where it is the cheaper.
bool pays(const Tree& tree) {
  auto removed = [&](const llvm::Instruction* test) {
    if (!is_nan_test(test)) return false;
    for (const llvm::Value* operand : test->operands()) {
      auto* instruction = llvm::dyn_cast<llvm::Instruction>(operand);
      bool within =
          (instruction && tree.choices.contains(const_cast<llvm::Instruction*>(instruction))) ||
          tree.leaves.contains(const_cast<llvm::Value*>(operand)) || match(operand, m_NonNaN());
      if (!within) return false;
    }
    return true;
  };
  std::size_t nan_tests = std::count_if(tree.tests.begin(), tree.tests.end(), removed);
  // Each test for NaN that the copy leaves out takes a blend with it; the guard costs a comparison
  // and a union for two leaves, and a reduction and a branch.
  return 2 * nan_tests > tree.leaves.size() + 3;
}

std::optional<Tree> next_tree(llvm::Function& function,
                              const llvm::SmallPtrSetImpl<llvm::BasicBlock*>& guarded,
                              llvm::SmallPtrSetImpl<llvm::Instruction*>& tried) {
  for (llvm::BasicBlock& block : function) {
    if (guarded.contains(&block)) continue;
    for (llvm::Instruction& instruction : llvm::reverse(block)) {
      llvm::SelectInst* root = nan_choice(&instruction);
      if (!root || !tried.insert(root).second) continue;
      std::optional<Tree> tree = tree_under(root);
      if (tree && pays(*tree)) return tree;
    }
  }
  return std::nullopt;
}

}  // namespace

llvm::PreservedAnalyses NanGuard::run(llvm::Function& function, llvm::FunctionAnalysisManager&) {
  llvm::SmallPtrSet<llvm::BasicBlock*, 8> guarded;
  llvm::SmallPtrSet<llvm::Instruction*, 32> tried;
  while (std::optional<Tree> tree = next_tree(function, guarded, tried)) guard(*tree, guarded);
  return guarded.empty() ? llvm::PreservedAnalyses::all() : llvm::PreservedAnalyses::none();
}

}  // namespace platform::wasm
