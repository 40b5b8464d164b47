#include "delta/block_stream.h"

#include <algorithm>
#include <cstring>

#include "delta/messages.h"

namespace zul {
namespace {

constexpr std::size_t buffer_bytes = 64u << 10;

}  // namespace

block_stream::block_stream(const held_patch& patch, std::uint64_t begin, std::uint64_t end,
                           const std::string& source, const char* name)
    : patch_(patch),
      next_(begin),
      end_(end),
      source_(source),
      name_(name),
      // Left uninitialised: written before it is read.
      buffer_(new unsigned char[buffer_bytes]) {}

outcome<void> block_stream::read(unsigned char* out, std::size_t size) {
  while (size > 0) {
    if (at_ == held_) {
      if (auto filled = fill_wanted(); !filled) return filled;
    }
    const std::size_t taken = std::min(size, held_ - at_);
    std::memcpy(out, buffer_.get() + at_, taken);
    at_ += taken;
    out += taken;
    size -= taken;
  }
  return {};
}

outcome<void> block_stream::check_end() {
  if (at_ == held_ && !ended_) {
    if (auto filled = fill(); !filled) return filled;
  }
  if (at_ != held_ || !ended_ || unused_input()) {
    return failure{cause::decode,
                   delta_text::cannot_rebuild(source_, delta_text::block_has_more(name_))};
  }
  return {};
}

std::pair<const unsigned char*, std::size_t> block_stream::next_input() {
  const auto run = patch_.run(next_, end_);
  next_ += run.second;
  return run;
}

outcome<void> block_stream::fill() {
  at_ = 0;
  held_ = 0;
  while (held_ == 0 && !ended_) {
    auto got = decompress(buffer_.get(), buffer_bytes);
    if (!got) return got.error();
    held_ = *got;
  }
  return {};
}

outcome<void> block_stream::fill_wanted() {
  if (auto filled = fill(); !filled) return filled;
  if (held_ == 0) {
    return failure{cause::decode,
                   delta_text::cannot_rebuild(source_, delta_text::block_ends_early(name_))};
  }
  return {};
}

}  // namespace zul
