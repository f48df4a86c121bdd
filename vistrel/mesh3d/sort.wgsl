// Orders the points and strokes of a canvas from far to near: a stable radix sort of their depths.
//
// `k_keys` runs once. Then each digit of four bits, from the lowest, takes `k_hist`, `k_scan` and
// `k_scatter`, which moves the keys and their ordinals to the other pair of tables.

struct SortParameters {
  n: u32,       // Points and strokes.
  groups: u32,  // Blocks of BLOCK elements.
  shift: u32,   // The lowest bit of this round's digit.
  ncloud: u32,  // Ordinals below it are points, and the others strokes.
  fwd: vec4<f32>,  // Towards the viewer.
}

@group(0) @binding(0) var<uniform> sp: SortParameters;
@group(0) @binding(1) var<storage, read> px: array<f32>;
@group(0) @binding(2) var<storage, read> py: array<f32>;
@group(0) @binding(3) var<storage, read> pz: array<f32>;
@group(0) @binding(4) var<storage, read_write> keys_in: array<u32>;
@group(0) @binding(5) var<storage, read_write> vals_in: array<u32>;
@group(0) @binding(6) var<storage, read_write> keys_out: array<u32>;
@group(0) @binding(7) var<storage, read_write> vals_out: array<u32>;
// An entry for each digit and block. All the blocks of a digit come before those of the next, so
// that the running sum gives each entry its place in the output.
@group(0) @binding(8) var<storage, read_write> hist: array<u32>;
@group(0) @binding(9) var<storage, read> seg: array<f32>;

const STROKE_WORDS = 16u;
const DIGITS = 16u;
const LANES = 64u;
const RUN = 16u;  // The consecutive elements of one lane.
const BLOCK = LANES * RUN;

// A row for each digit and a column for each lane.
var<workgroup> counts: array<u32, DIGITS * LANES>;
var<workgroup> lane_sums: array<u32, LANES>;

// Keys compare as unsigned numbers in the order of their floats.
fn key_of(depth: f32) -> u32 {
  let bits = bitcast<u32>(depth);
  return select(~bits, bits ^ 0x80000000u, bits < 0x80000000u);
}

fn anchor_depth(word: u32) -> f32 {
  return dot(vec3<f32>(seg[word], seg[word + 1u], seg[word + 2u]), sp.fwd.xyz);
}

fn depth_of(ordinal: u32) -> f32 {
  if ordinal < sp.ncloud {
    return dot(vec3<f32>(px[ordinal], py[ordinal], pz[ordinal]), sp.fwd.xyz);
  }
  let base = (ordinal - sp.ncloud) * STROKE_WORDS;
  return (anchor_depth(base + 1u) + anchor_depth(base + 4u)) / 2.0;
}

// Strides, since a device limits the workgroups of a dispatch.
@compute @workgroup_size(LANES)
fn k_keys(@builtin(global_invocation_id) id: vec3<u32>,
          @builtin(num_workgroups) groups: vec3<u32>) {
  for (var i = id.x; i < sp.n; i += groups.x * LANES) {
    keys_in[i] = key_of(depth_of(i));
    vals_in[i] = i;
  }
}

fn count_cell(key: u32, lane: u32) -> u32 {
  return ((key >> sp.shift) & (DIGITS - 1u)) * LANES + lane;
}

// Workgroup memory starts at zero, and a lane writes only its own column.
fn count_digits(block: u32, lane: u32) {
  let first = block * BLOCK + lane * RUN;
  for (var i = first; i < min(first + RUN, sp.n); i++) {
    counts[count_cell(keys_in[i], lane)] += 1u;
  }
}

@compute @workgroup_size(LANES)
fn k_hist(@builtin(workgroup_id) group: vec3<u32>, @builtin(local_invocation_index) lane: u32) {
  count_digits(group.x, lane);
  workgroupBarrier();

  if lane < DIGITS {
    let digit = lane;
    var sum = 0u;
    for (var column = 0u; column < LANES; column++) {
      sum += counts[digit * LANES + column];
    }
    hist[digit * sp.groups + group.x] = sum;
  }
}

// One workgroup turns `hist` into its exclusive running sum.
@compute @workgroup_size(LANES)
fn k_scan(@builtin(local_invocation_index) lane: u32) {
  let entries = DIGITS * sp.groups;
  let chunk = (entries + LANES - 1u) / LANES;
  let first = lane * chunk;
  let end = min(first + chunk, entries);

  var sum = 0u;
  for (var i = first; i < end; i++) {
    sum += hist[i];
  }
  lane_sums[lane] = sum;
  workgroupBarrier();

  var before = 0u;
  for (var other = 0u; other < lane; other++) {
    before += lane_sums[other];
  }
  for (var i = first; i < end; i++) {
    let count = hist[i];
    hist[i] = before;
    before += count;
  }
}

// Each lane's elements land after those of the lanes before it, so equal keys keep their order.
@compute @workgroup_size(LANES)
fn k_scatter(@builtin(workgroup_id) group: vec3<u32>, @builtin(local_invocation_index) lane: u32) {
  count_digits(group.x, lane);
  workgroupBarrier();

  if lane < DIGITS {
    let digit = lane;
    var offset = hist[digit * sp.groups + group.x];
    for (var column = 0u; column < LANES; column++) {
      let count = counts[digit * LANES + column];
      counts[digit * LANES + column] = offset;
      offset += count;
    }
  }
  workgroupBarrier();

  let first = group.x * BLOCK + lane * RUN;
  for (var i = first; i < min(first + RUN, sp.n); i++) {
    let key = keys_in[i];
    let cell = count_cell(key, lane);
    keys_out[counts[cell]] = key;
    vals_out[counts[cell]] = vals_in[i];
    counts[cell] += 1u;
  }
}
