#include "sorvel/graph/function_table.h"

namespace sorvel::kernel::table {
namespace {

constexpr Slot number(std::string_view name) { return {name, SlotKind::Numeric}; }
constexpr Slot text(std::string_view name) { return {name, SlotKind::Text}; }
constexpr Slot any(std::string_view name) { return {name, SlotKind::Any}; }

constexpr Rank single = {Rank::Stated, 0};
constexpr Rank series = {Rank::Stated, 1};
constexpr Rank common_rank = {Rank::Common};
constexpr Rank common_rank_or_zero = {Rank::CommonOrZero};
constexpr Rank rank_of(std::uint8_t argument) { return {Rank::OfArgument, argument}; }

constexpr Res::Met real_per_site = {{}, Lift::Real, common_rank};

constexpr std::size_t exact = 0;
constexpr std::size_t variadic = FnSig::unbounded;

constexpr bool compiled = true;
constexpr bool interpreted = false;

// clang-format off
constexpr FnSig rows[] = {
    {"array", {{any("items")}}, Res::Met{{}, Lift::Same, series}, exact, compiled},
    {"concat", {{any("a"), any("b")}}, Res::Met{{}, Lift::Same, series}, exact, compiled,
     "two Lists joined end to end, or two rank-1 arrays of one fiber joined along it, a numeric "
     "List beside an array adapting to it"},
    {"append", {{any("seq"), any("v")}}, Res::Grown{0, 1}, exact, interpreted,
     "a List grown by one item, or a rank-1 Real array grown by one sample; the argument itself "
     "is left as it was"},
    {"reshape", {{number("a"), any("shape")}}, Res::Open{}},
    {"flatten", {{number("a")}}, Res::Met{{}, Lift::Same, series}, exact, compiled,
     "the same samples read to rank 1 in C order"},
    {"transpose", {{number("a")}}, Res::Open{}, exact, interpreted,
     "a Mat-fibered value with the fiber's two indexes exchanged, per site, where `swapaxes` "
     "exchanges a lattice's axes (R:group-fiber)"},
    {"swapaxes", {{number("a")}}, Res::Same{0}, exact, interpreted,
     "a rank-2 lattice with its two axes exchanged, so that site (i, j) of the answer is site "
     "(j, i) of the argument"},
    {"shape", {{any("v")}}, Res::Fixed{Out::Shape, single}, exact, interpreted,
     "the per-axis extents of a value as one `Extent<rank>`, a size being a displacement "
     "(R:site-value); `0 of shape(a)` reads the first"},
    {"vec", {{number("x")}}, Res::Fixed{Out::Vector, common_rank}, variadic, compiled,
     "one value whose fiber is the components stated: `Vector<Real, k>` at k components, one or "
     "more, the fiber's own rank-0 scalar; over fields of one box it is the field of such "
     "vectors"},
    {"site", {{number("i")}}, Res::Fixed{Out::Site, common_rank}, 8, compiled},
    {"space", {{any("v")}}, Res::Fixed{Out::Space, single}, exact, compiled,
     "the box a value lives over, as a `Space<rank>`: the product `(start: Site<rank>, extent: "
     "Extent<rank>)` of where it begins and how far it runs along each axis, at the global "
     "coordinates the value stands at. A comprehension over it visits the sites of that value"},
    {"start", {{any("space")}}, Res::Component{0, "start"}, exact, interpreted,
     "the coordinate an index space starts at, one per axis (R:index-table)"},
    {"upper", {{any("space")}}, Res::Component{0, "start"}, exact, interpreted,
     "the exclusive upper bound of an index space, one coordinate per axis, so `upper(sp) - "
     "start(sp)` is `shape(sp)` (R:index-table)"},
    {"shift", {{any("space"), any("delta")}}, Res::Same{0}},
    {"interior", {{any("space"), any("footprint")}},
     Res::Fixed{Out::Space, single}, exact, compiled,
     "the sites of a box at which a stencil reads inside it alone, as a `Space<rank>` in the "
     "box's own coordinates; the footprint states how far the stencil reaches"},
    {"exterior", {{any("space"), any("footprint")}},
     Res::Fixed{Out::Space, single}, exact, compiled,
     "every site a stencil reaches from a box, as a `Space<rank>`: the box grown by the "
     "footprint that `interior` shrinks it by"},
    {"partition", {{any("space"), number("count"), number("part"), number("axis")}},
     Res::Fixed{Out::Space, single}},
    {"tile", {{any("space"), any("grid"), any("coords")}}, Res::Fixed{Out::Space, single}},
    {"rel", {{any("mark")}, {any("space"), any("bounds")}}, Res::Open{}},
    {"mat", {{number("row")}}, Res::Fixed{Out::Mat, common_rank}, variadic, compiled,
     "a matrix stated row by row, `Mat<n, m>` with n the row count: each argument one "
     "`Vector<Real, m>`, or a field of them zipping site by site, or a numeric List written in "
     "place as the row it states (R:group-fiber)"},
    {"diag", {{number("d")}}, Res::Open{}, exact, interpreted,
     "the diagonal matrix, `Mat<n, n>` from a List of n numbers written in place: `diag([1, 1, "
     "1])` is the identity on 3 dimensions and `metric(diag([-1, 1, 1, 1]))` writes Minkowski "
     "(R:group-fiber)"},
    {"det", {{number("m")}}, Res::Fixed{Out::Real, common_rank}, exact, compiled,
     "the determinant of a square `Mat`, per site, as a Real, by Gaussian elimination with "
     "partial pivoting (R:group-fiber)"},
    {"trace", {{number("m")}}, Res::Fixed{Out::Real, common_rank}, exact, interpreted,
     "the trace of a square `Mat`, per site, as a Real (R:group-fiber)"},
    {"solve", {{number("m"), number("b")}}, Res::Same{1}, exact, interpreted,
     "the linear solve per site: the x with `m @ x` equal to `b`, a singular `m` being the "
     "Determined failure of R:failure-modes (R:group-fiber)"},
    {"covec", {{number("x")}}, Res::Open{}, variadic, interpreted,
     "a covector, `Covector<Real, n>`, from n Real components, one or more, or fields of them: "
     "the 1-form that pairs with a vector through `@`, and the wedge `^` builds every higher "
     "form from it (R:group-fiber)"},
    {"metric", {{number("m")}, {number("g"), number("g"), number("g")}},
     Res::Open{}, variadic, interpreted,
     "a metric, `Metric<n>`, stated symmetric by construction: from one symmetric `Mat<n, n>`, "
     "which `diag([-1, 1, 1, 1])` writes, or from the upper triangle row-major (R:group-fiber)"},
    {"pull", {{number("g"), number("m")}}, Res::Open{}},
    {"dot", {{number("a"), number("b")}}, Res::Fixed{Out::Real, common_rank}, exact, compiled,
     "the contraction of two values' outermost fiber index, their shapes combining as `+`'s do; "
     "a Complex first argument is conjugated"},
    {"norm", {{number("v")}}, Res::Fixed{Out::Real, common_rank}, exact, compiled,
     "`sqrt(dot(v, v))`: the length of a fiber-valued sample, per site"},
    {"xextent", {{any("element")}}, Res::Open{}, exact, interpreted,
     "the interval an element occupies on x, from which a canvas takes the frame that it is not "
     "given"},
    {"yextent", {{any("element")}}, Res::Open{}, exact, interpreted,
     "the interval an element occupies on y, from which a `canvas2d` takes the frame that it is "
     "not given"},
    {"zextent", {{any("element")}}, Res::Open{}, exact, interpreted,
     "the interval a world mesh occupies on z, as `xextent` and `yextent` give the other two"},
    {"complex", {{number("re"), number("im")}},
     Res::Fixed{Out::Complex, common_rank}, exact, compiled},
    {"conj", {{number("z")}}, Res::Same{0}, exact, compiled},
    {"arg", {{number("z")}}, Res::Fixed{Out::Real, common_rank}, exact, compiled},
    {"rot", {{number("v")}}, Res::Fixed{Out::Rot, common_rank}},
    {"inv", {{number("m")}}, Res::Same{0}, exact, compiled,
     "the inverse: of a rotation, its own; of a square `Mat`, the matrix inverse, per site"},
    {"extent", {{number("samples")}}, Res::Fixed{Out::Extent, common_rank}, 8, compiled},
    {"pad", {{any("range"), number("fraction")}}, Res::Open{}},
    {"width", {{any("range")}}, Res::Fixed{Out::Real, single}},
    {"center", {{any("range")}}, Res::Fixed{Out::Real, single}},
    {"sin", {{number("x")}}, real_per_site, exact, compiled},
    {"cos", {{number("x")}}, real_per_site, exact, compiled},
    {"tan", {{number("x")}}, real_per_site, exact, compiled},
    {"asin", {{number("x")}}, real_per_site, exact, compiled,
     "the inverse sine, elementwise, holding to its principal branch, from −π/2 to π/2"},
    {"acos", {{number("x")}}, real_per_site, exact, compiled,
     "the inverse cosine, elementwise, holding to its principal branch, from 0 to π"},
    {"atan", {{number("x")}}, real_per_site, exact, compiled,
     "the inverse tangent, elementwise, holding to its principal branch"},
    {"atan2", {{number("y"), number("x")}}, Res::Fixed{Out::Real, common_rank}, exact, compiled,
     "the plane angle of the Real pair in (−π, π], its two operands combining as an operator's "
     "do; the ordinate comes first"},
    {"exp", {{number("x")}}, real_per_site, exact, compiled,
     "the exponential, elementwise, at any rank"},
    {"log", {{number("x")}}, real_per_site, exact, compiled,
     "the natural logarithm, elementwise, at any rank"},
    {"log10", {{number("x")}}, real_per_site, exact, compiled},
    {"sqrt", {{number("x")}}, real_per_site, exact, compiled},
    {"abs", {{number("x")}}, Res::Met{{}, Lift::Magnitude, common_rank}, exact, compiled,
     "the magnitude of a sample, consulting the fiber: a whole number stays whole on the "
     "integer carrier and a fraction stays the exact pair, and a Complex answers its modulus as "
     "a Real"},
    {"sign", {{number("x")}}, Res::Met{{}, Lift::Same, common_rank}, exact, compiled,
     "the sign of a Real, Int or Rational sample, preserving that fiber: a negative sample "
     "answers −1, zero answers +0, and a positive sample answers +1, elementwise at any rank"},
    {"div", {{number("a"), number("b")}}, Res::Fixed{Out::Int, common_rank}, exact, compiled,
     "the quotient in ℤ, elementwise over Int-fibered operands at any rank and bound to `mod` "
     "by `a == b * div(a, b) + mod(a, b)`; a zero divisor refuses"},
    {"mod", {{number("a"), number("b")}}, Res::Fixed{Out::Int, common_rank}, exact, compiled,
     "the remainder in ℤ, Euclidean: `mod(a, b)` lies in `0..abs(b)` whatever the signs, so "
     "`mod(-1, 8)` is `7` where `div(-7, 2)` is `-4`; a zero divisor refuses"},
    {"bitand", {{number("a"), number("b")}}, Res::Fixed{Out::Int, common_rank}, exact, compiled,
     "the and of two whole numbers' binary digits, read through the two's-complement expansion, "
     "so a negative operand holds a 1 at every digit above its highest set bit; elementwise at "
     "any rank"},
    {"bitor", {{number("a"), number("b")}}, Res::Fixed{Out::Int, common_rank}, exact, compiled,
     "the or of two whole numbers' binary digits, read through the two's-complement expansion, "
     "so a negative operand holds a 1 at every digit above its highest set bit; elementwise at "
     "any rank"},
    {"bitxor", {{number("a"), number("b")}}, Res::Fixed{Out::Int, common_rank}, exact, compiled,
     "the exclusive or of two whole numbers' binary digits, read through the two's-complement "
     "expansion, so a negative operand holds a 1 at every digit above its highest set bit; "
     "elementwise at any rank"},
    {"ilog2", {{number("a")}}, Res::Fixed{Out::Int, common_rank}, exact, compiled,
     "⌊log₂ a⌋ of a positive whole number: the position of its highest binary digit, Int in and "
     "Int out and exact at every width, elementwise at any rank; zero and negative numbers "
     "refuse"},
    {"floor", {{number("x")}}, Res::Fixed{Out::Int, common_rank}, exact, compiled,
     "the greatest integer at or below a Real: the one call in the roster from ℝ to ℤ, where "
     "promotion runs the other way; elementwise at any rank"},
    {"clamp", {{number("x"), any("range")}},
     Res::Met{{0, 1}, Lift::Same, rank_of(0)}, exact, compiled,
     "a sample held inside an `Interval`, whose crossed ends sort themselves: a whole number "
     "between two whole ends answers Int at every rank, and a Real among the value and the ends "
     "promotes the others at contact (R:int-fiber); elementwise at any rank"},
    {"dft", {{number("x")}}, Res::Fixed{Out::Complex, common_rank}, exact, interpreted,
     "the discrete Fourier transform of a field over every axis of its box: the argument is "
     "Real- or Complex-fibered and of rank 1 or higher, and the answer is Complex-fibered over "
     "the same index space, a Real argument entering through the ℝ ↪ ℂ embedding; the sum is "
     "not normalized"},
    {"idft", {{number("x")}}, Res::Fixed{Out::Complex, common_rank}, exact, interpreted,
     "the inverse discrete Fourier transform, over every axis of a field's box: it divides by "
     "the total site count where `dft` leaves the sum unnormalized, so `idft(dft(x))` is `x` up "
     "to rounding"},
    {"argsort", {{number("k")}}, Res::Fixed{Out::Int, series}},
    {"sum", {{number("a")}}, Res::Met{{}, Lift::Same, single}, exact, compiled,
     "every sample of the argument added: the sites of a field, the items of a List, or one "
     "value alone"},
    {"mean", {{number("a")}}, Res::Met{{}, Lift::Widen, single}, exact, compiled,
     "the arithmetic mean of the argument's samples, over the three argument shapes `sum` "
     "takes; whole numbers answer a Real"},
    {"min", {{number("a")}, {number("a"), number("b")}},
     Res::Met{{}, Lift::Same, common_rank_or_zero}, variadic, compiled,
     "the least of a collection's elements with one argument, and with two or more the least of "
     "the arguments at every site, a single value standing at all of them"},
    {"max", {{number("a")}, {number("a"), number("b")}},
     Res::Met{{}, Lift::Same, common_rank_or_zero}, variadic, compiled,
     "the greatest of a collection's elements with one argument, and with two or more the "
     "greatest of the arguments at every site, a single value standing at all of them"},
    {"sort", {{number("a")}}, Res::Same{0}, exact, interpreted,
     "the samples of a rank-1 field in ascending order, over the same index space and in the "
     "same fiber, so an Int field returns an Int field; `argsort` gives the order itself"},
    {"argmin", {{number("a")}}, Res::Fixed{Out::Int, single}, exact, compiled,
     "the coordinate of the first least sample of a rank-1 field, in the box's global "
     "coordinates: an Int, whatever fiber the field holds (R:int-fiber)"},
    {"argmax", {{number("a")}}, Res::Fixed{Out::Int, single}, exact, compiled,
     "the coordinate of the first greatest sample of a rank-1 field, in the box's global "
     "coordinates: an Int, whatever fiber the field holds (R:int-fiber)"},
    {"median", {{number("a")}}, Res::Fixed{Out::Real, single}, exact, interpreted,
     "the middle sample of a rank-1 field in ascending order, and at an even site count the "
     "mean of the two middle samples, as a Real"},
    {"std", {{number("a")}}, Res::Fixed{Out::Real, single}, exact, interpreted,
     "the population standard deviation of a rank-1 field: the root of the mean squared "
     "deviation from the mean, the sum divided by n rather than by n − 1, as a Real"},
    {"cumsum", {{number("a")}}, Res::Same{0}, exact, interpreted,
     "the inclusive prefix sum of a rank-1 field, over the same index space and in the same "
     "fiber, so an Int field returns the Int offsets it accumulates: each site holds the sum up "
     "to and including itself"},
    {"bincount", {{number("k"), number("n")}}, Res::Fixed{Out::Int, series}, exact, interpreted,
     "how many sites of the Int-fibered key field `k` hold each of the `n` bins, as the "
     "Int-fibered field of length `n`, the bins counted from zero"},
    {"len", {{any("v")}}, Res::Fixed{Out::Int, single}, exact, compiled,
     "how many sites a field holds, or how many items a List holds"},
    {"ticks", {{any("range"), number("count")}}, Res::Fixed{Out::Real, series}},
    {"fmt",
     {{any("value")}, {any("value"), number("digits")},
      {any("value"), number("digits"), text("notation")}},
     Res::Text{0}},
    {"str",
     {{any("value")}, {any("value"), number("digits")},
      {any("value"), number("digits"), text("notation")}},
     Res::Text{0}},
    {"frame", {{any("range")}}, Res::Open{}},
    {"load", {{text("path")}}, Res::Open{}, exact, interpreted,
     "the value a file holds, as an ordinary node downstream of a stamp port keyed by the path: "
     "the path is a literal, checked at elaboration, and a relative one resolves against the "
     "declaring document's directory (spec §10); the binding must state what it expects of the "
     "file"},
    {"merge", {{any("a"), any("b")}}, Res::Open{}, exact, interpreted,
     "one Map holding both arguments' entries: `b`'s value stands where a key appears in both, "
     "and `a`'s keys are ordered before what `b` adds (R:config-map)"},
    {"keys", {{any("m")}}, Res::StrList{}, exact, interpreted,
     "the Map's keys as a List of Str, in the Map's stated order, which is the order of "
     "`values`"},
    {"values", {{any("m")}}, Res::Open{}, exact, interpreted,
     "the Map's values as a List, in the Map's stated order, each read where a file holds it "
     "(spec §6)"},
    {"refuse", {{text("message")}}, Res::Refusal{}, exact, compiled},
    {"join", {{text("strings"), text("separator")}}, Res::Str{}},
    {"split", {{text("s"), text("separator")}}, Res::StrList{}},
    {"slice", {{text("s"), number("start")}, {text("s"), number("start"), number("stop")}},
     Res::Text{0}},
    {"trim", {{text("s")}}, Res::Text{0}},
    {"lpad", {{text("s"), number("width")}, {text("s"), number("width"), text("fill")}},
     Res::Text{0}},
    {"rpad", {{text("s"), number("width")}, {text("s"), number("width"), text("fill")}},
     Res::Text{0}},
    {"contains", {{any("s"), any("part")}}, Res::Fixed{Out::Bool, single}},
    {"starts_with", {{text("s"), text("part")}}, Res::Fixed{Out::Bool, single}},
    {"ends_with", {{text("s"), text("part")}}, Res::Fixed{Out::Bool, single}},
    {"rgb", {{number("r"), number("g"), number("b")}},
     Res::Fixed{Out::Color, common_rank}, exact, compiled},
    {"rgba", {{number("r"), number("g"), number("b"), number("a")}},
     Res::Fixed{Out::Color, common_rank}},
    {"oklch", {{number("l"), number("c"), number("h")}},
     Res::Fixed{Out::Color, common_rank}, exact, compiled},
    {"hex", {{text("s")}}, Res::Fixed{Out::Color, single}, exact, compiled},
    {"mix", {{any("v0"), any("v1"), number("t")}},
     Res::Met{{0, 1}, Lift::Same, common_rank}, exact, compiled},
    {"interp", {{number("stops"), any("values"), number("at")}},
     Res::Met{{1}, Lift::Same, rank_of(2)}, exact, compiled},
    {"step", {{number("stops"), any("values"), number("at")}},
     Res::Met{{1}, Lift::Same, rank_of(2)}, exact, compiled},
    {"line", {{number("y")}, {number("x"), number("y")}}, Res::View{}},
    {"area", {{number("x"), number("y0"), number("y1")}}, Res::View{}},
    {"points", {{number("at")}, {number("x"), number("y")}}, Res::View{}},
    {"marks", {{number("at")}}, Res::View{}},
    {"segments", {{number("p0"), number("p1")}}, Res::View{}},
    {"span", {{any("range")}}, Res::View{}},
    {"labels", {{number("at"), any("strings")}, {number("x"), number("y"), any("strings")}},
     Res::View{}},
    {"faces", {{number("vertices"), number("indexes")}}, Res::View{}},
    {"edges", {{number("vertices"), number("indexes")}}, Res::View{}},
};
// clang-format on

}  // namespace

std::span<const FnSig> fn_sigs() { return rows; }

}  // namespace sorvel::kernel::table
