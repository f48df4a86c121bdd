#include "platform/gpu/module/wgsl/parser.h"

#include <algorithm>

#include "base/depth.h"
#include "base/scope.h"
#include "platform/gpu/module/wgsl/syntax.h"

namespace platform::gpu::wgsl::syntax {
namespace {

using ExpressionKind = Expression::Kind;
using StatementKind = Statement::Kind;

/// Generated text may nest both its blocks and its operations to the usual limit, and an operation
/// in brackets counts as two levels here.
constexpr std::size_t depth_limit = 4 * base::nesting_limit;

struct Precedence {
  std::string_view op;
  int level;
};

constexpr int lowest_level = 1;
/// Template arguments are parsed from this level up, so that `>` ends them.
constexpr int additive_level = 8;

constexpr Precedence precedences[] = {
    {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 6}, {"<=", 6},
    {">", 6},  {">=", 6}, {"<<", 7}, {">>", 7}, {"+", 8}, {"-", 8},  {"*", 9},  {"/", 9}, {"%", 9}};

/// 0 for what is no binary operator.
int level_of(std::string_view op) {
  for (const Precedence& entry : precedences) {
    if (entry.op == op) return entry.level;
  }
  return 0;
}

/// After any other name, `<` is a comparison.
bool takes_templates(std::string_view name) {
  constexpr std::string_view names[] = {"vec2", "vec3",   "vec4",    "array",
                                        "ptr",  "atomic", "bitcast", "texture_2d"};
  const bool matrix = name.size() == 6 && name.starts_with("mat") && name[4] == 'x';
  return matrix || std::find(std::begin(names), std::end(names), name) != std::end(names);
}

/// A list made by moving, which a braced list cannot do.
template <class T, class... More>
std::vector<T> list_of(T first, More... more) {
  std::vector<T> list;
  list.reserve(1 + sizeof...(more));
  list.push_back(std::move(first));
  (list.push_back(std::move(more)), ...);
  return list;
}

Statement break_if(Expression condition) {
  const Position at = condition.at;
  return {StatementKind::If, at, list_of(std::move(condition)), {{StatementKind::Break, at}}};
}

Statement break_unless(Expression condition) {
  const Position at = condition.at;
  return break_if({ExpressionKind::Unary, at, "!", {}, list_of(std::move(condition))});
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Result<Module> module() {
    Module declarations;
    while (accept("enable")) TRY(extension());
    while (next().kind != Token::Kind::End) {
      if (!accept(";")) declarations.push_back(TRY(declaration()));
    }
    return declarations;
  }

 private:
  Token& next() { return tokens_[position_]; }
  Token take() { return tokens_[position_++]; }
  bool at(std::string_view text) { return next().text == text; }

  bool accept(std::string_view text) {
    if (!at(text)) return false;
    ++position_;
    return true;
  }

  base::Failure expected(std::string_view what) {
    if (next().kind == Token::Kind::End) return fail_at(next().at, "expected {} at the end", what);
    return fail_at(next().at, "expected {} before `{}`", what, next().text);
  }

  Result<> expect(std::string_view text) {
    if (!accept(text)) return expected(base::format("`{}`", text));
    return {};
  }

  Result<Token> word() {
    if (next().kind != Token::Kind::Word) return expected("a name");
    return take();
  }

  /// Counts one more level of the tree, until the caller's `ScopedValue` takes it back.
  Result<> descend() {
    if (++depth_ <= depth_limit) return {};
    return fail_at(next().at, "{}", base::too_deep("this shader", depth_limit));
  }

  /// The builtins of an extension are always there, so its directive says nothing more.
  Result<> extension() {
    const Token name = TRY(word());
    if (name.text != "primitive_index") {
      return fail_at(name.at, "the extension `{}` is not supported", name.text);
    }
    return expect(";");
  }

  Result<Declaration> declaration() {
    using enum Declaration::Kind;
    Attributes leading = TRY(attributes());
    Declaration result;
    if (accept("fn")) {
      result = TRY(function());
    } else if (accept("struct")) {
      const Token name = TRY(word());
      TRY(expect("{"));
      result = {Struct, {name.at, name.text}, TRY(fields("}"))};
    } else if (at("var") || at("const") || at("alias")) {
      const std::string_view keyword = take().text;
      result = {keyword == "var" ? Var : keyword == "const" ? Const : Alias, TRY(named())};
      TRY(expect(";"));
    } else {
      return expected("a declaration");
    }
    result.named.attributes = std::move(leading);
    return result;
  }

  Result<Declaration> function() {
    const Token name = TRY(word());
    TRY(expect("("));
    Declaration result{Declaration::Kind::Function, {name.at, name.text}};
    result.fields = TRY(fields(")"));
    if (accept("->")) {
      result.result_attributes = TRY(attributes());
      result.named.type = TRY(name_with_templates());
    }
    result.body = TRY(block());
    return result;
  }

  Result<Attributes> attributes() {
    Attributes result;
    while (accept("@")) {
      const Token name = TRY(word());
      result.push_back({ExpressionKind::Call, name.at, name.text});
      if (accept("(")) result.back().operands = TRY(arguments());
    }
    return result;
  }

  Result<std::vector<Named>> fields(std::string_view closer) {
    std::vector<Named> result;
    while (!accept(closer)) {
      Attributes leading = TRY(attributes());
      const Token name = TRY(word());
      result.push_back({name.at, name.text, std::move(leading)});
      TRY(expect(":"));
      result.back().type = TRY(name_with_templates());
      if (!at(closer)) TRY(expect(","));
    }
    return result;
  }

  /// What follows the keyword of a declaration: `<templates> name : type = value`.
  Result<Named> named() {
    Named result;
    if (accept("<")) result.templates = TRY(templates());
    const Token name = TRY(word());
    result.at = name.at;
    result.name = name.text;
    if (accept(":")) result.type = TRY(name_with_templates());
    if (accept("=")) result.value = TRY(expression());
    return result;
  }

  Result<Block> block() {
    TRY(expect("{"));
    Block result;
    while (!accept("}")) {
      if (!accept(";")) result.push_back(TRY(statement()));
    }
    return result;
  }

  Result<Statement> statement() {
    const base::ScopedValue restore(depth_, depth_);
    TRY(descend());
    const Position start = next().at;
    if (at("{")) return Statement{StatementKind::Scope, start, {}, TRY(block())};
    if (accept("if")) return if_statement(start);
    if (accept("switch")) return switch_statement(start);
    if (accept("loop")) return loop_statement(start);
    if (accept("while")) return while_statement(start);
    if (accept("for")) return for_statement(start);

    Statement result =
        TRY(at("break") || at("continue") || at("return") || at("discard") ? jump()
                                                                           : simple_statement());
    TRY(expect(";"));
    return result;
  }

  Result<Statement> jump() {
    const Token keyword = take();
    if (keyword.text == "continue") return Statement{StatementKind::Continue, keyword.at};
    if (keyword.text == "discard") return Statement{StatementKind::Discard, keyword.at};
    if (keyword.text == "break") {
      if (accept("if")) return break_if(TRY(expression()));
      return Statement{StatementKind::Break, keyword.at};
    }
    Statement result{StatementKind::Return, keyword.at};
    if (!at(";")) result.values.push_back(TRY(expression()));
    return result;
  }

  /// A declaration, assignment or call, as the head of a `for` also holds them.
  Result<Statement> simple_statement() {
    using enum StatementKind;
    const Position start = next().at;
    if (at("var") || at("let") || at("const")) {
      const std::string_view keyword = take().text;
      Statement result{keyword == "var" ? Var : keyword == "let" ? Let : Const, start};
      result.named = TRY(named());
      return result;
    }
    if (accept("_")) {
      TRY(expect("="));
      return Statement{Evaluate, start, list_of(TRY(expression()))};
    }

    Statement result{Assign, start, list_of(TRY(unary()))};
    const std::string_view symbol = next().text;
    if (accept("++") || accept("--")) {
      result.values.push_back({ExpressionKind::Number, start, "1"});
    } else if (symbol.ends_with('=') && level_of(symbol) == 0) {
      take();
      result.values.push_back(TRY(expression()));
    } else if (result.values[0].kind == ExpressionKind::Call) {
      result.kind = Evaluate;
      return result;
    } else {
      return expected("an assignment");
    }
    result.op = symbol.substr(0, symbol.size() - 1);
    return result;
  }

  Result<Statement> if_statement(Position start) {
    Statement result{StatementKind::If, start, list_of(TRY(expression()))};
    result.body = TRY(block());
    if (accept("else")) result.after = at("if") ? list_of(TRY(statement())) : TRY(block());
    return result;
  }

  Result<Statement> switch_statement(Position start) {
    Statement result{StatementKind::Switch, start, list_of(TRY(expression()))};
    TRY(expect("{"));
    while (!accept("}")) {
      Statement arm{StatementKind::Case, next().at};
      if (!at("default")) TRY(expect("case"));
      do {
        arm.values.push_back(TRY(expression()));
      } while (accept(",") && !at(":") && !at("{"));
      accept(":");
      arm.body = TRY(block());
      result.body.push_back(std::move(arm));
    }
    return result;
  }

  Result<Statement> loop_statement(Position start) {
    Statement result{StatementKind::Loop, start};
    TRY(expect("{"));
    while (!at("}") && !at("continuing")) {
      if (!accept(";")) result.body.push_back(TRY(statement()));
    }
    if (accept("continuing")) result.after = TRY(block());
    TRY(expect("}"));
    return result;
  }

  Result<Statement> while_statement(Position start) {
    Statement loop{StatementKind::Loop, start, {}, list_of(break_unless(TRY(expression())))};
    Block body = TRY(block());
    loop.body.push_back({StatementKind::Scope, start, {}, std::move(body)});
    return loop;
  }

  Result<Statement> for_statement(Position start) {
    Statement outer{StatementKind::Scope, start};
    Statement loop{StatementKind::Loop, start};
    TRY(expect("("));
    if (!at(";")) outer.body.push_back(TRY(simple_statement()));
    TRY(expect(";"));
    if (!at(";")) loop.body.push_back(break_unless(TRY(expression())));
    TRY(expect(";"));
    if (!at(")")) loop.after.push_back(TRY(simple_statement()));
    TRY(expect(")"));
    Block body = TRY(block());
    loop.body.push_back({StatementKind::Scope, start, {}, std::move(body)});
    outer.body.push_back(std::move(loop));
    return outer;
  }

  Result<Expression> expression(int level = lowest_level) {
    const base::ScopedValue restore(depth_, depth_);
    Expression left = TRY(unary());
    while (level_of(next().text) >= level) {
      TRY(descend());
      const Token op = take();
      Expression right = TRY(expression(level_of(op.text) + 1));
      left = {
          ExpressionKind::Binary, op.at, op.text, {}, list_of(std::move(left), std::move(right))};
    }
    return left;
  }

  Result<Expression> unary() {
    const base::ScopedValue restore(depth_, depth_);
    TRY(descend());
    if (at("-") || at("!") || at("~") || at("*") || at("&")) {
      const Token op = take();
      return Expression{ExpressionKind::Unary, op.at, op.text, {}, list_of(TRY(unary()))};
    }
    Expression result = TRY(primary());
    while (at("[") || at(".")) {
      TRY(descend());
      if (accept(".")) {
        const Token name = TRY(word());
        result = {ExpressionKind::Member, name.at, name.text, {}, list_of(std::move(result))};
      } else {
        const Position start = take().at;
        Expression index = TRY(expression());
        TRY(expect("]"));
        result = {
            ExpressionKind::Index, start, {}, {}, list_of(std::move(result), std::move(index))};
      }
    }
    return result;
  }

  Result<Expression> primary() {
    if (next().kind == Token::Kind::Number) {
      const Token number = take();
      return Expression{ExpressionKind::Number, number.at, number.text};
    }
    if (accept("(")) {
      Expression inner = TRY(expression());
      TRY(expect(")"));
      return inner;
    }
    if (next().kind != Token::Kind::Word) return expected("an expression");
    Expression result = TRY(name_with_templates());
    if (accept("(")) {
      result.kind = ExpressionKind::Call;
      result.operands = TRY(arguments());
    }
    return result;
  }

  Result<Expression> name_with_templates() {
    const Token name = TRY(word());
    Expression result{ExpressionKind::Name, name.at, name.text};
    if (takes_templates(name.text) && accept("<")) result.templates = TRY(templates());
    return result;
  }

  Result<std::vector<Expression>> arguments() {
    std::vector<Expression> result;
    while (!accept(")")) {
      result.push_back(TRY(expression()));
      if (!at(")")) TRY(expect(","));
    }
    return result;
  }

  Result<std::vector<Expression>> templates() {
    std::vector<Expression> result;
    do {
      result.push_back(TRY(expression(additive_level)));
    } while (accept(",") && !next().text.starts_with('>'));
    if (!next().text.starts_with('>')) return expected("`>`");
    if (!accept(">")) {
      next().text.remove_prefix(1);
      ++next().at.column;
    }
    return result;
  }

  std::vector<Token> tokens_;
  std::size_t position_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace

Result<Module> parse(std::string_view source) { return Parser(TRY(lex(source))).module(); }

}  // namespace platform::gpu::wgsl::syntax
