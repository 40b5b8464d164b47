#include "publisher/pe/make.h"

#include <divsufsort.h>
#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "delta/pe/format.h"
#include "delta/pe/little_endian.h"
#include "delta/pe/prediction.h"
#include "publisher/messages.h"

namespace zul::pe {
namespace {

using bytes = std::vector<unsigned char>;

// One step of the difference: `add` bytes from `old_at` plus diff bytes,
// written at `new_at`, then `insert` new bytes, then a move in the old file.
struct step {
  std::int64_t old_at, new_at, add, insert, seek;
};

std::int64_t common_prefix(const unsigned char* a, std::int64_t a_size, const unsigned char* b,
                           std::int64_t b_size) {
  const std::int64_t limit = std::min(a_size, b_size);
  std::int64_t i = 0;
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// Lines `next` up against `old`, bsdiff's way: at each place of the new
// file the longest match in the old one (a binary search of its suffix
// array) is taken only when it beats simply carrying on with the previous
// alignment by enough; each alignment is then stretched forward and back
// over stretches where at least half the bytes agree.
class aligner {
 public:
  aligner(const bytes& old, const bytes& next) : old_(old), next_(next) {
    suffixes_.resize(old.size());
    if (!old.empty()) {
      divsufsort(old.data(), suffixes_.data(), static_cast<saidx_t>(old.size()));
    }
  }

  // The steps of the whole new file. It is lined up in stretches of a fixed
  // size, side by side on every processor, each stretch as if it were the
  // whole file: what a stretch's start loses (a step that starts afresh) is
  // a few bytes, and the patch is the same whatever the machine.
  std::vector<step> run() {
    const std::int64_t new_size = static_cast<std::int64_t>(next_.size());
    const std::size_t stretches =
        static_cast<std::size_t>((new_size + stretch_bytes - 1) / stretch_bytes);
    std::vector<std::vector<step>> parts(stretches);
    std::atomic<std::size_t> next_stretch{0};
    const auto work = [&] {
      for (std::size_t i; (i = next_stretch++) < stretches;) {
        const std::int64_t begin = static_cast<std::int64_t>(i) * stretch_bytes;
        parts[i] = run(begin, std::min(new_size, begin + stretch_bytes));
      }
    };
    const std::size_t helpers =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), stretches) - 1;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    std::size_t total = 0;
    for (const std::vector<step>& part : parts) total += part.size();
    std::vector<step> steps;
    steps.reserve(total);
    for (std::vector<step>& part : parts) {
      steps.insert(steps.end(), part.begin(), part.end());
      std::vector<step>().swap(part);
    }
    // Each step moves to where the next starts.
    for (std::size_t i = 0; i < steps.size(); ++i) {
      steps[i].seek =
          i + 1 < steps.size() ? steps[i + 1].old_at - (steps[i].old_at + steps[i].add) : 0;
    }
    return steps;
  }

 private:
  static constexpr std::int64_t stretch_bytes = 4 << 20;

  // The steps of the new file's [begin, end).
  std::vector<step> run(std::int64_t begin, std::int64_t end) {
    const std::int64_t old_size = static_cast<std::int64_t>(old_.size());
    const std::int64_t new_size = end;
    const unsigned char* o = old_.data();
    const unsigned char* n = next_.data();
    std::vector<step> steps;
    std::int64_t scan = begin, length = 0, position = 0;
    std::int64_t last_scan = begin, last_position = 0, last_offset = 0;
    while (scan < new_size) {
      std::int64_t old_score = 0;
      std::int64_t scored = scan += length;
      for (; scan < new_size; ++scan) {
        length = longest(n + scan, new_size - scan, position);
        for (; scored < scan + length; ++scored) {
          if (scored + last_offset < old_size && o[scored + last_offset] == n[scored]) ++old_score;
        }
        if ((length == old_score && length != 0) || length > old_score + 8) break;
        if (scan + last_offset < old_size && o[scan + last_offset] == n[scan]) --old_score;
      }
      if (length == old_score && scan != new_size) continue;
      // Forward from the previous alignment.
      std::int64_t forward = 0;
      for (std::int64_t i = 0, same = 0, best = 0;
           last_scan + i < scan && last_position + i < old_size;) {
        if (o[last_position + i] == n[last_scan + i]) ++same;
        ++i;
        if (same * 2 - i > best * 2 - forward) {
          best = same;
          forward = i;
        }
      }
      // Back from the new one.
      std::int64_t back = 0;
      if (scan < new_size) {
        for (std::int64_t i = 1, same = 0, best = 0; scan >= last_scan + i && position >= i; ++i) {
          if (o[position - i] == n[scan - i]) ++same;
          if (same * 2 - i > best * 2 - back) {
            best = same;
            back = i;
          }
        }
      }
      // Where the two overlap, split them where the agreement is best.
      if (last_scan + forward > scan - back) {
        const std::int64_t overlap = (last_scan + forward) - (scan - back);
        std::int64_t same = 0, best = 0, split = 0;
        for (std::int64_t i = 0; i < overlap; ++i) {
          if (n[last_scan + forward - overlap + i] == o[last_position + forward - overlap + i])
            ++same;
          if (n[scan - back + i] == o[position - back + i]) --same;
          if (same > best) {
            best = same;
            split = i + 1;
          }
        }
        forward += split - overlap;
        back -= split;
      }
      steps.push_back({last_position, last_scan, forward, (scan - back) - (last_scan + forward),
                       (position - back) - (last_position + forward)});
      last_scan = scan - back;
      last_position = position - back;
      last_offset = position - scan;
    }
    return steps;
  }

