#include "delta/zstd/patch.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "base/file_handle.h"
#include "delta/messages.h"
#include "delta/zstd/frame.h"
#include "platform/platform.h"

namespace zul {
namespace {

constexpr std::size_t read_buffer_bytes = 64u << 10;

// The old release a zstd patch starts from, read whole: zstd refers back
// into it anywhere. One over the limit is refused before any of it is read;
// the size is checked while reading too, as the file may have changed.
outcome<std::vector<unsigned char>> read_base(const std::string& path) {
  const auto unreadable = [&path](const std::string& why) {
    return failure{cause::decode, delta_text::cannot_read_old(path, why)};
  };
  const auto too_large = [&path]() {
    return failure{cause::decode, delta_text::zstd_base_too_large(path, patch_base_max_bytes)};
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

// A frame decoder as a patch decoder; it owns the prefix the frame refers to.
class frame_patch_decoder : public patch_decoder {
 public:
  explicit frame_patch_decoder(std::vector<unsigned char> base) : base_(std::move(base)) {}

  outcome<void> start(const patch_io& io, int window_log_max) {
    auto decoder =
        frame_decoder::create(io.source, io.output, io.output_path, {io.max_output, window_log_max},
                              {base_.data(), base_.size()}, io.observer);
    if (!decoder) return decoder.error();
    frame_.emplace(std::move(*decoder));
    return {};
  }

  outcome<void> feed(const unsigned char* data, std::size_t size) override {
    return frame_->feed(data, size);
  }
  outcome<void> restart() override { return frame_->restart(); }
  outcome<void> finish() override { return frame_->finish(); }

 private:
  std::vector<unsigned char> base_;  // before frame_, which refers into it
  std::optional<frame_decoder> frame_;
};

outcome<std::unique_ptr<patch_decoder>> create_with(std::vector<unsigned char> base,
                                                    const patch_io& io, int window_log_max) {
  auto decoder = std::make_unique<frame_patch_decoder>(std::move(base));
  if (auto started = decoder->start(io, window_log_max); !started) return started.error();
  return std::unique_ptr<patch_decoder>(std::move(decoder));
}

recognition recognise(const unsigned char*, std::size_t) {
  return recognition::yes;
}

outcome<std::unique_ptr<patch_decoder>> create(const patch_io& io) {
  auto base = read_base(io.old_path);
  if (!base) return base.error();
  return create_with(std::move(*base), io, patch_window_log_max);
}

}  // namespace

const patch_kind zstd_patch_kind{"zstd", recognise, create};

outcome<std::unique_ptr<patch_decoder>> create_compressed_decoder(const patch_io& io) {
  return create_with({}, io, compressed_window_log_max);
}

}  // namespace zul
