#include "sorvel-eval/data/sha256.h"

#include <algorithm>
#include <bit>

#include "base/format.h"

namespace sorvel_eval::data {
namespace {

using State = std::array<std::uint32_t, 8>;

constexpr std::size_t block_bytes = 64;
constexpr std::size_t length_bytes = 8;

constexpr bool is_prime(unsigned n) {
  for (unsigned divisor = 2; divisor * divisor <= n; ++divisor) {
    if (n % divisor == 0) return false;
  }
  return true;
}

/// The first 32 bits of the fraction of the `degree`th root of `n`.
constexpr std::uint32_t root_fraction(unsigned n, int degree) {
  using Wide = unsigned __int128;
  std::uint64_t root = 0;
  for (std::uint64_t bit = std::uint64_t(1) << 36; bit != 0; bit >>= 1) {
    Wide power = 1;
    for (int i = 0; i < degree; ++i) power *= root | bit;
    if (power <= Wide(n) << (32 * degree)) root |= bit;
  }
  return static_cast<std::uint32_t>(root);
}

template <std::size_t Count>
constexpr std::array<std::uint32_t, Count> roots_of_primes(int degree) {
  std::array<std::uint32_t, Count> words{};
  for (unsigned n = 2, found = 0; found < Count; ++n) {
    if (is_prime(n)) words[found++] = root_fraction(n, degree);
  }
  return words;
}

constexpr State initial_state = roots_of_primes<8>(2);
constexpr std::array round_constants = roots_of_primes<64>(3);

void compress(State& state, std::string_view block) {
  using std::rotr;
  std::array<std::uint32_t, 64> words{};
  for (std::size_t i = 0; i < block_bytes; ++i) {
    words[i / 4] = words[i / 4] << 8 | static_cast<std::uint8_t>(block[i]);
  }
  for (std::size_t i = 16; i < words.size(); ++i) {
    std::uint32_t far = words[i - 15];
    std::uint32_t near = words[i - 2];
    words[i] = words[i - 16] + (rotr(far, 7) ^ rotr(far, 18) ^ far >> 3) + words[i - 7] +
               (rotr(near, 17) ^ rotr(near, 19) ^ near >> 10);
  }

  State working = state;
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto [a, b, c, d, e, f, g, h] = working;
    std::uint32_t choice = (e & f) ^ (~e & g);
    std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    std::uint32_t first =
        h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + choice + round_constants[i] + words[i];
    std::uint32_t second = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + majority;
    working = {first + second, a, b, c, d + first, e, f, g};
  }
  for (std::size_t i = 0; i < state.size(); ++i) state[i] += working[i];
}

}  // namespace

Sha256::Sha256() : state_(initial_state) {}

void Sha256::add(std::string_view bytes) {
  length_ += bytes.size();
  if (!pending_.empty()) {
    std::size_t taken = std::min(block_bytes - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (pending_.size() < block_bytes) return;
    compress(state_, pending_);
    pending_.clear();
  }
  for (; bytes.size() >= block_bytes; bytes.remove_prefix(block_bytes)) {
    compress(state_, bytes.substr(0, block_bytes));
  }
  pending_.assign(bytes);
}

std::string Sha256::digest() && {
  std::uint64_t bits = 8 * length_;
  std::string padding(1, '\x80');
  while ((pending_.size() + padding.size() + length_bytes) % block_bytes != 0) padding += '\0';
  for (int shift = 56; shift >= 0; shift -= 8) padding += char(bits >> shift);
  add(padding);

  std::string digest;
  for (std::uint32_t word : state_) base::append(digest, "{:08x}", word);
  return digest;
}

std::string sha256(std::string_view message) {
  Sha256 hash;
  hash.add(message);
  return std::move(hash).digest();
}

}  // namespace sorvel_eval::data