  std::int64_t longest(const unsigned char* wanted, std::int64_t size, std::int64_t& position) {
    if (suffixes_.empty()) {
      position = 0;
      return 0;
    }
    const std::int64_t old_size = static_cast<std::int64_t>(old_.size());
    std::size_t low = 0, high = suffixes_.size() - 1;
    while (high - low > 1) {
      const std::size_t middle = low + (high - low) / 2;
      const std::int64_t at = suffixes_[middle];
      const auto compared = static_cast<std::size_t>(std::min(old_size - at, size));
      if (std::memcmp(old_.data() + at, wanted, compared) < 0) {
        low = middle;
      } else {
        high = middle;
      }
    }
    const std::int64_t at_low = suffixes_[low], at_high = suffixes_[high];
    const std::int64_t low_length =
        common_prefix(old_.data() + at_low, old_size - at_low, wanted, size);
    const std::int64_t high_length =
        common_prefix(old_.data() + at_high, old_size - at_high, wanted, size);
    position = low_length >= high_length ? at_low : at_high;
    return std::max(low_length, high_length);
  }

  const bytes& old_;
  const bytes& next_;
  std::vector<saidx_t> suffixes_;
};

std::vector<step> align(const bytes& old, const bytes& next) {
  aligner lined_up(old, next);
  return lined_up.run();
}

// The bytes of a program's references, taken out of it while it is lined
// up (blank()) and put back after (restore()): one value per reference, in
// the file's order, and per 64-byte word of the reference bits how many
// references come before it, to find a reference's value by its place.
struct taken_fields {
  std::vector<std::uint64_t> values;
  std::vector<std::uint32_t> before;
};

unsigned width_at(const image& program, const references& found, std::uint64_t at) {
  return references::test(found.relative, at) ? 4 : program.wide ? 8 : 4;
}

// Sets every reference's bytes of `file` to zero, so that code lines up
// whatever its references point at; what they held is returned. In place:
// a copy would cost the file's size again while the suffix array is held.
taken_fields blank(bytes& file, const image& program, const references& found) {
  taken_fields taken;
  taken.before.reserve(found.relative.size());
  std::uint32_t count = 0;
  for (std::size_t word = 0; word < found.relative.size(); ++word) {
    taken.before.push_back(count);
    count += static_cast<std::uint32_t>(
        std::bitset<64>(found.relative[word] | found.absolute[word]).count());
  }
  taken.values.reserve(count);
  for (std::uint64_t at = found.next(0, found.size); at < found.size;
       at = found.next(at + 1, found.size)) {
    const unsigned width = width_at(program, found, at);
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= std::uint64_t{file[at + i]} << (8 * i);
    taken.values.push_back(value);
    std::memset(file.data() + at, 0, width);
  }
  return taken;
}

// What the reference at `at` held before blank().
std::uint64_t taken_value(const taken_fields& taken, const references& found, std::uint64_t at) {
  const std::size_t word = static_cast<std::size_t>(at >> 6);
  const std::uint64_t lower =
      (found.relative[word] | found.absolute[word]) & ((std::uint64_t{1} << (at & 63)) - 1);
  return taken.values[taken.before[word] + std::bitset<64>(lower).count()];
}

void restore(bytes& file, const image& program, const references& found,
             const taken_fields& taken) {
  std::size_t i = 0;
  for (std::uint64_t at = found.next(0, found.size); at < found.size;
       at = found.next(at + 1, found.size)) {
    const unsigned width = width_at(program, found, at);
    for (unsigned b = 0; b < width; ++b) {
      file[at + b] = static_cast<unsigned char>(taken.values[i] >> (8 * b));
    }
    ++i;
  }
}

// The relative address the reference at `at`, holding `value`, points to,
// when it points inside the program's 32-bit address space.
bool target_of(std::uint64_t value, const image& program, const references& found, std::uint64_t at,
               std::uint32_t& target) {
  if (references::test(found.relative, at)) {
    std::uint32_t address;
    if (!program.address_of(at, address)) return false;
    target = address + 4 + static_cast<std::uint32_t>(value);
    return true;
  }
  const std::uint64_t written = program.wide ? value : static_cast<std::uint32_t>(value);
  const std::uint64_t into = written - program.base;
  if (into > 0xFFFFFFFFu) return false;
  target = static_cast<std::uint32_t>(into);
  return true;
}

// Pairs from the x64 function tables: an old function whose start `map`
// sends to the start of a new function is that function, so its last byte
// and its unwind data pair up too (nothing in the code points at the
// latter).
std::vector<std::uint64_t> pair_functions(const bytes& old, const image& old_program,
                                          const bytes& next, const image& new_program,
                                          const address_map& map) {
  std::vector<std::uint64_t> pairs;
  std::uint64_t old_at, new_at;
  if (old_program.exceptions_size < 12 || new_program.exceptions_size < 12 ||
      !old_program.offset_of(old_program.exceptions_at, old_program.exceptions_size, old_at) ||
      !new_program.offset_of(new_program.exceptions_at, new_program.exceptions_size, new_at)) {
    return pairs;
  }
  std::vector<std::pair<std::uint32_t, std::size_t>> starts;  // new start, entry
  for (std::size_t i = 0; i + 12 <= new_program.exceptions_size; i += 12) {
    starts.emplace_back(u32(&next[new_at + i]), i);
  }
  std::sort(starts.begin(), starts.end());
  const auto pair = [&pairs](std::uint32_t from, std::uint32_t to) {
    pairs.push_back(std::uint64_t{from} << 32 | std::uint32_t(to - from));
  };
  for (std::size_t i = 0; i + 12 <= old_program.exceptions_size; i += 12) {
    const unsigned char* entry = &old[old_at + i];
    const std::uint32_t wanted = map(u32(entry));
    auto found =
        std::lower_bound(starts.begin(), starts.end(), std::make_pair(wanted, std::size_t{0}));
    if (found == starts.end() || found->first != wanted) continue;
    const unsigned char* match = &next[new_at + found->second];
    if (u32(entry + 4) > u32(entry) && u32(match + 4) > u32(match)) {
      pair(u32(entry + 4) - 1, u32(match + 4) - 1);
    }
    pair(u32(entry + 8), u32(match + 8));
  }
  return pairs;
}

// The map the votes give (old address << 32 | shift, one per pair): each
// old address takes the shift most of its pairs give.
address_map map_of_votes(std::vector<std::uint64_t> seen) {
  struct key {
    std::uint32_t from, shift, count;
  };
  std::vector<key> keys;
  std::sort(seen.begin(), seen.end());
  for (std::size_t i = 0; i < seen.size();) {
    const auto from = static_cast<std::uint32_t>(seen[i] >> 32);
    key best{from, 0, 0};
    while (i < seen.size() && static_cast<std::uint32_t>(seen[i] >> 32) == from) {
      std::size_t same = i;
      while (same < seen.size() && seen[same] == seen[i]) ++same;
      const auto times = static_cast<std::uint32_t>(same - i);
      if (times > best.count) best = {from, static_cast<std::uint32_t>(seen[i]), times};
      i = same;
    }
    keys.push_back(best);
  }
  // A new run starts where the next few addresses back the new shift more
  // than the current one: a lone pair lined up wrongly would otherwise cost
  // two runs and mispredict everything up to the next address.
  constexpr std::size_t ahead = 3;
  address_map map;
  std::uint32_t current = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].shift == current) continue;
    std::uint64_t support = 0, against = 0;
    for (std::size_t j = i; j < std::min(keys.size(), i + ahead); ++j) {
      if (keys[j].shift == keys[i].shift) support += keys[j].count;
      if (keys[j].shift == current) against += keys[j].count;
    }
    if (support <= against) continue;
    map.runs.emplace_back(keys[i].from, keys[i].shift);
    current = keys[i].shift;
  }
  return map;
}

