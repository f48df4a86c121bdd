#include "sorvel/syntax/grammar/items.h"

#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {
namespace {

Rule name() { return field("name", identifier()); }

Rule optional_default() { return optional(seq({"=", newlines(), field("default", expression())})); }

void add_layout(Defs& defs) {
  Rule newline = sym("_newline");
  Rule line = sym("_item_line");
  defs.push_back(def(
      "source_file",
      "items separated by newlines alone; an item that does not parse\n"
      "becomes an error node to the end of its line, and the next item is\n"
      "read",
      seq({newlines(), optional(seq({line, repeat(seq({repeat1(newline), line})), newlines()}))})));
  defs.push_back(def("_newline", "", pattern::ch('\n')));
  defs.push_back(def("comment", "", token(seq({"#", pattern::star(pattern::not_class("\n"))}))));

  Rule end_of_line = choice({ahead(newline), not_(pattern::not_class(""))});
  defs.push_back(
      def("_item_line", "",
          recover(seq({sym("_item"), expect(end_of_line, "unexpected `{found}` after the item")}),
                  newline)));
  defs.push_back(
      def("_item", "",
          choice({sym("doc_declaration"), sym("use_declaration"), sym("module_definition"),
                  sym("port_declaration"), sym("fiber_declaration"), sym("agent"),
                  sym("pattern_binding"), sym("function_definition"), sym("binding")})));
  defs.push_back(def("doc_declaration",
                     "`\"\"\"prose\"\"\"` standing alone — a doc string (spec §2.1, §10). It\n"
                     "declares and does not bind: it has no name, no node in the graph\n"
                     "and no part in evaluation. The first item is the document's prose\n"
                     "and any other is the prose of the binding below it. The lowering\n"
                     "tells which by position, so here it may stand anywhere an item\n"
                     "does.",
                     field("text", sym("triple_string"))));
}

void add_use_lines(Defs& defs) {
  Rule target = expect(choice({field("path", sym("string")), field("namespace", identifier())}),
                       "expected a file string or a namespace name after `use`, found `{found}`");
  Rule imports = expect(field("imports", sym("import_list")),
                        "expected the names to import after `::` — write `use std::*` for all of "
                        "them or `use std::{a, b}` for these, found `{found}`");
  Rule bound_as = expect(field("alias", identifier()),
                         "expected the namespace's name after `as`, found `{found}`");
  defs.push_back(
      def("use_declaration",
          "`use \"fig.sorv\" as fig`, `use \"fig.sorv\"::{panel}`, `use std::*`,\n"
          "`use std::{slider}` and\n"
          "`use \"hydro.sorv\" as ideal with (pressure: ideal_gas)` —\n"
          "the one line that brings another document's names here (spec §10).\n"
          "Quotes make the head a file; without them it is a namespace that\n"
          "the language knows, such as `std`. After either head, `as` names\n"
          "the namespace (a file's stem does otherwise), `::*` and `::{a, b}`\n"
          "import names into this document's scope, and `with (…)` fills a\n"
          "module's holes. The lowering refuses `as` beside an import list,\n"
          "and says what a namespace head admits.",
          seq({"use", target, optional(seq({"::", imports})), optional(seq({"as", bound_as})),
               optional(field("holes", sym("with_clause")))})));
  defs.push_back(def("import_list",
                     "`::*` and `::{lighter, slider}` — what a `use` line takes into\n"
                     "this document's own scope (spec §10). The star imports every\n"
                     "public name of the namespace and the braced list the names it\n"
                     "writes; an imported name that collides with a binding of this\n"
                     "document is refused at the `use` line, by name.",
                     choice({"*", seq({"{", items1(name()), "}"})})));
  defs.push_back(def("with_clause",
                     "`with (pressure: ideal_gas)` — the arguments an instantiated\n"
                     "module's holes take (spec §10). Each binding names a hole of the\n"
                     "module's head and the expression handed to it. In an expression\n"
                     "`with` opens the control zone; a `use` line holds no expression\n"
                     "there, so the word can only open this clause. The lowering checks\n"
                     "that each hole is bound exactly once, to an argument of its shape.",
                     seq({"with",
                          expect("(",
                                 "expected `(` and the module's holes — write `with (pressure: "
                                 "ideal_gas)`, found `{found}`"),
                          items1(sym("hole_binding")), ")"})));
  defs.push_back(def(
      "hole_binding", "",
      seq({name(),
           expect(
               ":",
               "`{name}`: a hole takes the expression after `:` — write `with ({name}: <expr>)`"),
           newlines(), field("value", expression())})));
}

void add_modules(Defs& defs) {
  defs.push_back(
      def("module_definition",
          "`module hydro(pressure(rho: Real): Real) { … }` — a module written\n"
          "inside a document (spec §10): items over holes that a `use` line\n"
          "fills. A document with no `module` item is itself one module,\n"
          "named by its file's stem. Only values, functions and fibers stand\n"
          "inside. Ports, update blocks and `use` lines are the document's: a\n"
          "durable port in a module instantiated twice would be one declaring\n"
          "line under two names, and no atomic multi-file rename could make\n"
          "their two writes one (A7, A3). A module takes the port it needs as\n"
          "a hole.",
          seq({"module",
               expect(name(),
                      "a module states its name — write `module hydro(…) { … }`, found `{found}`"),
               expect(field("holes", sym("hole_list")),
                      "`{name}`: a module declares its holes in parens — write `module "
                      "{name}(pressure(rho: Real): Real)` and the braced items after it, and "
                      "`module {name}()` where the module has no hole"),
               expect("{",
                      "`{name}`: a module states its items in a brace, opening on the head's line"),
               items(sym("_module_item")), "}"})));
  defs.push_back(def("hole_list", "", seq({"(", items(sym("hole")), ")"})));
  defs.push_back(def("hole",
                     "`gamma: Real` and `pressure(rho: Real): Real` — one hole of a\n"
                     "module head (spec §10): the name that the body reads, and the\n"
                     "shape of what fills it. That is a value's fiber or, after a\n"
                     "parameter list written as a function's is (R:stated-fiber), a\n"
                     "function with its result's fiber. A value's hole may state a\n"
                     "default, `gamma: Real = 5.0 / 3.0`, for a `use` line that leaves\n"
                     "it unbound. The lowering refuses a default on a hole's parameter,\n"
                     "and on a function's hole, since the function space is first-order.",
                     seq({name(), optional(field("parameters", sym("parameter_list"))),
                          expect(":",
                                 "`{name}`: a hole states the fiber it takes — write `{name}: "
                                 "Real`, or `{name}(rho: Real): Real` for a hole a function fills"),
                          field("type", sym("type_annotation")), optional_default()})));
  defs.push_back(def(
      "_module_item", "",
      seq({refuse(choice({"use", "port", "state", "every", "while"}),
                  "a module holds values, functions and fibers, and this module states a `use`, a "
                  "port or an update block — declare it in the document that instantiates the "
                  "module, and take what the module needs as a hole of its head"),
           choice({sym("doc_declaration"), sym("fiber_declaration"), sym("pattern_binding"),
                   sym("function_definition"), sym("binding")})})));
}

void add_ports(Defs& defs) {
  defs.push_back(def(
      "port_declaration",
      "`port name = expr` / `state name = expr` — every port holds an\n"
      "initial (axiom A2). A port states an optional fiber after `:`,\n"
      "`port x: Vector<Real, 2>|None = vec(0, 0)`, and the initial is\n"
      "held to it (R:stated-fiber).",
      seq({field("kind", choice({"port", "state"})), name(), stated_type(),
           expect(
               "=",
               "`{name}`: a port must declare an initial value — write `{kind} {name} = <expr>`"),
           newlines(), field("value", expression())})));
}

void add_fibers(Defs& defs) {
  constexpr const char* no_shape =
      "`{name}`: a fiber must declare its components, its variants or its module — write `fiber "
      "{name} = (a: Real, b: Real)` for a product, `fiber {name} = (A: Real | B: Real)` for a sum "
      "and `fiber {name} = affine Real` for an affine fiber";
  Descriptions declared = descriptions(std::nullopt, false);
  Rule affine = seq({"affine", field("module", sym("fiber_type"))});
  defs.push_back(def("fiber_declaration",
                     "`fiber Cons = (D: Real, S: Vector<Real, 2>, tau: Real)`,\n"
                     "`fiber Shape = (A: Real | B: Vector<Real, 3>)` and\n"
                     "`fiber Instant = affine Real`. Inside the named parens of the\n"
                     "value form, `,` separates a product's components (R:product-fiber)\n"
                     "and `|` a sum's variants (R:sum-fiber), each a name with its fiber\n"
                     "type. `affine` names the module fiber that the points differ by\n"
                     "(R:affine-fiber). The lowering asks for one component or two\n"
                     "variants at least, and for distinct names.\n"
                     "`fiber Space<k> = (start: Site<k>, extent: Extent<k>)` takes a\n"
                     "width parameter for its components to read (R:product-fiber).",
                     seq({"fiber", name(), optional(seq({"<", field("param", identifier()), ">"})),
                          expect("=", no_shape),
                          expect(choice({declared.sum, declared.product, affine}), no_shape)})));

  Rule type = field("type", sym("fiber_type"));
  defs.push_back(
      def("component", "",
          seq({name(),
               expect(":", "expected a type after `:` for `{name}` — write `(a: Real, b: Real)`"),
               type})));
  defs.push_back(def("variant",
                     "`A: Real` — one variant of a sum fiber (R:sum-fiber): its name and\n"
                     "the fiber its payload takes. Every variant states a payload.",
                     seq({name(),
                          expect(":",
                                 "`{name}`: a variant states the fiber its payload takes — write "
                                 "`(A: Real | B: Vector<Real, 3>)`"),
                          type})));

  Descriptions open = descriptions(choice({seq({identifier(), ":"}), ")"}), false);
  Rule arguments = seq({"<", items(choice({sym("fiber_type"), sym("number")})), ">"});
  defs.push_back(def("fiber_type",
                     "A fiber type: a name with optional `<…>` arguments, types or\n"
                     "widths — `Real`, `Vector<Real, 2>`, `Site<3>` — or, wherever an\n"
                     "alias may stand, a product's components or a sum's variants in the\n"
                     "open (R:product-fiber, R:sum-fiber). As in `described_head`, only\n"
                     "the interpreter looks ahead: a paren has three readings, and\n"
                     "`component`'s sentence about a missing `:` must wait until a colon\n"
                     "has chosen this one.",
                     choice({open.sum, open.product, seq({name(), optional(arguments)})})));
}

void add_bindings(Defs& defs) {
  defs.push_back(def("binding",
                     "`name = expr`, and `name: Real = expr` where the binding states\n"
                     "the fiber its value takes (R:stated-fiber).",
                     seq({name(), stated_type(),
                          expect("=", "`{name}`: expected `=` and an expression, found `{found}`"),
                          newlines(), field("value", expression())})));
  defs.push_back(
      def("pattern_binding",
          "`(D: D) = U`, `(i, j) = s` and `{ rho, vel } = m` — a top-level\n"
          "pattern item (spec §4, §2.10). Every name it binds is a document\n"
          "name like any other, reached through a `use` alias too, and holds\n"
          "its component; over a field of products, its component field. No\n"
          "other item opens with a paren or a brace. `Cons(D, S, tau) = U`\n"
          "parses as a function definition, and elaboration tells the two\n"
          "apart by what the head names.",
          seq({field("pattern",
                     choice({sym("named_pattern"), sym("site_pattern"), sym("map_pattern")})),
               expect("=", "a top-level pattern must bind an expression — write `(D: d) = U`"),
               newlines(), field("value", expression())})));
}

void add_functions(Defs& defs) {
  defs.push_back(
      def("function_definition",
          "`name(params) : { k: default, … } = expr` — a transparent function\n"
          "(A9). The declaration mirrors the call: the Map gives the\n"
          "configuration names and their defaults.",
          seq({name(), field("parameters", sym("parameter_list")),
               optional(seq({":", newlines(), field("config", sym("map"))})),
               expect("=", "function `{name}`: expected `=` and a body, found `{found}`"),
               newlines(), field("body", expression())})));
  defs.push_back(def("parameter_list", "", seq({"(", items(sym("parameter")), ")"})));
  defs.push_back(def("parameter",
                     "`xr: Interval`, `at: Real|None`, `color: Color = hex(\"#56b6c2\")`,\n"
                     "`Cons(d, s, _)` — a pattern, with a type, a default, both or\n"
                     "neither, each on the whole slot. The lowering keeps defaults to a\n"
                     "trailing run of bare names, and an annotation's alternative to\n"
                     "`None`.",
                     seq({field("name", sym("_pattern")), stated_type(), optional_default()})));
  defs.push_back(def(
      "type_annotation", "",
      seq({sym("fiber_type"),
           optional(
               seq({"|", field("alternative", sym("fiber_type")),
                    refuse("|",
                           "an annotation must take exactly one alternative after `|`, and that "
                           "alternative must be `None`; this annotation writes a second "
                           "alternative after `None` — `T|None` is the whole of the union")}))})));
}

void add_agents(Defs& defs) {
  Rule guard = field("guard", header_expression());
  Rule configs = repeat(config_link());
  Rule writes =
      expect(field("body", sym("body")), "expected `{` — an update's body writes `port <- expr`");
  Rule periodic = seq({"every", newlines(), field("period", header_expression()),
                       optional(seq({newlines(), "while", newlines(), guard})), configs, writes});
  Rule guarded =
      seq({"while", newlines(),
           refuse("{",
                  "a `while` block states a guard — `while G { … }` is the spelling of `every none "
                  "while G { … }`, and the unguarded free-running block is `every none { … }`"),
           guard, configs, writes});
  defs.push_back(def("agent",
                     "`every P (while G)? (: config)* { p <- e, … }`, and\n"
                     "`while G (: config)* { p <- e, … }` — an agent in its three\n"
                     "spellings (spec §5), of which the third is sugar. The period `P`\n"
                     "is a `Real|None`, and `none` fires as fast as the runner allows.\n"
                     "`while G` means `every none while G`, so it must have its guard.\n"
                     "In every spelling the brace holds the agent's writes and is never\n"
                     "a payload of `P` or `G` (spec §2.3), and a `:` after the header\n"
                     "configures the agent, as in `: { precision: \"f64\" }`.",
                     prec_dynamic(1, choice({periodic, guarded}))));
}

}  // namespace

void add_items(Defs& defs) {
  add_layout(defs);
  add_use_lines(defs);
  add_modules(defs);
  add_ports(defs);
  add_fibers(defs);
  add_bindings(defs);
  add_functions(defs);
  add_agents(defs);
}

}  // namespace sorvel::grammar
