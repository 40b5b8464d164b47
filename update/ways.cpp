/*
 * Lists the places a release can be fetched from, tries them in order, and rebuilds the release
 * from a patch or compressed copy. A transfer drives release_decoder through the observer from
 * input(); feed and restart return nothing, so a failure waits in decoding_ until finish reports
 * it. A patch's bytes gather in head_ until recognise_patch names a kind, then start provides the
 * decoder and take hands it everything held.
 */
#include "update/ways.h"

#include <sodium.h>

#include "delta/kinds.h"
#include "delta/messages.h"
#include "delta/zstd/patch.h"

namespace zul {
namespace {

bool silent(const failure& error) {
  return error.cause == cause::http_status && error.http_status == 404;
}

// A failure here would repeat with any other way: the disk, or an
// application that keeps ZUL.exe locked.
bool local(const failure& error) {
  return error.cause == cause::file || error.cause == cause::busy;
}

}  // namespace

std::string patch_url(const std::string& release_url, const std::array<unsigned char, 64>& digest) {
  // Two digits for each of the 64 bytes and the terminating zero that sodium_bin2hex writes, 129
  // in all.
  char hex[2 * 64 + 1];
  sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
  const std::string folder = release_url.substr(0, release_url.rfind('/') + 1);
  return folder + "patches/" + hex + ".zst";
}

std::vector<release_way> release_ways(const std::string& release_url,
                                      const file_fingerprint* installed) {
  std::vector<release_way> ways;
  if (installed) {
    ways.push_back({way_kind::patch, patch_url(release_url, installed->digest), "patch"});
  }
  ways.push_back({way_kind::compressed, release_url + ".zst", "zstd"});
  // Added whatever is installed, so the list is never empty, which try_each_way needs.
  ways.push_back({way_kind::raw, release_url, "raw"});
  return ways;
}

release_decoder::release_decoder(const release_way& way, const std::string& target,
                                 const staged_file& staged, const transfer_limits& limits,
                                 chunk_observer observer)
    : release_decoder(way, target, staged.file(), staged.path(), limits, observer) {}

// Keeps a reference to the way, which must therefore outlive the decoder.
release_decoder::release_decoder(const release_way& way, const std::string& target,
                                 std::FILE* output, const std::string& output_path,
                                 const transfer_limits& limits, chunk_observer observer)
    : way_(way),
      io_{way.url, target, output, output_path, observer, limits.max_bytes},
      deciding_(way.kind == way_kind::patch) {}

chunk_observer release_decoder::input() {
  return {chunk_observer::bytes::member<&release_decoder::feed>(*this),
          chunk_observer::start_over::member<&release_decoder::restart>(*this)};
}

outcome<void> release_decoder::finish() {
  if (!decoding_) return decoding_;
  // After a restart decoder_ can still be the one from the previous attempt, so deciding_ has to
  // be checked as well: it tells whether this body's kind was recognised.
  if (decoder_ && !deciding_) return decoder_->finish();
  // Nothing arrived, or too little to tell a patch's kind.
  return failure{cause::decode, delta_text::cannot_rebuild(way_.url, delta_text::truncated)};
}

outcome<void> release_decoder::start(const patch_kind* kind) {
  deciding_ = false;
  // A patch that started over as the same kind keeps its decoder, and with
  // it what that decoder read of the old release.
  if (decoder_ && kind == kind_) return {};
  kind_ = kind;
  // The old decoder goes before the new one is created, so two never share the output in io_.
  decoder_.reset();
  auto created = kind ? kind->create(io_) : create_compressed_decoder(io_);
  if (!created) return created.error();
  decoder_ = std::move(*created);
  return {};
}

outcome<void> release_decoder::take(const unsigned char* data, std::size_t size) {
  if (!deciding_) {
    if (!decoder_) {
      if (auto started = start(nullptr); !started) return started;
    }
    return decoder_->feed(data, size);
  }
  // A chunk may be too short to decide on, so the whole head is offered to recognise_patch again
  // each time.
  head_.append(reinterpret_cast<const char*>(data), size);
  const patch_kind* kind = nullptr;
  const recognition said =
      recognise_patch(reinterpret_cast<const unsigned char*>(head_.data()), head_.size(), kind);
  // The last kind takes whatever the others do not: "no" never comes back.
  if (said != recognition::yes) return {};
  if (auto started = start(kind); !started) return started;
  std::string held;
  // head_ already includes the current chunk, so feeding what was held passes each byte on once.
  held.swap(head_);
  return decoder_->feed(reinterpret_cast<const unsigned char*>(held.data()), held.size());
}

void release_decoder::feed(const unsigned char* data, std::size_t size) {
  // Dropping empty chunks keeps a body without bytes from creating a decoder, which finish would
  // then ask for its result.
  if (!decoding_ || size == 0) return;
  decoding_ = take(data, size);
}

// Replaces an earlier failure with the result of the decoder's own restart, so bytes are accepted
// again. The decoder is kept because start reuses it if the kind turns out the same.
void release_decoder::restart() {
  // The file may have changed on the server, and with it the patch's kind.
  decoding_ = decoder_ ? decoder_->restart() : outcome<void>();
  deciding_ = way_.kind == way_kind::patch;
  head_.clear();
}

outcome<void> try_each_way(const std::vector<release_way>& ways,
                           const std::function<outcome<void>(const release_way&)>& attempt) {
  std::string earlier;
  // The loop needs no end condition: the last way always returns, by success or by the check on
  // its index.
  for (std::size_t i = 0;; ++i) {
    auto done = attempt(ways[i]);
    if (done) return done;
    failure error = done.error();
    if (!error.message.empty() && error.message.back() != '.') error.message += '.';
    // If the patch gives a 404, the compressed copy fails with "A" and the release itself with
    // "B", the message becomes "B. Antes: A."
    if (i + 1 == ways.size() || local(error)) {
      if (!earlier.empty()) error.message += " Antes:" + earlier;
      return error;
    }
    if (!silent(error)) earlier += " " + error.message;
  }
}

}  // namespace zul
