/**
 * tree-sitter-sorvel — a grammar for sorvel documents (`.sorv`).
 *
 * **This file is generated.** `sorvel grammar` prints it from
 * `sorvel/syntax/grammar/`, the one statement of the grammar. The
 * program's own parser reads that statement directly, and the two
 * parsers are held to one tree. To regenerate, run
 * `sorvel grammar > editors/tree-sitter-sorvel/grammar.js`
 * and then `tree-sitter generate`.
 *
 * The grammar follows spec §2. An item is a binding, a port, a
 * function, an agent or a use. A composite expression has four
 * zones, `head(constitutive) : config { payload } with control`,
 * which keep that order and may come round any number of times.
 *
 * A newline is a token, and at every depth it separates wherever a
 * comma would. An unfinished line goes on: newlines may follow an
 * operator, an opener, or a keyword that wants an expression. A line
 * that opens with an infix operator continues the line above,
 * because the operator and the newlines before it are one token,
 * aliased to the operator, and that is a longer match than the
 * separator. `-` is the exception, so `[1\n -2\n 3]` has three
 * items. A word operator that opens a line (`with`, `but`, `and`,
 * `or`) also takes one whitespace character after it, so
 * `without = 2` on a fresh line is still a binding.
 */

// An operator's rule: the operator's own `token`, with an `operand` on its side
// of it in the field of each name given, ranked by `rank` (`prec`, `prec.left`
// or `prec.right`) at `level`.
function prefix(rank, level, operand, name, ...token) {
  return rank(level, seq(...token, field(name, operand)));
}

function infix(rank, level, operand, left, right, ...token) {
  return rank(
    level,
    seq(field(left, operand), ...token, field(right, operand)),
  );
}

function postfix(rank, level, operand, name, ...token) {
  return rank(level, seq(field(name, operand), ...token));
}

