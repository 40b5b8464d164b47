#include "delta/pe/apply.h"

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/error_text.h"
#include "base/liveness.h"
#include "delta/held_patch.h"
#include "delta/messages.h"
#include "delta/old_file.h"
#include "delta/pe/format.h"
#include "delta/pe/image.h"
#include "delta/pe/prediction.h"
#include "delta/steps.h"

namespace zul {
namespace {

using pe::prediction_reach;

// Also the most that predicted_old hands to one predict call, and so what sizes its buffer.
constexpr std::size_t chunk_bytes = 64u << 10;
constexpr std::size_t digest_bytes = 32;

// For refusals worded as a reason; a failure that already carries a whole sentence goes through
// pe_decoder::refuse_because.
failure refuse(const patch_io& io, const std::string& reason) {
  return failure{cause::decode, delta_text::cannot_rebuild(io.source, reason)};
}

// One of the patch's zstd frames.
class zstd_block : public block_stream {
 public:
  using block_stream::block_stream;

  // `prefix`, when given, is what the frame refers back into; it must
  // outlive the block.
  outcome<void> open(int window_log_max = pe_patch_window_log_max,
                     const unsigned char* prefix = nullptr, std::size_t prefix_size = 0) {
    context_.reset(ZSTD_createDCtx());
    if (!context_ ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, window_log_max)) ||
        (prefix != nullptr &&
         ZSTD_isError(ZSTD_DCtx_refPrefix(context_.get(), prefix, prefix_size)))) {
      return fail(delta_text::no_memory_for("zstd"));
    }
    return {};
  }

 private:
  // Loops until there is at least one byte to return, because zstd may take input, such as a frame
  // header, without giving output. A result of 0 therefore means that the frame has ended.
  outcome<std::size_t> decompress(unsigned char* out, std::size_t capacity) override {
    ZSTD_outBuffer buffer{out, capacity, 0};
    while (buffer.pos == 0 && !ended_) {
      // The patch is held in pieces: zstd is given one at a time.
      if (in_.pos == in_.size) {
        const auto [bytes, size] = next_input();
        in_ = {bytes, size, 0};
      }
      const std::size_t in_before = in_.pos;
      const std::size_t left = ZSTD_decompressStream(context_.get(), &buffer, &in_);
      if (ZSTD_isError(left)) return fail(delta_text::block_invalid("zstd", name()));
      // zstd returns 0 only when the frame is fully decoded and flushed; ended_ then keeps later
      // calls from starting on whatever follows it.
      if (left == 0) {
        // No byte out and no byte taken in means that the input ran out inside the frame. Without
        // this test a truncated block would loop for ever.
        ended_ = true;
      } else if (buffer.pos == 0 && in_.pos == in_before) {
        return fail(delta_text::block_ends_early(name()));
      }
    }
    return buffer.pos;
  }

  // Leftovers can be in two places: the piece zstd was last given, or pieces not handed over yet.
  bool unused_input() const override { return in_.pos != in_.size || input_left(); }

  failure fail(const std::string& reason) const {
    return failure{cause::decode, delta_text::cannot_rebuild(source(), reason)};
  }

  struct decompressor_freer {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
  };
  std::unique_ptr<ZSTD_DCtx, decompressor_freer> context_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
};

// Reads each step from the control block as three varints: bytes to add, bytes to insert, then a
// signed seek. The map must already have been read from the same stream, or its numbers would be
// taken for steps.
class pe_steps : public step_source {
 public:
  explicit pe_steps(block_stream& control) : control_(control) {}

  outcome<void> next(step& out) override {
    auto add = pe::read_varint(control_);
    if (!add) return add.error();
    auto insert = pe::read_varint(control_);
    if (!insert) return insert.error();
    auto seek = pe::read_signed_varint(control_);
    if (!seek) return seek.error();
    out = {*add, *insert, *seek};
    return {};
  }

  outcome<void> check_end() override { return control_.check_end(); }

