#include "delta/pe/apply.h"

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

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

constexpr std::size_t chunk_bytes = 64u << 10;
constexpr std::size_t digest_bytes = 32;

failure refuse(const patch_io& io, const std::string& reason) {
  return failure{cause::decode, delta_text::cannot_rebuild(io.source, reason)};
}

// One of the patch's zstd frames.
class zstd_block : public block_stream {
 public:
  using block_stream::block_stream;

  outcome<void> open() {
    context_.reset(ZSTD_createDCtx());
    if (!context_ || ZSTD_isError(ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax,
                                                         pe_patch_window_log_max))) {
      return fail(delta_text::no_memory_for("zstd"));
    }
    return {};
  }

 private:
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
      if (left == 0) {
        ended_ = true;
      } else if (buffer.pos == 0 && in_.pos == in_before) {
        return fail(delta_text::block_ends_early(name()));
      }
    }
    return buffer.pos;
  }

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
  predicted_old(old_file& file, const pe::image& program, const pe::references& found,
                const pe::address_map& map, const pe::predicted_tables& tables)
      : file_(file),
        program_(program),
        found_(found),
        map_(map),
        tables_(tables),
        raw_(new unsigned char[chunk_bytes + 2 * prediction_reach]) {}

  std::uint64_t size() const override { return file_.size(); }

  outcome<void> read(std::uint64_t at, unsigned char* out, std::size_t size) override {
    while (size > 0) {
      const std::size_t part = std::min(size, chunk_bytes);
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
  crypto_generichash_state state;
  chunk_observer next;

  void observe(const unsigned char* data, std::size_t size) {
    crypto_generichash_update(&state, data, size);
    if (next.observe) next.observe(data, size);
  }
};

// Reads all of `file` into a BLAKE2b-256 digest.
outcome<void> digest_of(old_file& file, unsigned char* digest) {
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

class pe_decoder : public held_decoder {
 public:
  explicit pe_decoder(const patch_io& io) : held_decoder(io, pe_patch_max_bytes) {}

 private:
  outcome<void> apply() override {
    auto header = read_header();
    if (!header) return header.error();
    // The old program: its size and digest first, so that a patch made from
    // another file stops here.
    old_file old;
    if (auto opened = old.open(io_.old_path); !opened) return opened;
    if (auto same = check_old(old, *header); !same) return same;
    auto program = pe::read_image(old, io_.old_path);
    if (!program) return refuse_because(program.error());
    auto found = pe::find_references(old, *program, header->kinds, io_.old_path);
    if (!found) return refuse_because(found.error());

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
    auto tables = pe::predict_tables(old, *program, *map);
    if (!tables) return refuse_because(tables.error());
    predicted_old predicted(old, *program, *found, *map, *tables);

    hashing_observer hashing{{}, io_.observer};
    crypto_generichash_init(&hashing.state, nullptr, 0, digest_bytes);
    patch_io hashed = io_;
    hashed.observer = {chunk_observer::bytes::member<&hashing_observer::observe>(hashing), {}};
    pe_steps steps(control);
    if (auto applied = apply_steps({steps, diff, extra, predicted, old, header->new_size}, hashed);
        !applied) {
      return applied;
    }
    unsigned char digest[digest_bytes];
    crypto_generichash_final(&hashing.state, digest, sizeof digest);
    if (sodium_memcmp(digest, header->new_digest, sizeof digest) != 0) {
      return refuse(io_, delta_text::not_the_announced_file);
    }
    return {};
  }

  // The header, with its frames filling the rest of the patch exactly.
  outcome<pe::patch_header> read_header() const {
    if (patch_.size() < pe_patch_header_size) return refuse(io_, delta_text::truncated);
    unsigned char bytes[pe_patch_header_size];
    patch_.copy(0, bytes, sizeof bytes);
    auto header = pe::read_header(bytes, io_.source);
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

  // Succeeds when `old` is the file the patch was made from.
  outcome<void> check_old(old_file& old, const pe::patch_header& header) const {
    if (old.size() != header.old_size) return refuse(io_, delta_text::other_size(io_.old_path));
    if (header.old_size > pe_patch_old_max_bytes) {
      return refuse(io_, delta_text::old_too_large(io_.old_path, pe_patch_old_max_bytes));
    }
    unsigned char digest[digest_bytes];
    if (auto read = digest_of(old, digest); !read) return read;
    if (sodium_memcmp(digest, header.old_digest, sizeof digest) != 0) {
      return refuse(io_, delta_text::other_content(io_.old_path));
    }
    return {};
  }

  // A refusal for a reason given by another step.
  failure refuse_because(const failure& why) const {
    return failure{cause::decode, delta_text::cannot_rebuild_because(io_.source, why.message)};
  }
};

recognition recognise(const unsigned char* head, std::size_t size) {
  return recognise_magic(head, size, pe_patch_magic, pe_patch_magic_size);
}

}  // namespace

const patch_kind pe_patch_kind{"pe", recognise, create_decoder<pe_decoder>};

}  // namespace zul
