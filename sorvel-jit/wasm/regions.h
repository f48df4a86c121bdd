// The regions that a module's loads and stores name, from which the runtime knows which accesses
// never touch the same byte: the run's words in three, and each plane in one of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/wasm/format.h"
#include "sorvel-jit/vocabulary.h"

namespace sorvel_jit::wasm {

using platform::wasm::Region;

class Regions {
 public:
  static constexpr Region ports{1};    ///< The words that the host gives the run.
  static constexpr Region written{2};  ///< The words of the values that the run writes to ports.
  /// The answer's words, the colour helpers' channels and the run's stage.
  static constexpr Region answer{3};

  explicit Regions(const lower::Unit& unit)
      : unit_(unit), of_registers_(unit.registers.size()), turned_(unit.ports.size()) {}

  /// A region of its own, for a plane that the run allocates or a table.
  Region fresh() { return Region(first_plane + next_++); }

  /// The region of the samples of a port's leaf: of its plane, or of the plane that the run writes.
  Region of_port_plane(Slot slot, std::size_t leaf, bool written);

  /// Where a run's steps write two buffers of a field in turn, the plane that a step reads is the
  /// buffer that the one before wrote: while `turned`, the field's plane as read is named by the
  /// region of its written one and the other way round, so that each region stays one buffer.
  void turn_port_planes(Slot slot, bool turned);

  /// The region of the samples of a plane expression.
  Region of(lower::Ex plane);

  /// Where the samples of a plane register lie.
  void hold(lower::Reg reg, Region region) { of_registers_[reg.index] = region; }

 private:
  static constexpr std::size_t first_plane = 4;

  struct PlaneKey {
    std::uint32_t slot;
    std::size_t leaf;
    bool written;
    friend bool operator==(const PlaneKey&, const PlaneKey&) = default;
  };
  struct PlaneKeyHash {
    std::size_t operator()(const PlaneKey& key) const noexcept {
      return base::hash_combine(base::hash_combine(key.slot, key.leaf), key.written);
    }
  };

  const lower::Unit& unit_;
  std::vector<Region> of_registers_;
  std::unordered_map<PlaneKey, Region, PlaneKeyHash> of_port_planes_;
  std::vector<bool> turned_;  ///< By slot.
  std::size_t next_ = 0;
};

}  // namespace sorvel_jit::wasm