 private:
  block_stream& control_;
};

// The old program as predicted: its bytes with every reference moved.
class predicted_old : public byte_source {
 public:
  // Keeps references to all its arguments except the buffer it allocates, so they must outlive it;
  // in pe_decoder::apply they are locals declared earlier.
  predicted_old(old_file& file, const pe::image& program, const pe::references& found,
                const pe::address_map& map, const pe::predicted_tables& tables)
      : file_(file),
        program_(program),
        found_(found),
        map_(map),
        tables_(tables),
        raw_(new unsigned char[chunk_bytes + 2 * prediction_reach]) {}

  std::uint64_t size() const override { return file_.size(); }

  // Works in parts of at most chunk_bytes, reading each with up to prediction_reach extra bytes on
  // both sides, so that predict can look past the part's edges. The buffer has room for one part
  // and both margins.
  outcome<void> read(std::uint64_t at, unsigned char* out, std::size_t size) override {
    while (size > 0) {
      const std::size_t part = std::min(size, chunk_bytes);
      // The offset is unsigned, so near the start of the file the subtraction would wrap; the
      // margin is cut at 0 here and at the file's end below.
      const std::uint64_t raw_at = at >= prediction_reach ? at - prediction_reach : 0;
      const std::uint64_t raw_end =
          std::min<std::uint64_t>(file_.size(), at + part + prediction_reach);
      if (auto read = file_.read(raw_at, raw_.get(), static_cast<std::size_t>(raw_end - raw_at));
          !read) {
        return read;
      }
      pe::predict(program_, found_, map_, tables_, raw_.get(), raw_at, at, part, out);
      at += part;
      out += part;
      size -= part;
    }
    return {};
  }

 private:
  old_file& file_;
  const pe::image& program_;
  const pe::references& found_;
  const pe::address_map& map_;
  const pe::predicted_tables& tables_;
  std::unique_ptr<unsigned char[]> raw_;
};

// Hashes what is written before the caller's observer sees it.
struct hashing_observer {
  // Must be initialised before the first write and finished only after the last; apply does both.
  crypto_generichash_state state;
  chunk_observer next;

  void observe(const unsigned char* data, std::size_t size) {
    crypto_generichash_update(&state, data, size);
    if (next.observe) next.observe(data, size);
  }
};

// Reads all of `file` into a BLAKE2b-256 digest.
outcome<void> digest_of(old_file& file, unsigned char* digest) {
  // Full chunks exceed old_file's limit for direct reads, so they do not pass through its blocks.
  // A file of 150000 bytes is read as 65536, 65536 and 18928, and only that last part is served
  // from blocks.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest_bytes);
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[chunk_bytes]);
  for (std::uint64_t at = 0; at < file.size();) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, file.size() - at));
    if (auto read = file.read(at, bytes.get(), size); !read) return read;
    crypto_generichash_update(&state, bytes.get(), size);
    at += size;
  }
  crypto_generichash_final(&state, digest, digest_bytes);
  return {};
}

// What both formats share: the header, and the old program checked and
// read before anything else.
class pe_base_decoder : public held_decoder {
 public:
  pe_base_decoder(const patch_io& io, std::uint16_t version)
      : held_decoder(io, pe_patch_max_bytes), version_(version) {}

 protected:
  // The old program the patch names, its image and its references.
  struct old_program {
    old_file file;
    pe::image program;
    pe::references found;
  };

  // Opens the old program and checks it is the one `header` names (its size
  // and digest first, so that a patch made from another file stops there),
  // then reads its image and references into `old`.
  outcome<void> load_old(const pe::patch_header& header, std::uint64_t max_old,
                         old_program& old) const {
    if (auto opened = old.file.open(io_.old_path); !opened) return opened;
    if (auto same = check_old(old.file, header, max_old); !same) return same;
    auto program = pe::read_image(old.file, io_.old_path);
    if (!program) return refuse_because(program.error());
    old.program = std::move(*program);
    auto found = pe::find_references(old.file, old.program, header.kinds, io_.old_path);
    if (!found) return refuse_because(found.error());
    old.found = std::move(*found);
    return {};
  }