// The address map learnt from the references that the alignment put side
// by side: each old address (a target, or where a relative reference sits)
// goes where most of its pairs say; runs of equal shift are merged.
// `old_blank` and `new_blank` are the programs blanked, their references'
// values in `old_taken` and `new_taken`.
address_map learn_map(const bytes& old_blank, const image& old_program, const references& old_found,
                      const taken_fields& old_taken, const bytes& new_blank,
                      const image& new_program, const references& new_found,
                      const taken_fields& new_taken, const std::vector<step>& steps,
                      std::vector<std::uint64_t> seen, std::uint64_t& votes) {
  // `seen`: old address << 32 | shift, one per pair, starting with those given.
  votes = seen.size();
  const auto vote = [&](std::uint32_t from, std::uint32_t to) {
    seen.push_back(std::uint64_t{from} << 32 | std::uint32_t(to - from));
    ++votes;
  };
  const unsigned absolute_width = old_program.wide ? 8 : 4;
  constexpr std::uint64_t context = 8;
  for (const step& s : steps) {
    const auto begin = static_cast<std::uint64_t>(s.old_at);
    const auto end = static_cast<std::uint64_t>(s.old_at + s.add);
    for (std::uint64_t at = old_found.next(begin, end); at < end;
         at = old_found.next(at + 1, end)) {
      const bool relative = references::test(old_found.relative, at);
      if (at + (relative ? 4 : absolute_width) > end) break;
      const std::uint64_t there = at - begin + static_cast<std::uint64_t>(s.new_at);
      if (!references::test(relative ? new_found.relative : new_found.absolute, there)) continue;
      // An alignment stretched over moved bytes pairs references that
      // merely sit at the same distance: only pairs whose surroundings
      // agree count.
      const unsigned width = relative ? 4 : absolute_width;
      if (at < context || there < context || at + width + context > old_blank.size() ||
          there + width + context > new_blank.size() ||
          std::memcmp(&old_blank[at - context], &new_blank[there - context], 2 * context + width) !=
              0) {
        continue;
      }
      std::uint32_t old_target, new_target;
      if (!target_of(taken_value(old_taken, old_found, at), old_program, old_found, at,
                     old_target) ||
          !target_of(taken_value(new_taken, new_found, there), new_program, new_found, there,
                     new_target)) {
        continue;
      }
      vote(old_target, new_target);
      std::uint32_t old_address, new_address;
      if (old_program.address_of(at, old_address) && new_program.address_of(there, new_address)) {
        vote(old_address, new_address);
      }
    }
  }
  return map_of_votes(std::move(seen));
}

