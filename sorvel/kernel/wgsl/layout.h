// How a host talks to a kernel's shader: its buffers, and what lies where in them.
//
// Every binding is in group 0, and their numbers leave no gap. A word is four bytes. Where a record
// has a `leaf`, its words are an f32 for Real, an i32 for Int, and a u32 of 0 or 1 for Bool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::wgsl {

inline constexpr std::string_view entry_point = "step";
inline constexpr std::uint32_t workgroup_size = 256;

inline constexpr std::uint32_t uniform_binding = 0;  ///< `Layout::uniform_bytes` of uniforms.
inline constexpr std::uint32_t status_binding = 1;   ///< One `Status`.
inline constexpr std::uint32_t heap_binding = 2;     ///< `Layout::heap_constants`, then scratch.
inline constexpr std::uint32_t out_binding = 3;      ///< A word for each of `Layout::outs`.
inline constexpr std::uint32_t result_binding = 4;   ///< Only of a channel: its answer, as f32s.

/// The code of a channel whose answer does not fit its result buffer.
inline constexpr std::uint32_t result_too_short_code = 64;

/// The `ord` of a failure that belongs to no site.
inline constexpr std::uint32_t no_site = 4294967295;

/// The first failure of one invocation. A shader runs on after it, so every output is then void.
struct FailureRecord {
  /// 0 for none, a `lower::FailCode`, `result_too_short_code`, or `lower::out_of_memory_code` when
  /// the heap is too short.
  std::uint32_t code;
  std::uint32_t phase;  ///< Rises along the text of the shader, at each parallel stage.
  std::uint32_t ord;    ///< The site or `no_site`; when the heap is short, the words wanted.
  std::uint32_t count;  ///< All the failures of the invocation.
};

/// Before each launch it is all zeros, but for `tail`.
struct Status {
  std::int32_t tail;   ///< The heap's length in words. Planes of single sites are taken from here.
  std::uint32_t stop;  ///< 1 when the guard was false. Any failure outranks it.
  std::uint32_t reserved[2];
  FailureRecord records[workgroup_size];  ///< Workgroups share them, so their counts may run low.
};

/// The part of a port that a member of the uniform block carries.
enum class UPart : std::uint8_t { Scalar, Bool, Comp, Count, Start, Ext, OutCount, Present };

struct UField {
  std::string name;    ///< The port's name in the document, or the cut's.
  std::string member;  ///< Its identifier in the shader.
  lower::Slot slot;
  UPart part;
  std::uint32_t position;  ///< The leaf of a `Comp`, or the axis of a `Start` or an `Ext`.
  value::Leaf leaf;        ///< Real for a `Comp` of a Bool leaf, which is given as 0.0 or 1.0.
  std::uint32_t offset;    ///< In bytes.
};

/// A storage buffer with a word for each site. Planes as read and as written are separate buffers.
struct PlaneBind {
  std::string name;  ///< The port's name in the document, or the cut's.
  std::string identifier;
  lower::Slot slot;
  std::uint32_t plane;
  std::uint32_t binding;
  value::Leaf leaf;
  bool written;
};

enum class OutPart : std::uint8_t { Scalar, Bool, Comp, Present };

/// The name of the out word that tells whether a channel's answer is present.
inline constexpr std::string_view answer_tag = "#ret";

/// A word of the out buffer.
struct OutField {
  std::string name;  ///< The written port's, or `answer_tag`.
  OutPart part;
  std::uint32_t position;
  value::Leaf leaf;  ///< As that of a `UField`.
  std::uint32_t word;
};

struct Layout {
  /// Lays out the ports of a unit, in slot order.
  explicit Layout(const lower::Unit& unit);

  std::vector<lower::PortSlot> ports;
  std::vector<UField> uniforms;
  std::vector<PlaneBind> planes;
  std::vector<OutField> outs;

  /// The host also fills three uniforms that belong to no port: an f32 infinity, an f32 NaN, and
  /// the length of the result buffer in words, as an i32.
  std::uint32_t inf_offset = 0;
  std::uint32_t nan_offset = 0;
  std::uint32_t res_len_offset = 0;
  std::uint32_t uniform_bytes = 0;

  /// The host writes these at the start of the heap.
  std::vector<std::uint32_t> heap_constants;

  /// For `lower::sentence` of a failure.
  std::vector<std::string> refusals;

  /// Of a channel. Its result buffer receives every leaf as an f32, those of each site together.
  std::optional<value::Elem> answer_fiber;

  /// Whether any number of workgroups may be dispatched along x. Otherwise there must be just one.
  bool spans_workgroups = false;
};

}  // namespace sorvel::kernel::wgsl
