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

// The progress every difference must make. The work of a step is a few
// copies from buffers; a read of the old file that misses the window held
// in memory costs a seek and a read of the disk, about as much as 40 steps
// (measured: 0.16 us a step, 6 us a miss). Work is counted in steps, a miss
// as `miss_steps`, and after `free_steps` every unit must be paid for with
// `bytes_per_step` bytes written, so a patch costs at most about 20 ns a
// byte of output beyond what any patch of that size costs (about 20 to 40
// ns a byte: the blocks decompressed and the output written and hashed).
// Genuine patches pass with room to spare: Debian's bsdiff starts a step
// only after a match of 9 bytes or more, so it writes 10 bytes a step or
// more even when its input has a byte inserted every 9 (measured: 10.4);
// on real programs, bsdiff's patches and pe-diff's write 1,700 to 54,000
// bytes a step, of which at most one misses the window (41 units, paid for
// by 328 bytes).
constexpr std::uint64_t bytes_per_step = 8;
constexpr std::uint64_t miss_steps = 40;
constexpr std::uint64_t free_steps = 1024;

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
  const std::uint64_t disk_reads_before = patch.disk.disk_reads();
  // Signed: a step may move before the file's start, as long as no add
  // reads there.
  std::int64_t old_at = 0;
  while (written < total) {
    const std::uint64_t work = ++steps + miss_steps * (patch.disk.disk_reads() - disk_reads_before);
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
