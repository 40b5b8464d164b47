/*
 * Stores an arriving patch in 1 MiB pieces and hands it to a derived decoder's apply() once
 * finish() is called. feed() enforces the cap before storing, and exceeding it is remembered until
 * restart().
 */
#include "delta/held_patch.h"

#include <algorithm>
#include <cstring>

#include "delta/messages.h"

namespace zul {
namespace {

constexpr std::size_t piece_bytes = 1u << 20;

}  // namespace

void held_patch::hold(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    // Zero means that no piece exists yet or the last one is full. With 10 bytes free, holding 30
    // puts 10 there and 20 in a new piece.
    const std::size_t at = static_cast<std::size_t>(size_ % piece_bytes);
    // Left uninitialised: every byte is written before it is read.
    if (at == 0) pieces_.emplace_back(new unsigned char[piece_bytes]);
    const std::size_t taken = std::min(size, piece_bytes - at);
    std::memcpy(pieces_.back().get() + at, data, taken);
    data += taken;
    size -= taken;
    size_ += taken;
  }
}

void held_patch::clear() {
  pieces_.clear();
  size_ = 0;
}

std::pair<const unsigned char*, std::size_t> held_patch::run(std::uint64_t at,
                                                             std::uint64_t end) const {
  end = std::min(end, size_);
  if (at >= end) return {nullptr, 0};
  const std::size_t into = static_cast<std::size_t>(at % piece_bytes);
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, piece_bytes - into));
  return {pieces_[static_cast<std::size_t>(at / piece_bytes)].get() + into, size};
}

// The whole range must be held: past the end run() yields no bytes, and the loop finishes only
// when size reaches 0.
void held_patch::copy(std::uint64_t at, unsigned char* out, std::size_t size) const {
  while (size > 0) {
    const auto [bytes, length] = run(at, at + size);
    std::memcpy(out, bytes, length);
    out += length;
    at += length;
    size -= length;
  }
}

outcome<void> held_decoder::feed(const unsigned char* data, std::size_t size) {
  // The held size never exceeds max_patch_, so the subtraction cannot wrap. A chunk that would
  // cross the cap is not stored, even in part.
  if (over_cap_ || size > max_patch_ - patch_.size()) {
    over_cap_ = true;
    return over_cap();
  }
  patch_.hold(data, size);
  return {};
}

outcome<void> held_decoder::restart() {
  patch_.clear();
  over_cap_ = false;
  return {};
}

outcome<void> held_decoder::finish() {
  // The held bytes lack the refused chunk, so they must not reach apply().
  if (over_cap_) return over_cap();
  return apply();
}

failure held_decoder::over_cap() const {
  return failure{cause::too_large,
                 delta_text::cannot_rebuild(io_.source, delta_text::patch_too_large(max_patch_))};
}

}  // namespace zul
