#include "tests/engines/random_document.h"

#include <algorithm>
#include <random>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/text.h"

namespace test {
namespace {

// Each sort of expression has a letter. In a form, `$R` is any expression of sort R; `@R` declares
// a binder of that sort, which is in scope from the next brace; `#1` names the form's first binder.
struct Sort {
  char letter;
  std::string_view leaves;  ///< Both lists are separated by semicolons.
  std::string_view forms;
};

constexpr std::string_view preamble = R"(fiber Body = (mass: Real, count: Int)
fiber Patch = (Disc: Real | Box: Vector<Real, 2>)
fiber Instant = affine Real
area_of(s: Patch) = match s {
  Disc(r) then r * r
  Box(v) then (0 of v) * (1 of v)
}
state n = 3
state x = 0.75
state y = -2.5
state flag = true
state gap: Real|None = none
state z = complex(0.5, -1.25)
state p = vec(1.5, -0.25)
state turn: Mat<2, 2> = mat(vec(1.0, 2.0), vec(-0.5, 0.25))
state tint = rgb(0.9, 0.5, 0.1)
state when = Instant(2.0)
state body = Body(2.0, 7)
state u = for i in 2..8 { 0.25 * i * i - 3.0 }
state k = for i in 2..8 { mod(7 * i, 5) - 2 }
state lit = for i in 2..8 { mod(i, 3) == 0 }
state w = for i in 2..8 { vec(0.5 * i, 1.0 - i) }
state g = for (i, j) in [-1..3, 0..20] { 0.5 * i - 0.125 * j }
state loose = for i in 0..3 { 1.0 + i }
)";

constexpr Sort sorts[] = {
    {'I', "0; 1; 2; 3; 5; -1; -4; n; n; count of body; 7; 2; 1; 3037000500",
     "$I + $I; $I - $I; $I * $I; -$I; div($I, $I); mod($I, $I); mod($I, 4); abs($I); sign($I);"
     "min($I, $I); max($I, $I); $I ^ 2; $I ^ mod($I, 4); floor($R); bitand($I, $I); bitor($I, $I);"
     "bitxor($I, $I); ilog2(abs($I) + 1); clamp($I, [-2, 5]); $K[$X]; sum($K); min($K); max($K);"
     "len($A); if $B then $I else $I; count of $P; 0 of argmax($U); 1 of argmin($G);"
     "reduce @I := $I for @I in 0..$N { $I };"
     "reduce @I := $N while #1 < 9 : { max_iter: 6 } { #1 + 1 + $N }"},
    {'N', "0; 1; 2; 3; 4", "mod($I, 5); if $B then $N else $N; min($N, $N)"},
    {'X', "2; 3; 5; 7; 4", "2 + mod($I, 6); clamp($I, [2, 7]); 2 + $N; 3 + $N; 4 + $N"},
    {'R', "0.0; 1.0; -0.0; 0.1; 2.5; -1.75; 1e-3; 1e20; x; y; x; pi; mass of body",
     "$R + $R; $R - $R; $R * $R; $R / $R; -$R; $I * $R; $R + $I; $R / $I; $R ^ 2; $R ^ 3; $R ^ $N;"
     "abs($R) ^ $R; sqrt(abs($R)); sin($R); cos($R); tan($R); asin($R); atan($R); exp($R); log($R);"
     "log10($R); sqrt($I); atan2($R, $R); sign($R); min($R, $R); max($R, $R); max($R, $I);"
     "mod($R, $R); clamp($R, [-1.0, 2.0]); mix($R, $R, $R); if $B then $R else $R;"
     "if $B then $I else $R; $U[$X]; $U[$X]; $G[$N - 1, $N]; sum($A); mean($U); mean($K); min($U);"
     "max($G); sum($G); $O or $R; norm($V); dot($V, $V); 0 of $V; 1 of $V; re of $C; im of $C;"
     "abs($C); arg($C); det($T); mass of $P; area_of($S); sum($A[rel(0..2)]);"
     "interp([0.0, 1.0, 3.0], [2.0, -1.0, 4.0], $R); step([0.0, 1.0], [2.0, -1.0], $R);"
     "if $B or $B then $R else refuse(\"no way\"); reduce @R := $R for @I in 0..$N { $R };"
     "reduce @R := $R for @R in $U { $R }; sum(for @I in 0..=$N { $R });"
     "reduce @R := 0.5 while #1 < 4.0 : { max_iter: 8 } { #1 * 2.0 + abs($R) }"},
    {'B', "true; false; flag; flag; x < y",
     "$R < $R; $R <= $R; $R == $R; $R != $R; $I > $I; $I == $I; $I >= $R; not $B; $B and $B;"
     "$B or $B; $B == $B; if $B then $B else $B; $M[$X]; $O == none"},
    {'O', "gap", "if $B then $R else none; if $B then none else $O; if $B then $O else $O"},
    {'V', "p; vec(1.0, 2.0)",
     "vec($R, $R); vec($I, $R); $V + $V; $V - $V; $R * $V; $V / $R; -$V; $T @ $V; $W[$X]; sum($W);"
     "mean($W); if $B then $V else $V; mix($V, $V, $R); $V but (0: $R); abs($V);"
     "reduce @V := $V for @I in 0..$N { $V }"},
    {'C', "z; complex(0.0, 1.0)",
     "complex($R, $R); $C + $C; $C * $C; $C / $C; $R * $C; $C - $I; $R / $C; conj($C); -$C; $C ^ 2;"
     "if $B then $C else $R; $Z[$X]; sum($Z)"},
    {'T', "turn", "mat($V, $V); $T @ $T; inv($T); $T + $T; $R * $T; if $B then $T else $T"},
    {'P', "body", "Body($R, $I); Body($I, $I); $P but (mass: $R); if $B then $P else $P"},
    {'S', "Patch(Disc: x)", "Patch(Disc: $R); Patch(Box: $V); if $B then $S else $S"},
    // Fields over 2..8, of Reals, Ints, Bools, vectors and complex numbers.
    {'U', "u",
     "$U + $U; $U * $U; $U - $R; $R * $U; $U / $U; $K * $R; $U + $K; -$U; $U ^ 2; sin($U); abs($U);"
     "sqrt($K); min($U, $R); max($U, $U); clamp($U, [-1.0, 1.0]); mix($U, $U, $R); atan2($U, $R);"
     "if $B then $U else $U; if $B then $K else $U; $U but (3: $R); $U but (2: $I, 7: $R); 0 of "
     "$W; norm($W); dot($W, $V);"
     "re of $Z; abs($Z); interp([0.0, 1.0, 3.0], [2.0, -1.0, 4.0], $U); for @X in 2..8 { $R };"
     "for @X in 2..8 { $R + $U[#1] }; for (@X) in space($U) { $R }; for @R in $U { $R };"
     "for [@R, @I] in [$U, $K] { $R }; for @X in 2..8 { if #1 > 2 then $U[#1 - 1] else $R };"
     "for @X in 2..8 { in 2..3 { $R }, in 3..7 { $U[#1 - 1] + $U[#1 + 1] }, in 7..8 { $R } }"},
    {'K', "k",
     "$K + $K; $K * $I; $I - $K; mod($K, 3); div($K, $I); abs($K); floor($U); max($K, $I);"
     "bitxor($K, $K); if $B then $K else $K; $K but (4: $I); for @X in 2..8 { $I };"
     "for @I in $K { $I }"},
    {'M', "lit",
     "$U < $R; $U >= $U; $K == $I; not $M; $M and $M; $M or $M; for @X in 2..8 { $B };"
     "if $B then $M else $M"},
    {'W', "w",
     "$W + $W; $U * $W; $W - $V; $W / $R; vec($U, $R); $W but (5: $V); $T @ $W;"
     "for @X in 2..8 { $V }; for @V in $W { $V }; if $B then $W else $W"},
    {'Z', "complex(u, 1.0)",
     "complex($U, $U); $Z * $Z; $Z + $C; $U * $Z; conj($Z); for @X in 2..8 { $C }"},
    // Reals over [-1..3, 0..20], which is large enough to be hosted.
    {'G', "g",
     "$G + $G; $R * $G; cos($G); $G but (($N - 1, $N): $R); if $B then $G else $G;"
     "for (@I, @I) in [-1..3, 0..20] { $R }; for @R in $G { $R };"
     "for (@I, @I) in space(g) { $G[#1, mod(#2 + 1, 20)] - $R };"
     "for (@I, @I) in space(g) { if #1 > -1 and #2 < 19 then $G[#1 - 1, #2 + 1] else $R }"},
    // Reals of rank 1 over any box.
    {'A', "loose; u",
     "$U; $U[3..$X]; $U[$X..]; $G[$N - 1, ..]; $G[.., $N]; flatten($G); concat($A, $A); $A * $R;"
     "array([$R, $R, $I]); for @I in $N..6 { $R }; for @R in $A { $R }; $U[2 + mod($K, 6)];"
     "fold @R := $R for @I in 0..$N { $R }; if $B then $A else $A"},
};

// These take operands of any sort, so most are refused: by the engines too, if they are right.
constexpr Sort untyped = {
    '?',
    "$I; $I; $R; $R; $B; $O; $V; $C; $T; $P; $S; $U; $U; $K; $M; $W; $Z; $G; $A; 1 / 3; tint; when;"
    "vec(n, 2); site(n, 1); extent(1, n); (n, 2); [x, y]; [n, 4]; 0..n; space(u); space(g); none;"
    "(a: x, b: y); (a: n, b: p); (a: flag); vec(x, y, 1.0); array([tint, rgb(1, 0, 0)]);"
    "for @I in 2..8 { Body(x, #1) }; for @I in 2..8 { tint }; for @I in 2..8 { turn };"
    "for @I in 2..8 { site(#1, 1) }; for @I in 2..2 { x }; array([x])",
    "$? + $?; $? - $?; $? * $?; $? * $?; $? / $?; $? ^ $?; $? @ $?; $? == $?; $? != $?; $? < $?;"
    "$? and $?; $? or $?; not $?; -$?; +$?; $?[$?]; $?[$?, $?]; $?[$?..$?]; 0 of $?; 1 of $?;"
    "re of $?; a of $?; $? but (0: $?); $? but (a: $?); $? but ((0, 1): $?); $? but $?;"
    "if $? then $? else $?; if $B then $? else $?; for @? in $? { $? }; for (@?, @?) in $? { $? };"
    "each @? in $? { $? }; for @? in 0..3 { $? }; reduce @? := $? for @? in $? { $? };"
    "reduce @? := $? for @? in 0..2 { #1 + $? }; fold @? := $? for @? in 0..2 { #1 * $? };"
    "vec($?, $?); site($?); site($?, $?); extent($?, $?); dot($?, $?); norm($?); mat($?, $?);"
    "det($?); inv($?); complex($?, $?); conj($?); arg($?); rgb($?, $?, $?); oklch($?, $?, $?);"
    "mix($?, $?, $?); mix($?, $?, $R); interp($?, $?, $?); step([0, 1], $?, $?); sin($?); exp($?);"
    "atan2($?, $?); sqrt($?); abs($?); sign($?); clamp($?, [$?, $?]); clamp($?, $?); div($?, $?);"
    "mod($?, $?); bitand($?, $?); ilog2($?); floor($?); sum($?); mean($?); min($?); max($?, $?);"
    "min($?, $?, $?); argmin($?); len($?); space($?); interior($?, $?); exterior($?, $?);"
    "array($?); array([$?, $?]); flatten($?); concat($?, $?); Body($?, $?); Instant($?);"
    "(a: $?, b: $?); Patch(Disc: $?); [$?, $?]"};

struct Port {
  std::string_view name;
  char sort;
};

constexpr Port ports[] = {{"n", 'I'}, {"x", 'R'},    {"y", 'R'},    {"flag", 'B'}, {"gap", 'O'},
                          {"p", 'V'}, {"u", 'U'},    {"k", 'K'},    {"lit", 'M'},  {"w", 'W'},
                          {"g", 'G'}, {"turn", 'T'}, {"body", 'P'}, {"loose", 'A'}};

class Writer {
 public:
  explicit Writer(std::uint64_t seed) : random_(seed) {}