struct compressor_freer {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using compressor = std::unique_ptr<ZSTD_CCtx, compressor_freer>;

// `data` through `context`, set up for it, into one frame.
outcome<bytes> run_compressor(ZSTD_CCtx* context, const bytes& data) {
  ZSTD_CCtx_setPledgedSrcSize(context, data.size());
  bytes out;
  std::vector<unsigned char> buffer(ZSTD_CStreamOutSize());
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::size_t left;
  do {
    ZSTD_outBuffer chunk{buffer.data(), buffer.size(), 0};
    left = ZSTD_compressStream2(context, &chunk, &in, ZSTD_e_end);
    if (ZSTD_isError(left)) return failure{cause::decode, publisher_text::cannot_compress};
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chunk.pos));
  } while (left != 0);
  return out;
}

// One zstd frame of `data`, which is emptied: the frames are made one after
// another, each stream let go once it is compressed, and each written as it
// comes rather than into room for the worst case.
outcome<bytes> compress(bytes& data) {
  compressor context(ZSTD_createCCtx());
  if (!context) return failure{cause::decode, publisher_text::no_memory_for_compressor};
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, pe_patch_window_log_max);
  auto out = run_compressor(context.get(), data);
  bytes().swap(data);
  return out;
}

// zstd's search for the new program against its prediction: its highest
// level, with smaller tables and a shorter search once both programs
// together pass 32 MiB, so that making a large program's patch beside the
// difference stays within bsdiff's memory (a 25 MB DLL: 2 % larger than
// with zstd's own tables of that level, and 35 MiB less). Below that the
// smaller tables would cost more than they save: Wine's shell32.dll, 9.6 MB,
// came out 1 % larger with them, a little larger than zstd's own patch.
void set_search(ZSTD_CCtx* context, std::uint64_t both_sizes) {
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
  if (both_sizes > (32u << 20)) {
    ZSTD_CCtx_setParameter(context, ZSTD_c_chainLog, 21);
    ZSTD_CCtx_setParameter(context, ZSTD_c_hashLog, 21);
    ZSTD_CCtx_setParameter(context, ZSTD_c_searchLog, 6);
  }
}

