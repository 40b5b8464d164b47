#include "update/ways.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sodium.h>

#include "delta/decode.h"
#include "platform/platform.h"
#include "verify/minisign.h"

namespace zul {
namespace {

constexpr std::size_t read_buffer_bytes = 64u << 10;

// The old release a zstd patch starts from, read whole: zstd refers back
// into it anywhere. One over the limit is refused before any of it is read;
// the size is checked while reading too, as the file may have changed.
outcome<std::vector<unsigned char>> read_base(const std::string& path) {
  const auto unreadable = [&path](const std::string& why) {
    return failure{cause::decode,
                   "No se pudo leer " + path + " para aplicar el parche: " + why + "."};
  };
  const auto too_large = [&path]() {
    return failure{cause::decode, "No se aplica un parche zstd a " + path + ": supera " +
                                      std::to_string(patch_base_max_bytes) + " bytes."};
  };
  file_handle file(std::fopen(path.c_str(), "rb"));
  if (!file) return unreadable(describe_error(errno));
  auto length = platform::file_length(file.get(), path);
  if (!length) return unreadable(describe_error(errno));
  if (*length > patch_base_max_bytes) return too_large();
  std::vector<unsigned char> content;
  content.reserve(static_cast<std::size_t>(*length));
  std::vector<unsigned char> buffer(read_buffer_bytes);
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    if (content.size() + got > patch_base_max_bytes) return too_large();
    content.insert(content.end(), buffer.begin(), buffer.begin() + got);
  }
  if (std::ferror(file.get())) return unreadable(describe_error(errno));
  return content;
}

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
  ways.push_back({way_kind::raw, release_url, "raw"});
  return ways;
}

release_decoder::release_decoder(const release_way& way, const std::string& target,
                                 const staged_file& staged, const transfer_limits& limits,
                                 chunk_observer observer)
    : way_(way),
      target_(target),
      staged_(staged),
      limits_{limits.max_bytes,
              way.kind == way_kind::patch ? patch_window_log_max : compressed_window_log_max},
      observer_(observer) {}

chunk_observer release_decoder::input() {
  return {feed, this, restart};
}

outcome<void> release_decoder::finish() {
  if (!decoding_) return decoding_;
  if (bsdiff_) return bsdiff_->apply(target_, staged_.file(), staged_.path(), observer_);
  if (pe_) return pe_->apply(target_, staged_.file(), staged_.path(), observer_);
  if (decoder_) return decoder_->finish();
  // Nothing arrived, or too little to tell a patch's kind: a decoder fed
  // nothing reports the truncated frame, without reading the old release.
  auto unfed = frame_decoder::create(way_.url, staged_.file(), staged_.path(), limits_);
  return unfed ? unfed->finish() : outcome<void>(unfed.error());
}

outcome<void> release_decoder::start() {
  if (way_.kind == way_kind::patch && head_ == bsdiff_magic) {
    bsdiff_.emplace(way_.url, limits_.max_output);
    return {};
  }
  if (way_.kind == way_kind::patch && head_.size() >= pe_patch_kind_size &&
      std::memcmp(head_.data(), pe_patch_kind, pe_patch_kind_size) == 0) {
    pe_.emplace(way_.url, limits_.max_output);
    return {};
  }
  // The old release is read only for a zstd patch the server has: most
  // runs ask for one that is not there, and their memory stays flat.
  if (way_.kind == way_kind::patch && !base_read_) {
    auto read = read_base(target_);
    if (!read) return read.error();
    base_ = std::move(*read);
    base_read_ = true;
  }
  auto decoder = frame_decoder::create(way_.url, staged_.file(), staged_.path(), limits_,
                                       {base_.data(), base_.size()}, observer_);
  if (!decoder) return decoder.error();
  decoder_.emplace(std::move(*decoder));
  return {};
}

outcome<void> release_decoder::take(const unsigned char* data, std::size_t size) {
  if (pe_) return pe_->feed(data, size);
  return bsdiff_ ? bsdiff_->feed(data, size) : decoder_->feed(data, size);
}

void release_decoder::feed(void* self, const unsigned char* data, std::size_t size) {
  auto& decoder = *static_cast<release_decoder*>(self);
  if (!decoder.decoding_ || size == 0) return;
  if (!decoder.decoder_ && !decoder.bsdiff_ && !decoder.pe_) {
    // A patch tells its kind by its first bytes: bsdiff's magic, or else
    // zstd's (whose decoder refuses anything else).
    if (decoder.way_.kind == way_kind::patch) {
      const std::size_t taken = std::min(size, bsdiff_magic_size - decoder.head_.size());
      decoder.head_.append(reinterpret_cast<const char*>(data), taken);
      data += taken;
      size -= taken;
      if (decoder.head_.size() < bsdiff_magic_size &&
          (std::memcmp(decoder.head_.data(), bsdiff_magic, decoder.head_.size()) == 0 ||
           std::memcmp(decoder.head_.data(), pe_patch_kind,
                       std::min(decoder.head_.size(), pe_patch_kind_size)) == 0)) {
        return;
      }
    }
    decoder.decoding_ = decoder.start();
    const auto* head = reinterpret_cast<const unsigned char*>(decoder.head_.data());
    if (decoder.decoding_) decoder.decoding_ = decoder.take(head, decoder.head_.size());
  }
  if (decoder.decoding_) decoder.decoding_ = decoder.take(data, size);
}

void release_decoder::restart(void* self) {
  auto& decoder = *static_cast<release_decoder*>(self);
  // The file may have changed on the server, and with it the patch's kind.
  decoder.decoding_ = decoder.decoder_ ? decoder.decoder_->restart() : outcome<void>();
  decoder.decoder_.reset();
  decoder.bsdiff_.reset();
  decoder.pe_.reset();
  decoder.head_.clear();
}

outcome<void> try_each_way(const std::vector<release_way>& ways,
                           const std::function<outcome<void>(const release_way&)>& attempt) {
  std::string earlier;
  for (std::size_t i = 0;; ++i) {
    auto done = attempt(ways[i]);
    if (done) return done;
    failure error = done.error();
    if (!error.message.empty() && error.message.back() != '.') error.message += '.';
    if (i + 1 == ways.size() || local(error)) {
      if (!earlier.empty()) error.message += " Antes:" + earlier;
      return error;
    }
    if (!silent(error)) earlier += " " + error.message;
  }
}

}  // namespace zul