  std::string document() {
    std::string text(preamble);
    for (int binding = 0; binding < 10; ++binding) {
      char letter = sorts[below(std::size(sorts))].letter;
      std::string name = base::format("b{}", binding);
      base::append(text, "{} = {}\n", name, expression(letter, 1 + below(4)));
      scope_.push_back({name, letter});
    }
    for (int update = 0; update < 2; ++update) {
      base::append(text, "while {} or {} {{\n", expression('B', 2), expression('B', 1));
      std::size_t first = below(std::size(ports));
      for (std::size_t write = 0, writes = 1 + below(3); write < writes; ++write) {
        auto [name, letter] = ports[(first + 5 * write) % std::size(ports)];
        base::append(text, "  {} <- {}\n", name, expression(letter, 1 + below(3)));
      }
      text += "}\n";
    }
    for (int binding = 0; binding < 30; ++binding) {
      base::append(text, "{}{} = {}\n", untyped_prefix, binding, expression('?', 1 + below(4) / 3));
    }
    return text;
  }

 private:
  struct Name {
    std::string text;
    char sort;
  };

  /// The standard distributions differ between libraries, and a seed must not.
  std::size_t below(std::size_t bound) { return random_() % bound; }

  std::string_view one_of(std::string_view list) {
    std::vector<std::string_view> choices = base::split(list, ";");
    return base::trim(choices[below(choices.size())]);
  }