// The new program `next` as one zstd frame with `prefix`, the predicted old
// program, to refer back into; the window spans both, up to the updater's
// limit.
outcome<bytes> compress_against(const bytes& next, const bytes& prefix) {
  compressor context(ZSTD_createCCtx());
  if (!context) return failure{cause::decode, publisher_text::no_memory_for_compressor};
  int window_log = 20;
  while (window_log < pe_patch_body_window_log_max &&
         (std::uint64_t{1} << window_log) < prefix.size() + next.size()) {
    ++window_log;
  }
  set_search(context.get(), prefix.size() + next.size());
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, window_log);
  // Moved code lies far back in the prefix: long matches are found over
  // the whole window.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
  if (!prefix.empty() &&
      ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), prefix.data(), prefix.size()))) {
    return failure{cause::decode, publisher_text::cannot_compress};
  }
  return run_compressor(context.get(), next);
}

// A version 2 patch: the map's frame, then the body's.
outcome<bytes> zstd_patch(patch_header header, const address_map& map, const bytes& predicted,
                          const bytes& next, make_report& made) {
  bytes map_bytes;
  write_map(map, map_bytes);
  auto map_frame = compress(map_bytes);
  if (!map_frame) return map_frame.error();
  auto body = compress_against(next, predicted);
  if (!body) return body.error();
  header.frames[0] = map_frame->size();
  header.frames[1] = body->size();
  header.frames[2] = 0;
  bytes patch(pe_patch_header_size);
  write_header(header, patch.data(), pe_patch_version_zstd);
  patch.insert(patch.end(), map_frame->begin(), map_frame->end());
  patch.insert(patch.end(), body->begin(), body->end());
  made.body = body->size();
  made.zstd_bytes = patch.size();
  return patch;
}

// The address map of `old` to `next`, learnt from their references lined up
// with the references themselves blanked out; both are blanked in place
// meanwhile and put back before it returns.
address_map map_of(bytes& old, const image& old_program, const references& old_found, bytes& next,
                   const image& new_program, const references& new_found, std::uint64_t& votes) {
  const taken_fields old_taken = blank(old, old_program, old_found);
  const taken_fields new_taken = blank(next, new_program, new_found);
  const std::vector<step> lined_up = align(old, next);
  address_map map = learn_map(old, old_program, old_found, old_taken, next, new_program, new_found,
                              new_taken, lined_up, {}, votes);
  // The function tables are no references: blanking leaves them whole.
  auto functions = pair_functions(old, old_program, next, new_program, map);
  if (!functions.empty()) {
    map = learn_map(old, old_program, old_found, old_taken, next, new_program, new_found, new_taken,
                    lined_up, std::move(functions), votes);
  }
  restore(old, old_program, old_found, old_taken);
  restore(next, new_program, new_found, new_taken);
  return map;
}

// The control, diff and extra streams of the difference from `predicted`
// to `next`, the map first.
void write_difference(const address_map& map, const bytes& predicted, const bytes& next,
                      bytes (&streams)[3]) {
  auto& [control, diff, extra] = streams;
  write_map(map, control);
  for (const step& s : align(predicted, next)) {
    put_varint(control, static_cast<std::uint64_t>(s.add));
    put_varint(control, static_cast<std::uint64_t>(s.insert));
    put_signed_varint(control, s.seek);
    for (std::int64_t i = 0; i < s.add; ++i) {
      diff.push_back(static_cast<unsigned char>(next[s.new_at + i] - predicted[s.old_at + i]));
    }
    extra.insert(extra.end(), next.begin() + s.new_at + s.add,
                 next.begin() + s.new_at + s.add + s.insert);
  }
}