module.exports = grammar({
  name: "sorvel",

  extras: ($) => [/[ \t\r]+/, $.comment],

  word: ($) => $.identifier,

  conflicts: ($) => [
    [$._expression, $.for_expression],
    [$._expression, $.each_expression],
    [$._expression, $.clause],
    [$._config_atom, $._expression],
    [$._expression, $._pattern],
    [$._expression, $.map_sub_pattern],
    [$._expression, $.map_walk],
    [$._expression, $.component_key],
    [$.fiber_type, $._pattern],
    [$.fiber_type, $._expression],
    [$.fiber_type, $._expression, $._pattern],
    [$.component, $.variant],
    [$._expression, $._pattern, $.map_entry],
    [$._expression, $._pattern, $.map_sub_pattern, $.map_entry],
    [$.parenthesized_expression, $.computed_key],
  ],

  rules: {
    // items separated by newlines alone; an item that does not parse
    // becomes an error node to the end of its line, and the next item is
    // read
    source_file: ($) =>
      seq(
        repeat($._newline),
        optional(
          seq(
            $._item_line,
            repeat(seq(repeat1($._newline), $._item_line)),
            repeat($._newline),
          ),
        ),
      ),

    _newline: (_) => /\n/,

    comment: (_) => token(seq("#", /[^\n]*/)),

    _item_line: ($) => $._item,

    _item: ($) =>
      choice(
        $.doc_declaration,
        $.use_declaration,
        $.module_definition,
        $.port_declaration,
        $.fiber_declaration,
        $.agent,
        $.pattern_binding,
        $.function_definition,
        $.binding,
      ),

    // `"""prose"""` standing alone — a doc string (spec §2.1, §10). It
    // declares and does not bind: it has no name, no node in the graph
    // and no part in evaluation. The first item is the document's prose
    // and any other is the prose of the binding below it. The lowering
    // tells which by position, so here it may stand anywhere an item
    // does.
    doc_declaration: ($) => field("text", $.triple_string),

    // `use "fig.sorv" as fig`, `use "fig.sorv"::{panel}`, `use std::*`,
    // `use std::{slider}` and
    // `use "hydro.sorv" as ideal with (pressure: ideal_gas)` —
    // the one line that brings another document's names here (spec §10).
    // Quotes make the head a file; without them it is a namespace that
    // the language knows, such as `std`. After either head, `as` names
    // the namespace (a file's stem does otherwise), `::*` and `::{a, b}`
    // import names into this document's scope, and `with (…)` fills a
    // module's holes. The lowering refuses `as` beside an import list,
    // and says what a namespace head admits.
    use_declaration: ($) =>
      seq(
        "use",
        choice(field("path", $.string), field("namespace", $.identifier)),
        optional(seq("::", field("imports", $.import_list))),
        optional(seq("as", field("alias", $.identifier))),
        optional(field("holes", $.with_clause)),
      ),

    // `::*` and `::{lighter, slider}` — what a `use` line takes into
    // this document's own scope (spec §10). The star imports every
    // public name of the namespace and the braced list the names it
    // writes; an imported name that collides with a binding of this
    // document is refused at the `use` line, by name.
    import_list: ($) =>
      choice(
        "*",
        seq(
          "{",
          repeat(choice(",", $._newline)),
          field("name", $.identifier),
          repeat(
            seq(repeat1(choice(",", $._newline)), field("name", $.identifier)),
          ),
          repeat(choice(",", $._newline)),
          "}",
        ),
      ),

    // `with (pressure: ideal_gas)` — the arguments an instantiated
    // module's holes take (spec §10). Each binding names a hole of the
    // module's head and the expression handed to it. In an expression
    // `with` opens the control zone; a `use` line holds no expression
    // there, so the word can only open this clause. The lowering checks
    // that each hole is bound exactly once, to an argument of its shape.
    with_clause: ($) =>
      seq(
        "with",
        "(",
        repeat(choice(",", $._newline)),
        $.hole_binding,
        repeat(seq(repeat1(choice(",", $._newline)), $.hole_binding)),
        repeat(choice(",", $._newline)),
        ")",
      ),

    hole_binding: ($) =>
      seq(
        field("name", $.identifier),
        ":",
        repeat($._newline),
        field("value", $._expression),
      ),

    // `module hydro(pressure(rho: Real): Real) { … }` — a module written
    // inside a document (spec §10): items over holes that a `use` line
    // fills. A document with no `module` item is itself one module,
    // named by its file's stem. Only values, functions and fibers stand
    // inside. Ports, update blocks and `use` lines are the document's: a
    // durable port in a module instantiated twice would be one declaring
    // line under two names, and no atomic multi-file rename could make
    // their two writes one (A7, A3). A module takes the port it needs as
    // a hole.
    module_definition: ($) =>
      seq(
        "module",
        field("name", $.identifier),
        field("holes", $.hole_list),
        "{",
        repeat(choice(",", $._newline)),
        optional(
          seq(
            $._module_item,
            repeat(seq(repeat1(choice(",", $._newline)), $._module_item)),
            repeat(choice(",", $._newline)),
          ),
        ),
        "}",
      ),

    hole_list: ($) =>
      seq(
        "(",
        repeat(choice(",", $._newline)),
        optional(
          seq(
            $.hole,
            repeat(seq(repeat1(choice(",", $._newline)), $.hole)),
            repeat(choice(",", $._newline)),
          ),
        ),
        ")",
      ),

    // `gamma: Real` and `pressure(rho: Real): Real` — one hole of a
    // module head (spec §10): the name that the body reads, and the
    // shape of what fills it. That is a value's fiber or, after a
    // parameter list written as a function's is (R:stated-fiber), a
    // function with its result's fiber. A value's hole may state a
    // default, `gamma: Real = 5.0 / 3.0`, for a `use` line that leaves
    // it unbound. The lowering refuses a default on a hole's parameter,
    // and on a function's hole, since the function space is first-order.
    hole: ($) =>
      seq(
        field("name", $.identifier),
        optional(field("parameters", $.parameter_list)),
        ":",
        field("type", $.type_annotation),
        optional(seq("=", repeat($._newline), field("default", $._expression))),
      ),

    _module_item: ($) =>
      choice(
        $.doc_declaration,
        $.fiber_declaration,
        $.pattern_binding,
        $.function_definition,
        $.binding,
      ),

    // `port name = expr` / `state name = expr` — every port holds an
    // initial (axiom A2). A port states an optional fiber after `:`,
    // `port x: Vector<Real, 2>|None = vec(0, 0)`, and the initial is
    // held to it (R:stated-fiber).
    port_declaration: ($) =>
      seq(
        field("kind", choice("port", "state")),
        field("name", $.identifier),
        optional(seq(":", field("type", $.type_annotation))),
        "=",
        repeat($._newline),
        field("value", $._expression),
      ),

    // `fiber Cons = (D: Real, S: Vector<Real, 2>, tau: Real)`,
    // `fiber Shape = (A: Real | B: Vector<Real, 3>)` and
    // `fiber Instant = affine Real`. Inside the named parens of the
    // value form, `,` separates a product's components (R:product-fiber)
    // and `|` a sum's variants (R:sum-fiber), each a name with its fiber
    // type. `affine` names the module fiber that the points differ by
    // (R:affine-fiber). The lowering asks for one component or two
    // variants at least, and for distinct names.
    // `fiber Space<k> = (start: Site<k>, extent: Extent<k>)` takes a
    // width parameter for its components to read (R:product-fiber).
    fiber_declaration: ($) =>
      seq(
        "fiber",
        field("name", $.identifier),
        optional(seq("<", field("param", $.identifier), ">")),
        "=",
        choice(
          seq(
            "(",
            field("variant", $.variant),
            repeat1(
              seq(
                repeat($._newline),
                "|",
                repeat($._newline),
                field("variant", $.variant),
              ),
            ),
            ")",
          ),
          seq(
            "(",
            repeat(choice(",", $._newline)),
            optional(
              seq(
                field("component", $.component),
                repeat(
                  seq(
                    repeat1(choice(",", $._newline)),
                    field("component", $.component),
                  ),
                ),
                repeat(choice(",", $._newline)),
              ),
            ),
            ")",
          ),
          seq("affine", field("module", $.fiber_type)),
        ),
      ),

    component: ($) =>
      seq(field("name", $.identifier), ":", field("type", $.fiber_type)),

    // `A: Real` — one variant of a sum fiber (R:sum-fiber): its name and
    // the fiber its payload takes. Every variant states a payload.
    variant: ($) =>
      seq(field("name", $.identifier), ":", field("type", $.fiber_type)),

    // A fiber type: a name with optional `<…>` arguments, types or
    // widths — `Real`, `Vector<Real, 2>`, `Site<3>` — or, wherever an
    // alias may stand, a product's components or a sum's variants in the
    // open (R:product-fiber, R:sum-fiber). As in `described_head`, only
    // the interpreter looks ahead: a paren has three readings, and
    // `component`'s sentence about a missing `:` must wait until a colon
    // has chosen this one.
    fiber_type: ($) =>
      choice(
        seq(
          "(",
          field("variant", $.variant),
          repeat1(
            seq(
              repeat($._newline),
              "|",
              repeat($._newline),
              field("variant", $.variant),
            ),
          ),
          ")",
        ),
        seq(
          "(",
          repeat(choice(",", $._newline)),
          optional(
            seq(
              field("component", $.component),
              repeat(
                seq(
                  repeat1(choice(",", $._newline)),
                  field("component", $.component),
                ),
              ),
              repeat(choice(",", $._newline)),
            ),
          ),
          ")",
        ),
        seq(
          field("name", $.identifier),
          optional(
            seq(
              "<",
              repeat(choice(",", $._newline)),
              optional(
                seq(
                  choice($.fiber_type, $.number),
                  repeat(
                    seq(
                      repeat1(choice(",", $._newline)),
                      choice($.fiber_type, $.number),
                    ),
                  ),
                  repeat(choice(",", $._newline)),
                ),
              ),
              ">",
            ),
          ),
        ),
      ),

    // `name = expr`, and `name: Real = expr` where the binding states
    // the fiber its value takes (R:stated-fiber).
    binding: ($) =>
      seq(
        field("name", $.identifier),
        optional(seq(":", field("type", $.type_annotation))),
        "=",
        repeat($._newline),
        field("value", $._expression),
      ),

    // `(D: D) = U`, `(i, j) = s` and `{ rho, vel } = m` — a top-level
    // pattern item (spec §4, §2.10). Every name it binds is a document
    // name like any other, reached through a `use` alias too, and holds
    // its component; over a field of products, its component field. No
    // other item opens with a paren or a brace. `Cons(D, S, tau) = U`
    // parses as a function definition, and elaboration tells the two
    // apart by what the head names.
    pattern_binding: ($) =>
      seq(
        field("pattern", choice($.named_pattern, $.site_pattern, $.map_pattern)),
        "=",
        repeat($._newline),
        field("value", $._expression),
      ),

    // `name(params) : { k: default, … } = expr` — a transparent function
    // (A9). The declaration mirrors the call: the Map gives the
    // configuration names and their defaults.
    function_definition: ($) =>
      seq(
        field("name", $.identifier),
        field("parameters", $.parameter_list),
        optional(seq(":", repeat($._newline), field("config", $.map))),
        "=",
        repeat($._newline),
        field("body", $._expression),
      ),

    parameter_list: ($) =>
      seq(
        "(",
        repeat(choice(",", $._newline)),
        optional(
          seq(
            $.parameter,
            repeat(seq(repeat1(choice(",", $._newline)), $.parameter)),
            repeat(choice(",", $._newline)),
          ),
        ),
        ")",
      ),

    // `xr: Interval`, `at: Real|None`, `color: Color = hex("#56b6c2")`,
    // `Cons(d, s, _)` — a pattern, with a type, a default, both or
    // neither, each on the whole slot. The lowering keeps defaults to a
    // trailing run of bare names, and an annotation's alternative to
    // `None`.
    parameter: ($) =>
      seq(
        field("name", $._pattern),
        optional(seq(":", field("type", $.type_annotation))),
        optional(seq("=", repeat($._newline), field("default", $._expression))),
      ),

    type_annotation: ($) =>
      seq($.fiber_type, optional(seq("|", field("alternative", $.fiber_type)))),

    // `every P (while G)? (: config)* { p <- e, … }`, and
    // `while G (: config)* { p <- e, … }` — an agent in its three
    // spellings (spec §5), of which the third is sugar. The period `P`
    // is a `Real|None`, and `none` fires as fast as the runner allows.
    // `while G` means `every none while G`, so it must have its guard.
    // In every spelling the brace holds the agent's writes and is never
    // a payload of `P` or `G` (spec §2.3), and a `:` after the header
    // configures the agent, as in `: { precision: "f64" }`.
    agent: ($) =>
      prec.dynamic(
        1,
        choice(
          seq(
            "every",
            repeat($._newline),
            field("period", $._expression_1),
            optional(
              seq(
                repeat($._newline),
                "while",
                repeat($._newline),
                field("guard", $._expression_1),
              ),
            ),
            repeat(
              seq(
                alias(token(/(\n[ \t\r]*)*:/), ":"),
                field("config", $._config_atom),
              ),
            ),
            field("body", $.body),
          ),
          seq(
            "while",
            repeat($._newline),
            field("guard", $._expression_1),
            repeat(
              seq(
                alias(token(/(\n[ \t\r]*)*:/), ":"),
                field("config", $._config_atom),
              ),
            ),
            field("body", $.body),
          ),
        ),
      ),

    // the expression, in one table: the primary forms, then every
    // operator with its precedence — tightest last
    _expression: ($) =>
      choice(
        $.call_expression,
        $.qualified_identifier,
        $.boolean,
        $.none,
        $.template_string,
        $.identifier,
        $.number,
        $.triple_string,
        $.string,
        $.list,
        $.product,
        $.site,
        $.parenthesized_expression,
        $.map,
        $.body,
        $.tap_expression,
        $.for_expression,
        $.each_expression,
        $.fold_expression,
        $.match_expression,
        $.conditional_expression,
        $.unary_expression,
        $.range_expression,
        $.binary_expression,
        $.with_expression,
        $.but_expression,
        $.absent_expression,
        $.index_expression,
        $.component_expression,
        $.config_expression,
        $.payload_expression,
      ),

    // `if c then a else b` — `then` is required and the `else` clause is
    // optional, the two alternatives standing here in that order. `else`
    // is a continuation word (spec §2.1), so it may open a line of its
    // own, and a next line beginning with any other word closes the
    // conditional at its consequence.
    // `if c then a` — the lowering supplies `none` for the alternative
    // (spec §2.3). Reading the clause above first is what binds the
    // `else` of `if a then if b then x else y` to the inner `if`.
    conditional_expression: ($) =>
      choice(
        prefix(prec.right, 0, $._expression, "alternative",
          "if",
          repeat($._newline),
          field("condition", $._expression),
          repeat($._newline),
          "then",
          repeat($._newline),
          field("consequence", $._expression),
          choice("else", alias(token(/(\n[ \t\r]*)+else[ \t\r\n]/), "else")),
          repeat($._newline),
        ),
        prefix(prec.right, 0, $._expression, "consequence",
          "if",
          repeat($._newline),
          field("condition", $._expression),
          repeat($._newline),
          "then",
          repeat($._newline),
        ),
      ),

    // `not`, above the comparisons and below `and`
    // unary `+` — the mirror of `-`, returning a numeric operand
    // unchanged. It takes the binary operator's token: two tokens
    // spelling one text would leave the lexer, not the parser, to choose
    // between them.
    unary_expression: ($) =>
      choice(
        prefix(prec, 4, $._expression, "operand",
          field("operator", "not"),
          repeat($._newline),
        ),
        prefix(prec, 8, $._expression, "operand",
          field("operator", "-"),
          repeat($._newline),
        ),
        prefix(prec, 8, $._expression, "operand",
          field("operator", alias(token(/(\n[ \t\r]*)*\+/), "+")),
          repeat($._newline),
        ),
      ),

    // `a..b` and `a..=b` — the loosest operator, so `0..n - 1` is
    // `0..(n - 1)`. It groups left here, and the lowering refuses
    // `a..b..c`: a range has two endpoints.
    range_expression: ($) =>
      infix(prec.left, 1, $._expression, "left", "right",
        field(
          "operator",
          choice(
            alias(token(/(\n[ \t\r]*)*\.\.=/), "..="),
            alias(token(/(\n[ \t\r]*)*\.\./), ".."),
          ),
        ),
        repeat($._newline),
      ),

    // the comparisons group left here, and the lowering refuses a chain
    // — `a < b < c` is two comparisons and says so
    // `a <> b` — the join: the string two strings make, the list two
    // lists make end to end, the union two Maps make. It binds as `+`
    // does, groups left, and may open a line to continue the one above.
    // `<` and then `>` is never legal, and the lexer's longest match
    // prefers this token.
    // `-` carries no leading newlines: a line opening with `-` is a
    // fresh signed item, so `[1\n -2\n 3]` keeps its three items
    // (spec §2.1)
    // `@` is the action operator (R:group-fiber): infix at the
    // multiplicative level, left-associative, so `g @ a @ b` is the
    // scalar and `(R1 * R2) @ v` composes then acts
    binary_expression: ($) =>
      choice(
        infix(prec.left, 2, $._expression, "left", "right",
          field(
            "operator",
            choice("or", alias(token(/(\n[ \t\r]*)+or[ \t\r\n]/), "or")),
          ),
          repeat($._newline),
        ),
        infix(prec.left, 3, $._expression, "left", "right",
          field(
            "operator",
            choice("and", alias(token(/(\n[ \t\r]*)+and[ \t\r\n]/), "and")),
          ),
          repeat($._newline),
        ),
        infix(prec.left, 5, $._expression, "left", "right",
          field(
            "operator",
            choice(
              alias(token(/(\n[ \t\r]*)*==/), "=="),
              alias(token(/(\n[ \t\r]*)*!=/), "!="),
              alias(token(/(\n[ \t\r]*)*<=/), "<="),
              alias(token(/(\n[ \t\r]*)*>=/), ">="),
              alias(token(/(\n[ \t\r]*)*</), "<"),
              alias(token(/(\n[ \t\r]*)*>/), ">"),
            ),
          ),
          repeat($._newline),
        ),
        infix(prec.left, 6, $._expression, "left", "right",
          field("operator", alias(token(/(\n[ \t\r]*)*\+/), "+")),
          repeat($._newline),
        ),
        infix(prec.left, 6, $._expression, "left", "right",
          field("operator", alias(token(/(\n[ \t\r]*)*<>/), "<>")),
          repeat($._newline),
        ),
        infix(prec.left, 6, $._expression, "left", "right",
          field("operator", "-"),
          repeat($._newline),
        ),
        infix(prec.left, 7, $._expression, "left", "right",
          field(
            "operator",
            choice(
              alias(token(/(\n[ \t\r]*)*\*/), "*"),
              alias(token(/(\n[ \t\r]*)*\//), "/"),
              alias(token(/(\n[ \t\r]*)*@/), "@"),
            ),
          ),
          repeat($._newline),
        ),
        infix(prec.right, 9, $._expression, "left", "right",
          field("operator", alias(token(/(\n[ \t\r]*)*\^/), "^")),
          repeat($._newline),
        ),
      ),

    // `view with control` — attachment, chainable, never a child. The
    // control takes the postfix zones of its own —
    // `with scrub(g) : cfg { … }` — and not a further `with`, so the
    // chain stays flat.
    with_expression: ($) =>
      infix(prec.left, 10, $._expression, "target", "control",
        choice("with", alias(token(/(\n[ \t\r]*)+with[ \t\r\n]/), "with")),
        repeat($._newline),
      ),

    // `base but override` — the product-fiber component update
    // (R:product-fit): the value on the left with the components the
    // override names replaced, at `with`'s precedence and grouping left.
    but_expression: ($) =>
      infix(prec.left, 10, $._expression, "target", "override",
        choice("but", alias(token(/(\n[ \t\r]*)+but[ \t\r\n]/), "but")),
        repeat($._newline),
      ),

    // `f(x?, y)` — the argument mark (R:absence-flow): a postfix `?`
    // says the slot it stands on licenses absence. It rides the postfix
    // chain, so a call result marks too — `points(vec(x, y)?)`.
    absent_expression: ($) =>
      postfix(prec.left, 12, $._expression, "value", "?"),

    index_expression: ($) =>
      postfix(prec.left, 12, $._expression, "target",
        field("index", $.subscript),
      ),

    // `S of u`, `0 of v`, `a of c`, `(i, j) of m` — the component read
    // (spec §2.10, R:component-key). It binds tighter than arithmetic,
    // comparisons and unary minus, so `0 of v + 1` and `-0 of v` both
    // work on the component, and looser than the postfix zones, so
    // `0 of f(x)` and `0 of v[s]` need no parens. It groups right:
    // `0 of S of u` reads `S` first.
    component_expression: ($) =>
      prefix(prec.right, 11, $._expression, "value",
        field("key", $.component_key),
        "of",
        repeat($._newline),
      ),

    // `e : map` — configuration, ascribed against a registry signature.
    // It chains, and a later key wins (R:config-map). A link of the
    // chain takes a dynamic precedence, so `e : a : b[i]` is two links
    // with `b[i]` the second atom rather than one link whose atom is
    // `(a : b)[i]`.
    config_expression: ($) =>
      choice(
        prec.dynamic(
          1,
          postfix(prec.left, 12, choice($.config_expression), "target",
            alias(token(/(\n[ \t\r]*)*:/), ":"),
            field("config", $._config_atom),
          ),
        ),
        postfix(prec.left, 12, $._expression, "target",
          alias(token(/(\n[ \t\r]*)*:/), ":"),
          field("config", $._config_atom),
        ),
      ),

    // `head(…) { items }` — call sugar for a trailing List argument; a
    // brace whose first item is a `port <-` write is the writes a
    // control head takes, which the lowering decides (spec §2.3)
    // `head [a, b]` — a payload of one row, exactly `head { [a, b] }`
    // (spec §2.5, §8.4). The bracket opens on the head's line, as the
    // brace does, so `head` and a `[` on the next line stay two items.
    // The index takes its `[` immediately after its target, so `xs[i]`
    // reads the element and `xs [i]` is this zone.
    payload_expression: ($) =>
      choice(
        postfix(prec.left, 12, $._expression, "target", field("body", $.body)),
        postfix(prec.left, 12, $._expression, "target", field("body", $.list)),
      ),

    // `_expression` without `payload_expression` and `config_expression` and `call_refusal`:
    // the rule a reference through `without` in the grammar's source
    // reads — a loop header's expression, whose brace and colon belong
    // to the header. Every node is aliased to its name in `_expression`, so
    // the tree is the same tree; the precedences are lifted to
    // `2p + 1` so the header's reading wins wherever the two could
    // take the same text.
    _expression_1: ($) =>
      prec(
        1,
        choice(
          $.call_expression,
          $.qualified_identifier,
          $.boolean,
          $.none,
          $.template_string,
          $.identifier,
          $.number,
          $.triple_string,
          $.string,
          $.list,
          $.product,
          $.site,
          $.parenthesized_expression,
          $.map,
          $.body,
          $.tap_expression,
          $.for_expression,
          $.each_expression,
          $.fold_expression,
          $.match_expression,
          alias($.conditional_expression_1, $.conditional_expression),
          alias($.unary_expression_1, $.unary_expression),
          alias($.range_expression_1, $.range_expression),
          alias($.binary_expression_1, $.binary_expression),
          alias($.with_expression_1, $.with_expression),
          alias($.but_expression_1, $.but_expression),
          alias($.absent_expression_1, $.absent_expression),
          alias($.index_expression_1, $.index_expression),
          alias($.component_expression_1, $.component_expression),
        ),
      ),

    conditional_expression_1: ($) =>
      choice(
        prefix(prec.right, 1, $._expression_1, "alternative",
          "if",
          repeat($._newline),
          field("condition", $._expression_1),
          repeat($._newline),
          "then",
          repeat($._newline),
          field("consequence", $._expression_1),
          choice("else", alias(token(/(\n[ \t\r]*)+else[ \t\r\n]/), "else")),
          repeat($._newline),
        ),
        prefix(prec.right, 1, $._expression_1, "consequence",
          "if",
          repeat($._newline),
          field("condition", $._expression_1),
          repeat($._newline),
          "then",
          repeat($._newline),
        ),
      ),

    unary_expression_1: ($) =>
      choice(
        prefix(prec, 9, $._expression_1, "operand",
          field("operator", "not"),
          repeat($._newline),
        ),
        prefix(prec, 17, $._expression_1, "operand",
          field("operator", "-"),
          repeat($._newline),
        ),
        prefix(prec, 17, $._expression_1, "operand",
          field("operator", alias(token(/(\n[ \t\r]*)*\+/), "+")),
          repeat($._newline),
        ),
      ),

    range_expression_1: ($) =>
      infix(prec.left, 3, $._expression_1, "left", "right",
        field(
          "operator",
          choice(
            alias(token(/(\n[ \t\r]*)*\.\.=/), "..="),
            alias(token(/(\n[ \t\r]*)*\.\./), ".."),
          ),
        ),
        repeat($._newline),
      ),

    binary_expression_1: ($) =>
      choice(
        infix(prec.left, 5, $._expression_1, "left", "right",
          field(
            "operator",
            choice("or", alias(token(/(\n[ \t\r]*)+or[ \t\r\n]/), "or")),
          ),
          repeat($._newline),
        ),
        infix(prec.left, 7, $._expression_1, "left", "right",
          field(
            "operator",
            choice("and", alias(token(/(\n[ \t\r]*)+and[ \t\r\n]/), "and")),
          ),
          repeat($._newline),
        ),
        infix(prec.left, 11, $._expression_1, "left", "right",
          field(
            "operator",
            choice(
              alias(token(/(\n[ \t\r]*)*==/), "=="),
              alias(token(/(\n[ \t\r]*)*!=/), "!="),
              alias(token(/(\n[ \t\r]*)*<=/), "<="),
              alias(token(/(\n[ \t\r]*)*>=/), ">="),
              alias(token(/(\n[ \t\r]*)*</), "<"),
              alias(token(/(\n[ \t\r]*)*>/), ">"),
            ),
          ),
          repeat($._newline),
        ),
        infix(prec.left, 13, $._expression_1, "left", "right",
          field("operator", alias(token(/(\n[ \t\r]*)*\+/), "+")),
          repeat($._newline),
        ),
        infix(prec.left, 13, $._expression_1, "left", "right",
          field("operator", alias(token(/(\n[ \t\r]*)*<>/), "<>")),
          repeat($._newline),
        ),
        infix(prec.left, 13, $._expression_1, "left", "right",
          field("operator", "-"),
          repeat($._newline),
        ),
        infix(prec.left, 15, $._expression_1, "left", "right",
          field(
            "operator",
            choice(
              alias(token(/(\n[ \t\r]*)*\*/), "*"),
              alias(token(/(\n[ \t\r]*)*\//), "/"),
              alias(token(/(\n[ \t\r]*)*@/), "@"),
            ),
          ),
          repeat($._newline),
        ),
        infix(prec.right, 19, $._expression_1, "left", "right",
          field("operator", alias(token(/(\n[ \t\r]*)*\^/), "^")),
          repeat($._newline),
        ),
      ),

    with_expression_1: ($) =>
      infix(prec.left, 21, $._expression_1, "target", "control",
        choice("with", alias(token(/(\n[ \t\r]*)+with[ \t\r\n]/), "with")),
        repeat($._newline),
      ),

    but_expression_1: ($) =>
      infix(prec.left, 21, $._expression_1, "target", "override",
        choice("but", alias(token(/(\n[ \t\r]*)+but[ \t\r\n]/), "but")),
        repeat($._newline),
      ),

    absent_expression_1: ($) =>
      postfix(prec.left, 25, $._expression_1, "value", "?"),

    index_expression_1: ($) =>
      postfix(prec.left, 25, $._expression_1, "target",
        field("index", $.subscript),
      ),

    component_expression_1: ($) =>
      prefix(prec.right, 23, $._expression_1, "value",
        field("key", $.component_key),
        "of",
        repeat($._newline),
      ),

    // `_expression` without `config_expression`:
    // the rule a reference through `without` in the grammar's source
    // reads — a loop header's expression, whose brace and colon belong
    // to the header. Every node is aliased to its name in `_expression`, so
    // the tree is the same tree; the precedences are lifted to
    // `2p + 1` so the header's reading wins wherever the two could
    // take the same text.
    _expression_2: ($) =>
      prec(
        1,
        choice(
          $.call_expression,
          $.qualified_identifier,
          $.boolean,
          $.none,
          $.template_string,
          $.identifier,
          $.number,
          $.triple_string,
          $.string,
          $.list,
          $.product,
          $.site,
          $.parenthesized_expression,
          $.map,
          $.body,
          $.tap_expression,
          $.for_expression,
          $.each_expression,
          $.fold_expression,
          $.match_expression,
          alias($.conditional_expression_2, $.conditional_expression),
          alias($.unary_expression_2, $.unary_expression),
          alias($.range_expression_2, $.range_expression),
          alias($.binary_expression_2, $.binary_expression),
          alias($.with_expression_2, $.with_expression),
          alias($.but_expression_2, $.but_expression),
          alias($.absent_expression_2, $.absent_expression),
          alias($.index_expression_2, $.index_expression),
          alias($.component_expression_2, $.component_expression),
          alias($.payload_expression_2, $.payload_expression),
        ),
      ),

    conditional_expression_2: ($) =>
      choice(
        prefix(prec.right, 1, $._expression_2, "alternative",
          "if",
          repeat($._newline),
          field("condition", $._expression_2),
          repeat($._newline),
          "then",
          repeat($._newline),
          field("consequence", $._expression_2),
          choice("else", alias(token(/(\n[ \t\r]*)+else[ \t\r\n]/), "else")),
          repeat($._newline),
        ),
        prefix(prec.right, 1, $._expression_2, "consequence",
          "if",
          repeat($._newline),
          field("condition", $._expression_2),
          repeat($._newline),
          "then",
          repeat($._newline),
        ),
      ),

    unary_expression_2: ($) =>
      choice(
        prefix(prec, 9, $._expression_2, "operand",
          field("operator", "not"),
          repeat($._newline),
        ),
        prefix(prec, 17, $._expression_2, "operand",
          field("operator", "-"),
          repeat($._newline),
        ),
        prefix(prec, 17, $._expression_2, "operand",
          field("operator", alias(token(/(\n[ \t\r]*)*\+/), "+")),
          repeat($._newline),
        ),
      ),

    range_expression_2: ($) =>
      infix(prec.left, 3, $._expression_2, "left", "right",
        field(
          "operator",
          choice(
            alias(token(/(\n[ \t\r]*)*\.\.=/), "..="),
            alias(token(/(\n[ \t\r]*)*\.\./), ".."),
          ),
        ),
        repeat($._newline),
      ),

    binary_expression_2: ($) =>
      choice(
        infix(prec.left, 5, $._expression_2, "left", "right",
          field(
            "operator",
            choice("or", alias(token(/(\n[ \t\r]*)+or[ \t\r\n]/), "or")),
          ),
          repeat($._newline),
        ),
        infix(prec.left, 7, $._expression_2, "left", "right",
          field(
            "operator",
            choice("and", alias(token(/(\n[ \t\r]*)+and[ \t\r\n]/), "and")),
          ),
          repeat($._newline),
        ),
        infix(prec.left, 11, $._expression_2, "left", "right",
          field(
            "operator",
            choice(
              alias(token(/(\n[ \t\r]*)*==/), "=="),
              alias(token(/(\n[ \t\r]*)*!=/), "!="),
              alias(token(/(\n[ \t\r]*)*<=/), "<="),
              alias(token(/(\n[ \t\r]*)*>=/), ">="),
              alias(token(/(\n[ \t\r]*)*</), "<"),
              alias(token(/(\n[ \t\r]*)*>/), ">"),
            ),
          ),
          repeat($._newline),
        ),
        infix(prec.left, 13, $._expression_2, "left", "right",
          field("operator", alias(token(/(\n[ \t\r]*)*\+/), "+")),
          repeat($._newline),
        ),
        infix(prec.left, 13, $._expression_2, "left", "right",
          field("operator", alias(token(/(\n[ \t\r]*)*<>/), "<>")),
          repeat($._newline),
        ),
        infix(prec.left, 13, $._expression_2, "left", "right",
          field("operator", "-"),
          repeat($._newline),
        ),
        infix(prec.left, 15, $._expression_2, "left", "right",
          field(
            "operator",
            choice(
              alias(token(/(\n[ \t\r]*)*\*/), "*"),
              alias(token(/(\n[ \t\r]*)*\//), "/"),
              alias(token(/(\n[ \t\r]*)*@/), "@"),
            ),
          ),
          repeat($._newline),
        ),
        infix(prec.right, 19, $._expression_2, "left", "right",
          field("operator", alias(token(/(\n[ \t\r]*)*\^/), "^")),
          repeat($._newline),
        ),
      ),

    with_expression_2: ($) =>
      infix(prec.left, 21, $._expression_2, "target", "control",
        choice("with", alias(token(/(\n[ \t\r]*)+with[ \t\r\n]/), "with")),
        repeat($._newline),
      ),

    but_expression_2: ($) =>
      infix(prec.left, 21, $._expression_2, "target", "override",
        choice("but", alias(token(/(\n[ \t\r]*)+but[ \t\r\n]/), "but")),
        repeat($._newline),
      ),

    absent_expression_2: ($) =>
      postfix(prec.left, 25, $._expression_2, "value", "?"),

    index_expression_2: ($) =>
      postfix(prec.left, 25, $._expression_2, "target",
        field("index", $.subscript),
      ),

    component_expression_2: ($) =>
      prefix(prec.right, 23, $._expression_2, "value",
        field("key", $.component_key),
        "of",
        repeat($._newline),
      ),

    payload_expression_2: ($) =>
      choice(
        postfix(prec.left, 25, $._expression_2, "target", field("body", $.body)),
        postfix(prec.left, 25, $._expression_2, "target", field("body", $.list)),
      ),

    // only named functions can be called, and a used document's name is
    // reached through its namespace (spec §10). Primes belong to the
    // head, and parens must follow them: `f'(x)` is the univariate
    // derivative, of the order that the primes count (R:diff-roster).
    // The precedence keeps `f (n)` a call where it could be a header's
    // collection and a bare body, or a configuration atom and what comes
    // next. A fiber description is a head too, since neither a product
    // value nor a site takes arguments: `(D: Real, E: Real)(1, 0)` is a
    // product's constructor without its name (R:product-fiber,
    // R:stated-fiber).
    call_expression: ($) =>
      prec(
        2,
        choice(
          prec.dynamic(
            3,
            seq(
              field("function", choice($.qualified_identifier, $.identifier)),
              field("variants", $.variant_arguments),
            ),
          ),
          prec.dynamic(
            3,
            seq(
              field("described", $.described_head),
              field("variants", $.variant_arguments),
            ),
          ),
          seq(
            field("function", choice($.qualified_identifier, $.identifier)),
            field("primes", $.primes),
            field("arguments", $.argument_list),
          ),
          seq(
            field("function", choice($.qualified_identifier, $.identifier)),
            field("arguments", $.argument_list),
          ),
          prec.dynamic(
            2,
            seq(
              field("described", $.described_head),
              field("arguments", $.argument_list),
            ),
          ),
        ),
      ),

    // `(D: Real, E: Real)` standing where a constructor's name stands —
    // in the call `(D: Real, E: Real)(1, 0)` and in the pattern
    // `(D: Real, E: Real)(D, E) := u`. With a fiber on each component,
    // it names the fiber that an alias would, and needs no `fiber` item
    // (R:product-fiber, R:stated-fiber). So do a sum's variants,
    // `(A: Real | B: Real)(A: 1.0)` (R:sum-fiber). The interpreter looks
    // ahead for the first `:`, which leaves `component`'s sentence about
    // a missing one to declarations; this file has no such lookahead.
    described_head: ($) =>
      choice(
        seq(
          "(",
          field("variant", $.variant),
          repeat1(
            seq(
              repeat($._newline),
              "|",
              repeat($._newline),
              field("variant", $.variant),
            ),
          ),
          ")",
        ),
        seq(
          "(",
          repeat(choice(",", $._newline)),
          field("component", $.component),
          repeat(
            seq(
              repeat1(choice(",", $._newline)),
              field("component", $.component),
            ),
          ),
          repeat(choice(",", $._newline)),
          ")",
        ),
      ),

    // `(A: 1.0)` — the argument a sum fiber's constructor takes
    // (R:sum-fiber): the variant it names and the payload it holds.
    // The rule takes a run of them so that a call naming none or
    // several is refused at elaboration, against the roster the
    // declaration states, rather than by the parser.
    variant_arguments: ($) =>
      seq(
        "(",
        repeat(choice(",", $._newline)),
        $.variant_argument,
        repeat(seq(repeat1(choice(",", $._newline)), $.variant_argument)),
        repeat(choice(",", $._newline)),
        ")",
      ),

    variant_argument: ($) =>
      seq(
        field("name", $.identifier),
        ":",
        repeat($._newline),
        field("value", $._expression),
      ),

    primes: (_) => token.immediate(/'+/),

    // the constitutive zone is positional; configuration rides after
    // it, so a key named inside the parens is refused as being in the
    // wrong zone (R:positional-parens). A run of `:` before an argument
    // marks the slot to differentiate, as many times as it has colons
    // (R:diff-roster). Its low dynamic precedence keeps `f(a : style)`
    // an ascription on `a`, and not `a` and a marked second slot.
    argument_list: ($) =>
      seq(
        "(",
        repeat(choice(",", $._newline)),
        optional(
          seq(
            choice(
              prec.dynamic(-1, seq(field("mark", $.mark), $._expression)),
              $._expression,
            ),
            repeat(
              seq(
                repeat1(choice(",", $._newline)),
                choice(
                  prec.dynamic(-1, seq(field("mark", $.mark), $._expression)),
                  $._expression,
                ),
              ),
            ),
            repeat(choice(",", $._newline)),
          ),
        ),
        ")",
      ),

    mark: (_) => /:+/,

    // immediate `[`: `wave[i]` indexes, and a `[` after a space or on a
    // fresh line opens a row. Axis selectors are comma-separated.
    subscript: ($) =>
      seq(
        token.immediate("["),
        repeat($._newline),
        $.selector,
        repeat(seq(repeat($._newline), ",", repeat($._newline), $.selector)),
        repeat($._newline),
        "]",
      ),

    // One axis selector (R:located-field): an ordinary expression — an
    // Int global coordinate, a range to restrict to, a `rel` mark — or a
    // range with an end left open, `a[4..]`, `a[..10]`, `a[..=10]`,
    // `a[..]`. Those stand only here, where the target's box supplies
    // the end. The lowering refuses a `..=` that has no end to reach.
    selector: ($) =>
      choice(
        seq(
          field(
            "operator",
            choice(
              alias(token(/(\n[ \t\r]*)*\.\.=/), "..="),
              alias(token(/(\n[ \t\r]*)*\.\./), ".."),
            ),
          ),
          optional(field("end", $._expression)),
        ),
        seq(
          field("start", $._expression),
          field(
            "operator",
            choice(
              alias(token(/(\n[ \t\r]*)*\.\.=/), "..="),
              alias(token(/(\n[ \t\r]*)*\.\./), ".."),
            ),
          ),
        ),
        $._expression,
      ),

    // a name, and what a name reaches: an index picks a style out of a
    // collection, and a call asks a function for one (R:config-map).
    // Both bind to the atom, so `el : styles[i]` picks a style where
    // `(el : styles)[i]` would index a dressed element. A brace ends the
    // atom: it belongs to the head.
    _config_atom: ($) =>
      choice(
        $.map,
        prec.dynamic(1, $.index_expression),
        prec.dynamic(1, $.call_expression),
        $.qualified_identifier,
        $.identifier,
        $.parenthesized_expression,
      ),

    // `fold u := u0 for x in seq while G : { max_iter } { body }` and
    // `reduce s := s0 …` — the bounded recurrence, and the header that
    // answers only where it ends (R:fold-header, R:reduce-header). They
    // differ in nothing but the keyword, so they share a rule. The
    // dynamic precedence makes the brace the body, as an update's header
    // keeps its writes.
    fold_expression: ($) =>
      prec.dynamic(
        1,
        seq(
          field("keyword", choice("fold", "reduce")),
          repeat($._newline),
          field("accumulator", $.identifier),
          ":=",
          repeat($._newline),
          field("seed", $._expression_1),
          optional(
            seq(
              repeat($._newline),
              "for",
              repeat($._newline),
              field("element", $.identifier),
              "in",
              repeat($._newline),
              field("driver", $._expression_1),
            ),
          ),
          optional(
            seq(
              repeat($._newline),
              "while",
              repeat($._newline),
              field("guard", $._expression_1),
            ),
          ),
          repeat(
            seq(
              alias(token(/(\n[ \t\r]*)*:/), ":"),
              field("config", $._config_atom),
            ),
          ),
          field("body", $.body),
        ),
      ),

    // `match s { A(x) then x  B(v) then norm(v) }` — the sum fiber's
    // reader (R:sum-fiber), and the fourth of the header family beside
    // `if` and `for`. The scrutinee is in the header's zone, so the
    // brace holds the arms, which lines or commas separate as they do a
    // body's items. A last `else` arm takes the variants that have none
    // of their own; elaboration checks against the declared roster that
    // none is left out.
    match_expression: ($) =>
      prec.dynamic(
        1,
        seq(
          "match",
          repeat($._newline),
          field("scrutinee", $._expression_1),
          "{",
          repeat(choice(",", $._newline)),
          optional(
            seq(
              choice($.match_arm, $.else_arm),
              repeat(
                seq(
                  repeat1(choice(",", $._newline)),
                  choice($.match_arm, $.else_arm),
                ),
              ),
              repeat(choice(",", $._newline)),
            ),
          ),
          "}",
        ),
      ),

    // `A(x) then x` and `B(X: x, Y: y) then x + y` — one arm of a
    // `match` (R:sum-fiber, spec §2.10): a variant, one sub-pattern for
    // its payload, `then` and an expression. A variant has exactly one
    // payload, so a named pattern may drop its own parens:
    // `B(X: x, Y: y)` and `B((X: x, Y: y))` are the same arm.
    match_arm: ($) =>
      seq(
        field("variant", $.identifier),
        "(",
        choice(
          seq(
            repeat(choice(",", $._newline)),
            $.named_sub_pattern,
            repeat(seq(repeat1(choice(",", $._newline)), $.named_sub_pattern)),
            repeat(choice(",", $._newline)),
          ),
          field("pattern", $._pattern),
        ),
        ")",
        "then",
        repeat($._newline),
        field("body", $._expression),
      ),

    // `else e` — the arm a `match` takes where no variant's arm stood
    // (R:sum-fiber). One of these stands in place of the arms the
    // roster is missing.
    else_arm: ($) =>
      seq("else", repeat($._newline), field("body", $._expression)),

    // `for (i, j) in space { body }` and `for I in space body` — the
    // comprehension, the third of the header family (R:located-field,
    // R:site-value). The braced body has the higher dynamic precedence,
    // which is the zone rule of a loop's header: a brace after the space
    // is the body and never a payload. As on a function, the brace is
    // optional, but a bare body may not open with `(`, `[` or an
    // operator.
    for_expression: ($) =>
      seq(
        "for",
        repeat($._newline),
        field("binders", $.binder_list),
        "in",
        repeat($._newline),
        field("space", $._expression_1),
        choice(
          prec.dynamic(2, field("body", $.body)),
          prec.dynamic(1, field("body", $._expression)),
        ),
      ),

    // `each x in xs { body }` and `each x in xs body` — the List
    // comprehension, `for`'s sibling (spec §2.7): it walks a
    // List or a 1-D range/box and builds a `List` of the body's results
    // where `for` builds a located field. The header shape is `for`'s
    // clause for clause.
    each_expression: ($) =>
      seq(
        "each",
        repeat($._newline),
        field("binders", $.binder_list),
        "in",
        repeat($._newline),
        field("collection", $._expression_1),
        choice(
          prec.dynamic(2, field("body", $.body)),
          prec.dynamic(1, field("body", $._expression)),
        ),
      ),

    // the punctuation means one thing in both positions: one pattern
    // binds the collection's element (R:site-value), whole under a name,
    // axis by axis as a parenthesized site, or by components under a
    // constructor. Brackets hold one pattern for each collection of a
    // lockstep walk (R:binder-collection), and the lowering asks for two
    // at least.
    binder_list: ($) =>
      choice(
        seq(
          "[",
          $._lockstep_binder,
          repeat(
            seq(repeat($._newline), ",", repeat($._newline), $._lockstep_binder),
          ),
          "]",
        ),
        $._pattern,
      ),

    _lockstep_binder: ($) => $._pattern,

    // A pattern — what stands wherever a name is bound (spec §2.10): a
    // local, a `for` binder, a parameter, a control binder, a top-level
    // item. A name takes the whole value and `_` none of it; `(i, j)`
    // takes a site, `Cons(d, s, tau)` a declared product's components in
    // order, `(at: p)` components by name (R:product-fiber), and
    // `{ rho, vel }` a Map's entries. Any of them may nest in any other.
    // The token after the first name chooses among the parenthesized
    // forms, and a following `:=` tells the braced one from a Map
    // literal.
    _pattern: ($) =>
      choice(
        $.constructor_pattern,
        $.named_pattern,
        $.site_pattern,
        $.map_pattern,
        $.identifier,
      ),

    // `Cons(d, vec(sx, sy), _)` — the components of `vec` or of a
    // declared product, one sub-pattern each, in the order that the
    // constructor takes them (R:product-fiber). Elaboration checks their
    // number. A fiber description may be the head,
    // `(D: Real, E: Real)(D, E) := u`, and then states the value's fiber
    // (R:stated-fiber).
    constructor_pattern: ($) =>
      choice(
        seq(
          field("head", $.identifier),
          "(",
          repeat(choice(",", $._newline)),
          $._pattern,
          repeat(seq(repeat1(choice(",", $._newline)), $._pattern)),
          repeat(choice(",", $._newline)),
          ")",
        ),
        prec.dynamic(
          2,
          seq(
            field("described", $.described_head),
            "(",
            repeat(choice(",", $._newline)),
            $._pattern,
            repeat(seq(repeat1(choice(",", $._newline)), $._pattern)),
            repeat(choice(",", $._newline)),
            ")",
          ),
        ),
      ),

    // `(at: p, grab: q)`, `(0: x, 2: z)` — components by key, any subset
    // in any order. It mirrors the value form a readout writes for an
    // unnamed product (R:product-fiber), it is the form the gesture
    // products take, and an integer key reads a `vec`, a site or a
    // `Complex` by position (R:component-key).
    named_pattern: ($) =>
      seq(
        "(",
        repeat(choice(",", $._newline)),
        $.named_sub_pattern,
        repeat(seq(repeat1(choice(",", $._newline)), $.named_sub_pattern)),
        repeat(choice(",", $._newline)),
        ")",
      ),

    named_sub_pattern: ($) =>
      seq(
        field("name", choice($.identifier, $.number)),
        ":",
        repeat($._newline),
        field("pattern", $._pattern),
      ),

    // `{ rho, vel }`, `{ rho: r }`, `{ pos: (x, y) }` — a Map's entries
    // by key, the Map literal in reverse (spec §6). A bare name is both
    // key and binder; after a colon stands any sub-pattern, as in named
    // parens. Each key is read as its subscript would be
    // (R:subscript-type), and may stand only once.
    map_pattern: ($) =>
      seq(
        "{",
        repeat(choice(",", $._newline)),
        $.map_sub_pattern,
        repeat(seq(repeat1(choice(",", $._newline)), $.map_sub_pattern)),
        repeat(choice(",", $._newline)),
        "}",
      ),

    map_sub_pattern: ($) =>
      choice(
        seq(
          field("key", $.identifier),
          alias(token(/(\n[ \t\r]*)*:/), ":"),
          repeat($._newline),
          field("pattern", $._pattern),
        ),
        field("key", $.identifier),
      ),

    // `(i, j)` — a site tuple, one sub-pattern per axis
    // (R:site-value). A rank-1 box destructures into one axis, so
    // `(i)` states the one-wide tuple where the site literal `(3)` is
    // grouping: parens hold a pattern where they hold no expression.
    site_pattern: ($) =>
      seq(
        "(",
        $._pattern,
        repeat(seq(repeat($._newline), ",", repeat($._newline), $._pattern)),
        ")",
      ),

    // The key of a component read (R:component-key): a name for a
    // declared product's component or a `Color`'s channel, an integer
    // into a `vec`, a site or a `Complex`, and a pair in parens into a
    // `Mat` or a `Metric`. A key is never computed: only these stand
    // before `of`, and elaboration reads them.
    component_key: ($) =>
      choice(
        $.identifier,
        $.number,
        seq(
          "(",
          $.number,
          repeat1(seq(repeat($._newline), ",", repeat($._newline), $.number)),
          ")",
        ),
      ),

    // parens with commas build a site (R:site-value, the literal): one
    // expression only groups, and two or more are the coordinates of a
    // position in ℤ^k. After a name the parens are still a call, as in
    // `f (n)`. Newlines separate here as in every bracket.
    site: ($) =>
      seq(
        "(",
        repeat(choice(",", $._newline)),
        $._expression,
        repeat1(seq(repeat1(choice(",", $._newline)), $._expression)),
        repeat(choice(",", $._newline)),
        ")",
      ),

    // `(D: 1.0, S: vec(0.3, 0.4), tau: 2.5)` — a product fiber's value
    // by its components (R:product-fiber), and the override of a `but`,
    // which may have just one (R:product-fit). The key and its colon
    // tell it from a site and from grouping. An integer key is a
    // position, so `v but (0: e)` updates a `vec` (R:component-key).
    product: ($) =>
      seq(
        "(",
        repeat(choice(",", $._newline)),
        $.product_component,
        repeat(seq(repeat1(choice(",", $._newline)), $.product_component)),
        repeat(choice(",", $._newline)),
        ")",
      ),

    // the component wins over reading the key as an expression with a
    // configuration. Coordinates in parens are a site key: by the rank
    // of the base, `A but ((i, j): 20.0)` writes one site of a field and
    // `m but ((0, 1): 1.0)` one entry of a `Mat` (R:component-key,
    // R:product-fit). One coordinate in parens, or a signed number,
    // is a site key of a rank-1 field.
    product_component: ($) =>
      prec(
        13,
        seq(
          field(
            "name",
            choice(
              $.identifier,
              $.number,
              $.signed_number,
              $.site,
              $.parenthesized_expression,
            ),
          ),
          ":",
          repeat($._newline),
          field("value", $._expression),
        ),
      ),

    // `-3` before a component's colon — a site below zero of a rank-1
    // field, as `u but (-3: 9.0)`; a site that a name or an expression
    // holds stands in parens, `u but ((k): 9.0)`, since a bare name is a
    // component's
    signed_number: ($) => seq("-", $.number),

    // `(3,)` refuses: a comma inside parens builds a site, and the literal
    // names two coordinates at least (R:index-table)
    parenthesized_expression: ($) =>
      seq(
        "(",
        repeat(choice(",", $._newline)),
        $._expression,
        repeat(choice(",", $._newline)),
        ")",
      ),

    list: ($) =>
      seq(
        "[",
        repeat(choice(",", $._newline)),
        optional(
          seq(
            $._expression,
            repeat(seq(repeat1(choice(",", $._newline)), $._expression)),
            repeat(choice(",", $._newline)),
          ),
        ),
        "]",
      ),

    // `tap (g)? (: config)* { p <- e, … }` — the gesture-triggered writes,
    // which are all there is to the control. Configuration stands
    // between the head and the brace, as on a `fold`. The optional
    // binder is the form that the other controls take (spec §8.3): `g`
    // holds the gesture, read by dot in the body. `scrub(g)`, `hover(g)`
    // and `wheel(g)` are ordinary names where `tap` is a keyword, so
    // they come to the same reading as a `call_expression` with a brace
    // of writes.
    tap_expression: ($) =>
      seq(
        "tap",
        optional(seq("(", field("binder", $._pattern), ")")),
        repeat(
          seq(
            alias(token(/(\n[ \t\r]*)*:/), ":"),
            field("config", $._config_atom),
          ),
        ),
        field("body", $.body),
      ),

    // `{ k: v, (e): w, each k in ks { (k): f(k) } }` — a Map literal
    // (spec §6): a bare key is its own name, a parenthesized key is
    // an expression returning a Str, and a walk among the entries
    // yields one entry per element. An empty brace is an empty
    // Map, which the precedence over `body` states.
    map: ($) =>
      prec(
        1,
        seq(
          "{",
          repeat(choice(",", $._newline)),
          optional(
            seq(
              choice($.map_entry, $.map_walk),
              repeat(
                seq(
                  repeat1(choice(",", $._newline)),
                  choice($.map_entry, $.map_walk),
                ),
              ),
              repeat(choice(",", $._newline)),
            ),
          ),
          "}",
        ),
      ),

    // `k: v` — one entry of a Map literal. A name, a colon and a value
    // could also be a body's item that configures the name,
    // `{ w: style }`. The dynamic precedence makes such a brace a Map
    // (spec §2.3), and stands here so that each entry adds to it.
    map_entry: ($) =>
      prec.dynamic(
        2,
        seq(
          field("key", choice($.identifier, $.computed_key)),
          alias(token(/(\n[ \t\r]*)*:/), ":"),
          repeat($._newline),
          field("value", $._expression),
        ),
      ),

    // `(expr)` — a Map entry's key computed rather than named, since
    // a bare identifier in a Map literal is the key's own name
    // (spec §6). The expression returns a Str.
    computed_key: ($) =>
      seq(
        "(",
        repeat(choice(",", $._newline)),
        $._expression,
        repeat(choice(",", $._newline)),
        ")",
      ),

    // `each k in ks { (k): f(k) }` — a comprehension among a Map
    // literal's entries: the header of `each`, and a body that the
    // lowering holds to one entry with its key in parens (spec §2.7,
    // §6). Its entries land at its place in the literal, in walk order.
    // Its dynamic precedence is above that of a comprehension's braced
    // body, so a brace with a walk in it is a Map.
    map_walk: ($) =>
      prec.dynamic(
        3,
        seq(
          "each",
          repeat($._newline),
          field("binders", $.binder_list),
          "in",
          repeat($._newline),
          field("collection", $._expression_1),
          field("body", $.map),
        ),
      ),

    // One brace rule for three jobs, self-describing by its items: `:=`
    // locals and bare expressions are a payload or a body, and `<-`
    // writes are what an `every`, a `tap` or a `key(name)` head takes.
    // The node is named after the syntax tree's `Body`. A durable local
    // is refused under A7: it would rewrite one declaring line, and a
    // body's line serves many instances (R:instance-state).
    body: ($) =>
      seq(
        "{",
        repeat(choice(",", $._newline)),
        optional(
          seq(
            choice($.local, $.state_local, $.write, $.clause, $._expression),
            repeat(
              seq(
                repeat1(choice(",", $._newline)),
                choice($.local, $.state_local, $.write, $.clause, $._expression),
              ),
            ),
            repeat(choice(",", $._newline)),
          ),
        ),
        "}",
      ),

    // `in <box> { … }` and `in <box> value` — one piece of a clause
    // comprehension (R:clause-comprehension). It is a body's item, which
    // the parser admits only in the brace directly under a `for` header.
    // Its box and its body, braced or bare, follow the header's own
    // rules, and the next `in` opens the next clause.
    clause: ($) =>
      seq(
        "in",
        repeat($._newline),
        field("space", $._expression_1),
        choice(
          prec.dynamic(2, field("body", $.body)),
          prec.dynamic(1, field("body", $._expression)),
        ),
      ),

    // `x := e` and `Cons(d, s, _) := u` — a local, whose left side is a
    // pattern (spec §2.10); only the `:=` tells it from a bare item.
    // `a: Real := 3` holds the value to a fiber (R:stated-fiber), and
    // the lowering asks for a bare name there. So `{ c: Real := 2` may
    // be a Map, a configuration or a local until its `:=`.
    local: ($) =>
      seq(
        field("pattern", $._pattern),
        optional(
          seq(
            alias(token(/(\n[ \t\r]*)*:/), ":"),
            field("type", $.type_annotation),
          ),
        ),
        ":=",
        repeat($._newline),
        field("value", $._expression),
      ),

    // `state name := init` — a local transient port, declared inside a
    // block or a function body (R:instance-state, spec §3). It states an
    // optional fiber after `:` as every other binding site does
    // (R:stated-fiber).
    state_local: ($) =>
      seq(
        "state",
        field("name", $.identifier),
        optional(seq(":", field("type", $.type_annotation))),
        ":=",
        repeat($._newline),
        field("value", $._expression),
      ),

    // `p <- e` — this port takes that expression's value, one batch
    write: ($) =>
      seq(
        field("target", $.identifier),
        "<-",
        repeat($._newline),
        field("value", $._expression),
      ),

    // `fig::panel` — one qualified identifier reaching into a
    // namespace, a used document's or one that the language knows
    // (spec §10). Only `::` separates: a dot between names is refused,
    // and a component is read by its key (R:component-key). The lowering
    // joins the segments into one name.
    qualified_identifier: ($) =>
      seq(
        field("namespace", $.identifier),
        repeat1(seq("::", field("name", $.identifier))),
      ),

    // `f"e = {e:.3} deg"` and `f"""…"""` — the tagged literal, whose
    // holes hold expressions (spec §2.1). The tag is an `f` against the
    // opening quote; without it a literal's braces are only text.
    // Between the holes stand chunks and escapes, the quoted literal's
    // own and `{{` and `}}` for a brace, while the triple-quoted form
    // keeps the raw literal's rules. A hole is any expression of the
    // enclosing scope, and may state a format after `:`.
    // 
    // The literal becomes a join before any node exists, so its graph is
    // the one that the operator would give.
    template_string: ($) =>
      choice(
        seq(
          alias(token(/f"""/), "f\"\"\""),
          repeat(choice($.raw_chunk, $.escape, $.substitution)),
          token.immediate("\"\"\""),
        ),
        seq(
          alias(token(/f"/), "f\""),
          repeat(choice($.chunk, $.escape, $.substitution)),
          token.immediate("\""),
        ),
      ),

    // the text between a quoted tagged literal's holes: everything but
    // the delimiter, the braces a hole and its escape are spelled
    // with, a backslash and a newline
    chunk: (_) => token.immediate(/[^"{}\\\n]+/),

    // the same, inside `f"""…"""`: a quotation mark stands for itself
    // where three do not close the literal, and the text reaches the
    // value as written
    raw_chunk: (_) => token.immediate(/(([^"{}\\]|"[^"{}\\]|""[^"{}\\]))+/),

    // `\n`, `\"`, `{{` and `}}` — one character written as two inside a
    // tagged literal. The backslash forms come from the quoted literal
    // (spec §2.1), and a brace is doubled because a single one opens a
    // hole. In `f"""…"""` a backslash is itself, as in any raw literal.
    // `\u{…}` is one escape however it is spelt, braces and all, so
    // that a malformed one is refused rather than read as a hole.
    escape: (_) => token.immediate(/\\u\{[0-9A-Za-z]*\}?|\\.|\{\{|\}\}/),

    // `{e}` and `{e:.3}` — one hole of a tagged literal: an expression,
    // and the format its value is written in. The configuration zone
    // is left out of the hole's expression, since the colon inside a
    // hole opens the format: a configured value is bound above the
    // literal and named here.
    substitution: ($) =>
      seq(
        token.immediate("{"),
        repeat($._newline),
        field("expr", $._expression_2),
        optional(field("spec", $.format_spec)),
        repeat($._newline),
        "}",
      ),

    // `:.3`, `:sci`, `:eng` and `:.3sci` — the format a hole's value is
    // written in: just the two keys of `fmt`, the digits after the point
    // and the notation. Unlike a configuration's, its colon touches the
    // expression. Any such word parses, so that the lowering can name
    // one that is no format.
    format_spec: (_) => token.immediate(/:[._A-Za-z0-9]+/),

    identifier: (_) => /[_A-Za-z][_A-Za-z0-9]*/,

    // the fractional part takes at least one digit, so the dots of
    // `0..10` belong to the range and not to the number; `1.0` is the
    // spelling of one as a Real, and `1.` is not a literal
    number: (_) =>
      token(
        seq(
          /[0-9][_0-9]*/,
          optional(/\.[0-9][_0-9]*/),
          optional(/[eE][+\-]?[0-9]+/),
        ),
      ),

    string: (_) => token(seq("\"", repeat(choice(/[^"\\\n]/, /\\./)), "\"")),

    // `"""…"""` — the multi-line literal (spec §2.1). Three quotes win
    // over two as the longer match, so `""` is still the empty string.
    // The contents are raw, and run to the first `"""`. They have a node
    // of their own so that `injections.scm` can render the prose as
    // markdown.
    triple_string: ($) =>
      seq(
        "\"\"\"",
        optional(field("text", $.triple_string_content)),
        token.immediate("\"\"\""),
      ),

    triple_string_content: (_) => token.immediate(/(([^"]|"[^"]|""[^"]))+/),

    boolean: (_) => choice("true", "false"),

    // `none` — the None unit kind's sole value (R:absence-value): the
    // literal a hover writes at the pointer's leaving, and the one a
    // durable absent port carries in its text.
    none: (_) => "none",
  },
});