  // The header, with its frames filling the rest of the patch exactly.
  outcome<pe::patch_header> read_header() const {
    if (patch_.size() < pe_patch_header_size) return refuse(io_, delta_text::truncated);
    unsigned char bytes[pe_patch_header_size];
    patch_.copy(0, bytes, sizeof bytes);
    auto header = pe::read_header(bytes, io_.source, version_);
    if (!header) return header;
    if (header->new_size > io_.max_output) {
      return failure{
          cause::too_large,
          delta_text::cannot_rebuild(io_.source, delta_text::result_too_large(io_.max_output))};
    }
    std::uint64_t room = patch_.size() - pe_patch_header_size;
    for (const std::uint64_t frame : header->frames) {
      if (frame > room) return refuse(io_, delta_text::blocks_outside);
      room -= frame;
    }
    if (room != 0) return refuse(io_, delta_text::data_after_blocks);
    return header;
  }

  // Succeeds when what `hashing` saw is the file the header names.
  outcome<void> check_new(hashing_observer& hashing, const pe::patch_header& header) const {
    unsigned char digest[digest_bytes];
    crypto_generichash_final(&hashing.state, digest, sizeof digest);
    if (sodium_memcmp(digest, header.new_digest, sizeof digest) != 0) {
      return refuse(io_, delta_text::not_the_announced_file);
    }
    return {};
  }

  // A refusal for a reason given by another step.
  failure refuse_because(const failure& why) const {
    return failure{cause::decode, delta_text::cannot_rebuild_because(io_.source, why.message)};
  }

 private:
  // Succeeds when `old` is the file the patch was made from.
  outcome<void> check_old(old_file& old, const pe::patch_header& header,
                          std::uint64_t max_old) const {
    if (old.size() != header.old_size) return refuse(io_, delta_text::other_size(io_.old_path));
    if (header.old_size > max_old) {
      return refuse(io_, delta_text::old_too_large(io_.old_path, max_old));
    }
    unsigned char digest[digest_bytes];
    if (auto read = digest_of(old, digest); !read) return read;
    if (sodium_memcmp(digest, header.old_digest, sizeof digest) != 0) {
      return refuse(io_, delta_text::other_content(io_.old_path));
    }
    return {};
  }

  std::uint16_t version_;
};

// Version 1: the steps of a difference from the prediction.
class pe_decoder : public pe_base_decoder {
 public:
  explicit pe_decoder(const patch_io& io) : pe_base_decoder(io, pe_patch_version) {}

 private:
  outcome<void> apply() override {
    auto header = read_header();
    if (!header) return header.error();
    old_program old;
    if (auto loaded = load_old(*header, pe_patch_old_max_bytes, old); !loaded) return loaded;

    const std::uint64_t control_at = pe_patch_header_size;
    const std::uint64_t diff_at = control_at + header->frames[0];
    const std::uint64_t extra_at = diff_at + header->frames[1];
    zstd_block control(patch_, control_at, diff_at, io_.source, delta_text::control_block);
    zstd_block diff(patch_, diff_at, extra_at, io_.source, delta_text::diff_block);
    zstd_block extra(patch_, extra_at, patch_.size(), io_.source, delta_text::extra_block);
    for (zstd_block* block : {&control, &diff, &extra}) {
      if (auto opened = block->open(); !opened) return opened;
    }
    auto map = pe::read_map(control);
    if (!map) return map.error();
    auto tables = pe::predict_tables(old.file, old.program, *map);
    if (!tables) return refuse_because(tables.error());
    predicted_old predicted(old.file, old.program, old.found, *map, *tables);

    hashing_observer hashing{{}, io_.observer};
    crypto_generichash_init(&hashing.state, nullptr, 0, digest_bytes);
    patch_io hashed = io_;
    hashed.observer = {chunk_observer::bytes::member<&hashing_observer::observe>(hashing), {}};
    pe_steps steps(control);
    if (auto applied =
            apply_steps({steps, diff, extra, predicted, old.file, header->new_size}, hashed);
        !applied) {
      return applied;
    }
    return check_new(hashing, *header);
  }
};