void count_references(const references& found, make_report& made) {
  made.old_relative = made.old_absolute = 0;
  for (std::uint64_t at = found.next(0, found.size); at < found.size;
       at = found.next(at + 1, found.size)) {
    ++(references::test(found.relative, at) ? made.old_relative : made.old_absolute);
  }
}

}  // namespace

outcome<bytes> make_patch(bytes old, bytes next, std::uint8_t kinds, make_report* report,
                          pe_format format) {
  if (format == pe_format::zstd && old.size() > pe_patch_zstd_old_max_bytes) {
    return failure{cause::decode,
                   publisher_text::old_program_too_large(pe_patch_zstd_old_max_bytes)};
  }
  if (old.size() > pe_patch_old_max_bytes) {
    return failure{cause::decode, publisher_text::old_program_too_large(pe_patch_old_max_bytes)};
  }
  memory_source old_file(old.data(), old.size());
  memory_source new_file(next.data(), next.size());
  auto old_program = read_image(old_file, publisher_text::old_program);
  if (!old_program) return old_program.error();
  auto new_program = read_image(new_file, publisher_text::new_program);
  if (!new_program) return new_program.error();
  auto old_found = find_references(old_file, *old_program, kinds, publisher_text::old_program);
  if (!old_found) return old_found.error();
  auto new_found = find_references(new_file, *new_program, kinds, publisher_text::new_program);
  if (!new_found) return new_found.error();
  patch_header header;
  header.kinds = kinds;
  header.old_size = old.size();
  crypto_generichash(header.old_digest, 32, old.data(), old.size(), nullptr, 0);
  header.new_size = next.size();
  crypto_generichash(header.new_digest, 32, next.data(), next.size(), nullptr, 0);

  make_report made;
  address_map map;
  if (kinds != 0) {
    map = map_of(old, *old_program, *old_found, next, *new_program, *new_found, made.votes);
  }
  auto tables = predict_tables(old_file, *old_program, map);
  if (!tables) return tables.error();
  bytes predicted(old.size());
  if (!old.empty()) {
    predict(*old_program, *old_found, map, *tables, old.data(), 0, 0, old.size(), predicted.data());
  }
  // Each program is let go once nothing more is taken from it, so that the
  // difference's suffix array and the compressor find the room.
  bytes().swap(old);
  count_references(*old_found, made);
  made.runs = map.runs.size();
  const bool with_zstd =
      format != pe_format::steps && predicted.size() <= pe_patch_zstd_old_max_bytes;
  if (with_zstd && format == pe_format::zstd) {
    auto made_zstd = zstd_patch(header, map, predicted, next, made);
    if (made_zstd) made.version = pe_patch_version_zstd;
    if (report) *report = made;
    return made_zstd;
  }
  // Both formats: zstd's beside the difference, which lines the programs up
  // on the other processors, so that making both takes about as long as the
  // slower.
  std::optional<outcome<bytes>> zstd_made;
  std::thread zstd_maker;
  if (with_zstd) {
    zstd_maker =
        std::thread([&] { zstd_made.emplace(zstd_patch(header, map, predicted, next, made)); });
  }
  bytes streams[3];
  write_difference(map, predicted, next, streams);
  if (zstd_maker.joinable()) zstd_maker.join();
  if (zstd_made && !*zstd_made) return zstd_made->error();
  bytes().swap(predicted);
  bytes().swap(next);
  bytes frames;
  for (int i = 0; i < 3; ++i) {
    auto packed = compress(streams[i]);
    if (!packed) return packed.error();
    header.frames[i] = packed->size();
    frames.insert(frames.end(), packed->begin(), packed->end());
  }
  bytes patch(pe_patch_header_size);
  write_header(header, patch.data());
  patch.insert(patch.end(), frames.begin(), frames.end());
  made.control = header.frames[0];
  made.diff = header.frames[1];
  made.extra = header.frames[2];
  made.steps_bytes = patch.size();
  made.version = pe_patch_version;
  if (zstd_made && (*zstd_made)->size() < patch.size()) {
    made.version = pe_patch_version_zstd;
    patch.swap(**zstd_made);
  }
  if (report) *report = made;
  return patch;
}

}  // namespace zul::pe
