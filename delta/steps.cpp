#include "delta/steps.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "base/liveness.h"
#include "delta/messages.h"
#include "platform/platform.h"

namespace zul {
namespace {

constexpr std::size_t chunk_bytes = 64u << 10;

// The progress every difference must make. A step costs a few copies from
// buffers and, in a bsdiff patch, 24 bytes of bzip2 output: about 0.2 us,
// what writing 25 bytes of a genuine patch's output costs (decompressing its
// blocks, writing and hashing the result: 6 to 8 ns a byte). Work is counted
// in steps, and after `free_steps` every step must be paid for with
// `bytes_per_step` bytes written, so that the worst patch of a given output
// takes at most about twice as long as a genuine one of that size
// (bench/patch-hostile). A read of an old file too large to hold that misses
// the blocks in memory costs a seek and a read of the disk, about as much as
// 40 steps (measured: 6 us), and counts as `miss_steps` of them; an old file
// that is held costs at most one read of it, whatever the steps do.
// Genuine patches pass with room to spare: on real programs recompiled
// between releases, bsdiff's and pe-diff's patches write 61 to 700 bytes a
// step on average, and no stretch of them falls below 140 once the free
// steps are spent (measured on Windows DLLs of 2 to 26 MB whose steps seek
// more than 256 KiB away in 30 to 62 % of cases); `free_steps` covers the
// dense stretches at a program's start and small patches whole.
constexpr std::uint64_t bytes_per_step = 32;
constexpr std::uint64_t miss_steps = 40;
constexpr std::uint64_t free_steps = 1u << 16;

failure refuse(const patch_io& io, const std::string& reason) {
  return failure{cause::decode, delta_text::cannot_rebuild(io.source, reason)};
}

// The new file as it is written: gathered in a buffer, so that a step of a
// few bytes costs no write and no call to the observer.
class output {
 public:
  explicit output(const patch_io& io) : io_(io), buffer_(new unsigned char[chunk_bytes]) {}

  // Room for up to `wanted` bytes at the end of what is held: `size` is set
  // to what fits; commit() takes them.
  outcome<unsigned char*> room(std::uint64_t wanted, std::size_t& size) {
    if (held_ == chunk_bytes) {
      if (auto flushed = flush(); !flushed) return flushed.error();
    }
    size = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, chunk_bytes - held_));
    return buffer_.get() + held_;
  }
  void commit(std::size_t size) { held_ += size; }

  outcome<void> flush() {
    // Applying a large patch takes a while: a watcher hears that it goes on.
    report_alive();
    errno = 0;
    if (std::fwrite(buffer_.get(), 1, held_, io_.output) != held_) {
      return failure{cause::file, delta_text::cannot_write(
                                      io_.output_path, describe_error(errno != 0 ? errno : EIO))};
    }
    if (io_.observer.observe && held_ != 0) io_.observer.observe(buffer_.get(), held_);
    held_ = 0;
    return {};
  }

 private:
  const patch_io& io_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t held_ = 0;
};

// Copies `size` bytes of `block` to the output.
outcome<void> insert(block_stream& block, std::uint64_t size, output& out) {
  for (std::uint64_t left = size; left > 0;) {
    std::size_t part = 0;
    auto at = out.room(left, part);
    if (!at) return at.error();
    if (auto read = block.read(*at, part); !read) return read;
    out.commit(part);
    left -= part;
  }
  return {};
}

// Writes `size` diff bytes added to as many old bytes from `old_at`.
outcome<void> add(const difference& patch, std::uint64_t old_at, std::uint64_t size, output& out,
                  unsigned char* old_bytes) {
  for (std::uint64_t left = size; left > 0;) {
    std::size_t part = 0;
    auto at = out.room(left, part);
    if (!at) return at.error();
    if (auto read = patch.diff.read(*at, part); !read) return read;
    if (auto read = patch.old.read(old_at, old_bytes, part); !read) return read;
    unsigned char* bytes = *at;
    for (std::size_t i = 0; i < part; ++i) bytes[i] += old_bytes[i];
    out.commit(part);
    left -= part;
    old_at += part;
  }
  return {};
}

}  // namespace

outcome<void> apply_steps(const difference& patch, const patch_io& io) {
  output out(io);
  // Left uninitialised: written before it is read.
  std::unique_ptr<unsigned char[]> old_bytes(new unsigned char[chunk_bytes]);
  const std::uint64_t total = patch.new_size;
  const std::uint64_t old_size = patch.old.size();
  std::uint64_t written = 0;
  std::uint64_t steps = 0;
  const std::uint64_t misses_before = patch.disk.costly_reads();
  // Signed: a step may move before the file's start, as long as no add
  // reads there.
  std::int64_t old_at = 0;
  while (written < total) {
    const std::uint64_t work = ++steps + miss_steps * (patch.disk.costly_reads() - misses_before);
    if (work > free_steps + written / bytes_per_step) return refuse(io, delta_text::too_many_steps);
    step s;
    if (auto read = patch.steps.next(s); !read) return read;
    if (s.add > total - written) return refuse(io, delta_text::writes_past_size);
    if (s.add > 0 && (old_at < 0 || static_cast<std::uint64_t>(old_at) > old_size ||
                      s.add > old_size - static_cast<std::uint64_t>(old_at))) {
      return refuse(io, delta_text::reads_outside(io.old_path));
    }
    if (auto added = add(patch, static_cast<std::uint64_t>(old_at), s.add, out, old_bytes.get());
        !added) {
      return added;
    }
    old_at += static_cast<std::int64_t>(s.add);
    written += s.add;
    if (s.insert > total - written) return refuse(io, delta_text::writes_past_size);
    if (auto inserted = insert(patch.extra, s.insert, out); !inserted) return inserted;
    written += s.insert;
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    if ((s.seek > 0 && old_at > highest - s.seek) || (s.seek < 0 && old_at < lowest - s.seek)) {
      return refuse(io, delta_text::reads_outside(io.old_path));
    }
    old_at += s.seek;
  }
  if (auto flushed = out.flush(); !flushed) return flushed;
  if (auto ended = patch.steps.check_end(); !ended) return ended;
  for (block_stream* block : {&patch.diff, &patch.extra}) {
    if (auto ended = block->check_end(); !ended) return ended;
  }
  return {};
}

}  // namespace zul
