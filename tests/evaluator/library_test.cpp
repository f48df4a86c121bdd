#include <gmock/gmock.h>

#include "tests/support/document.h"

namespace sorvel::graph {
namespace {

TEST(Library, EveryBindingHasAValue) {
  workspace::Workspace library = workspace::gather("test.sorv", "");
  std::string text = "use std::*\n";
  for (workspace::DocumentIndex doc : library.std_docs) {
    for (const ast::Item& item : library.docs[doc].doc->items) {
      if (item.kind.is<ast::ItemKind::Binding>()) base::append(text, "its_{0} = {0}\n", item.name);
    }
  }
  test::Document document(text);
  EXPECT_THAT(document.messages, testing::ElementsAre());
  ASSERT_FALSE(document.elaborated.symbols.empty());
  for (const Symbol& symbol : document.elaborated.symbols) {
    EXPECT_TRUE(document.eval(symbol.name)) << symbol.name << " is " << document.show(symbol.name);
  }
}

}  // namespace
}  // namespace sorvel::graph