// Version 2: the new program as zstd gives it back from the whole predicted
// old program. The work is zstd's over the patch and the output, and the
// prediction's over the old program, as for a genuine patch of that size.
class pe_zstd_decoder : public pe_base_decoder {
 public:
  explicit pe_zstd_decoder(const patch_io& io) : pe_base_decoder(io, pe_patch_version_zstd) {}

 private:
  outcome<void> apply() override {
    auto header = read_header();
    if (!header) return header.error();
    if (header->frames[2] != 0) return refuse(io_, delta_text::bad_header);
    old_program old;
    if (auto loaded = load_old(*header, pe_patch_zstd_old_max_bytes, old); !loaded) return loaded;

    const std::uint64_t map_at = pe_patch_header_size;
    const std::uint64_t body_at = map_at + header->frames[0];
    zstd_block map_block(patch_, map_at, body_at, io_.source, delta_text::map_block);
    if (auto opened = map_block.open(); !opened) return opened;
    auto map = pe::read_map(map_block);
    if (!map) return map.error();
    if (auto end = map_block.check_end(); !end) return end;
    auto tables = pe::predict_tables(old.file, old.program, *map);
    if (!tables) return refuse_because(tables.error());
    const auto old_size = static_cast<std::size_t>(old.file.size());
    std::unique_ptr<unsigned char[]> prefix(new unsigned char[old_size]);
    predicted_old predicted(old.file, old.program, old.found, *map, *tables);
    if (auto read = predicted.read(0, prefix.get(), old_size); !read) return read;

    zstd_block body(patch_, body_at, patch_.size(), io_.source, delta_text::body_block);
    if (auto opened = body.open(pe_patch_body_window_log_max, prefix.get(), old_size); !opened) {
      return opened;
    }
    hashing_observer hashing{{}, io_.observer};
    crypto_generichash_init(&hashing.state, nullptr, 0, digest_bytes);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk_bytes]);
    for (std::uint64_t left = header->new_size; left > 0;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_bytes));
      if (auto read = body.read(buffer.get(), size); !read) return read;
      // Applying a large patch takes a while: a watcher hears that it goes on.
      report_alive();
      errno = 0;
      if (std::fwrite(buffer.get(), 1, size, io_.output) != size) {
        return failure{cause::file, delta_text::cannot_write(
                                        io_.output_path, describe_error(errno != 0 ? errno : EIO))};
      }
      hashing.observe(buffer.get(), size);
      left -= size;
    }
    if (auto end = body.check_end(); !end) return end;
    return check_new(hashing, *header);
  }
};

// Version 1 answers for every version but 2, so that a patch of a format
// this updater does not know is refused at its header as unknown.
recognition recognise(const unsigned char* head, std::size_t size) {
  return recognise_magic(head, size, pe_patch_magic, pe_patch_magic_size);
}

constexpr unsigned char zstd_magic[] = {'Z', 'U', 'L', 'P', 'E', 0x1A, pe_patch_version_zstd, 0};

recognition recognise_zstd(const unsigned char* head, std::size_t size) {
  return recognise_magic(head, size, zstd_magic, sizeof zstd_magic);
}

}  // namespace

const patch_kind pe_patch_kind{"pe", recognise, create_decoder<pe_decoder>};
const patch_kind pe_zstd_patch_kind{"pe2", recognise_zstd, create_decoder<pe_zstd_decoder>};

const patch_kind& pe_kind_of(const unsigned char* head, std::size_t size) {
  return recognise_zstd(head, size) == recognition::yes ? pe_zstd_patch_kind : pe_patch_kind;
}

}  // namespace zul