  std::string expression(char letter, std::size_t depth) {
    const Sort& sort =
        letter == untyped.letter ? untyped : *std::ranges::find(sorts, letter, &Sort::letter);
    if (depth > 0) return "(" + filled(one_of(sort.forms), depth) + ")";
    for (auto name = scope_.rbegin(); name != scope_.rend(); ++name) {
      bool suits = name->sort == letter || (name->sort == 'X' && letter == 'I');
      if (suits && below(2) == 0) return name->text;
    }
    std::string leaf = filled(one_of(sort.leaves), 1);
    return leaf.find_first_of(" -.") == leaf.npos ? leaf : "(" + leaf + ")";
  }

  std::string filled(std::string_view form, std::size_t depth) {
    std::size_t outer_names = scope_.size();
    std::vector<Name> binders;
    std::string text;
    for (std::size_t at = 0; at < form.size(); ++at) {
      if (form[at] == '$') {
        text += expression(form[++at], below(4) == 0 ? 0 : depth - 1);
      } else if (form[at] == '@' && form[at + 1] != ' ') {
        binders.push_back({base::format("v{}", binder_count_++), form[++at]});
        text += binders.back().text;
      } else if (form[at] == '#') {
        text += binders[form[++at] - '1'].text;
      } else {
        if (form[at] == '{' && scope_.size() == outer_names) {
          scope_.insert(scope_.end(), binders.begin(), binders.end());
        }
        text += form[at];
      }
    }
    scope_.resize(outer_names);
    return text;
  }

  std::mt19937_64 random_;
  std::vector<Name> scope_;
  std::size_t binder_count_ = 0;
};

}  // namespace

std::string random_document(std::uint64_t seed) { return Writer(seed).document(); }

}  // namespace test
