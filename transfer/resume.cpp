#include "transfer/resume.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "base/liveness.h"
#include "transfer/messages.h"

namespace zul {
namespace {

constexpr const char* kept_suffix = ".partial";
constexpr const char* validator_suffix = ".validator";
constexpr std::size_t validator_max_bytes = 1024;
constexpr const char* hex_digits = "0123456789abcdef";
constexpr const char* way_letters = "abcdefghijklmnopqrstuvwxyz0123456789-";

std::string name_of(const std::string& path) {
  const auto separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool word_of(const std::string& text, const char* allowed, std::size_t max_length) {
  if (text.empty() || text.size() > max_length) return false;
  return text.find_first_not_of(allowed) == std::string::npos;
}

// A validator goes back to the server in a header: printable ASCII only.
bool usable_validator(const std::string& text) {
  if (text.empty() || text.size() > validator_max_bytes) return false;
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// "<length of the whole file, 0 when unknown>\n<validator>\n"; anything else
// leaves the validator empty, and the held bytes are then not used.
void read_validator(const std::string& path, std::uint64_t& total, std::string& validator) {
  std::ifstream in(path, std::ios::binary);
  std::string length;
  std::string value;
  if (!std::getline(in, length) || !std::getline(in, value) || !usable_validator(value) ||
      length.empty() || length.size() > 19 ||
      length.find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  total = std::stoull(length);
  validator = value;
}

outcome<void> write_validator(const std::string& path, std::uint64_t total,
                              const std::string& validator) {
  const std::string text = std::to_string(total) + "\n" + validator + "\n";
  errno = 0;
  file_handle file(std::fopen(path.c_str(), "wb"));
  if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fclose(file.release()) != 0) {
    const int error = errno != 0 ? errno : EIO;
    platform::remove_file(path);
    return failure{cause::file, transfer_text::cannot_write(path, describe_error(error))};
  }
  return {};
}

// What a response hook needs: the transfer and the observer of this attempt.
struct attempt_state {
  std::uint64_t* held;
  chunk_observer observer;
};

void count_and_observe(void* context, const unsigned char* data, std::size_t size) {
  auto& state = *static_cast<attempt_state*>(context);
  *state.held += size;
  if (state.observer.observe) state.observer.observe(state.observer.context, data, size);
}

}  // namespace

std::string kept_transfer::path_for(const std::string& target, const std::string& release_id,
                                    const std::string& way) {
  return target + "." + release_id + "." + way + kept_suffix;
}

outcome<kept_transfer> kept_transfer::open(const std::string& target, const std::string& release_id,
                                           const std::string& way) {
  if (!word_of(release_id, hex_digits, 64) || !word_of(way, way_letters, 32)) {
    return failure{cause::file, transfer_text::bad_kept_name(target, release_id, way)};
  }
  const std::string path = path_for(target, release_id, way);
  auto file = platform::open_kept_file(path);
  if (!file) return file.error();
  kept_transfer kept(path, std::move(*file));
  read_validator(path + validator_suffix, kept.total_, kept.validator_);
  return kept;
}

outcome<void> kept_transfer::complete(transfer_session& session, const std::string& url,
                                      const char* purpose, const transfer_limits& limits,
                                      progress shown, chunk_observer observer,
                                      const retry_policy& retry) {
  if (!file_) return failure{cause::file, transfer_text::cannot_open(path_)};
  // Held bytes are only worth keeping with a validator that can guard their
  // continuation, and when they are no more than the whole file.
  if (validator_.empty() || !hash_held(observer) || (total_ != 0 && held_ > total_)) {
    if (auto emptied = restart(observer); !emptied) {
      discard();
      return emptied;
    }
  }
  resumed_ = held_ > 0;

  long pause_ms = retry.first_pause_ms;
  long waited_ms = 0;
  for (int retries = 0;; ++retries) {
    // Bytes that came without a validator cannot be continued safely.
    if (held_ > 0 && validator_.empty()) {
      if (auto emptied = restart(observer); !emptied) {
        discard();
        return emptied;
      }
    }
    // A run killed after the last byte left the file complete.
    auto done = total_ != 0 && held_ == total_
                    ? outcome<void>()
                    : attempt(session, url, purpose, limits, shown, observer);
    if (done) {
      if (auto finished = finish(); !finished) {
        discard();
        return finished;
      }
      return {};
    }
    if (restart_needed_) {
      if (auto emptied = restart(observer); !emptied) {
        discard();
        return emptied;
      }
    }
    const failure& why = done.error();
    const bool cut = why.cause == cause::network;
    // A retry would only wait once more for a server that stalls.
    if (!cut || retries >= retry.max_retries || waited_ms + pause_ms > retry.wait_seconds * 1000L ||
        session.waits().silence_spent()) {
      const bool keep =
          (cut || why.cause == cause::http_status) && held_ > 0 && !validator_.empty();
      if (keep) {
        file_.reset();  // closing writes out what is still buffered
      } else {
        discard();
      }
      if (retries == 0) return why;
      return failure{why.cause, transfer_text::after_attempts(why.message, retries + 1),
                     why.http_status};
    }
    // A watcher hears that the run is alive through a long pause.
    for (long slept = 0; slept < pause_ms; slept += 250) {
      report_alive();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(250L, pause_ms - slept)));
    }
    waited_ms += pause_ms;
    pause_ms *= 2;
  }
}

outcome<void> kept_transfer::attempt(transfer_session& session, const std::string& url,
                                     const char* purpose, const transfer_limits& limits,
                                     progress shown, chunk_observer observer) {
  struct hook {
    kept_transfer* self;
    attempt_state* state;
    std::uint64_t from;
  };
  attempt_state state{&held_, observer};
  hook context{this, &state, held_};
  const auto accept = [](void* raw, const response_head& head) -> outcome<void> {
    auto& [self, state, from] = *static_cast<hook*>(raw);
    if (head.status == 206) {
      // Only the rest of the same file, to its end, continues what is held.
      if (!head.ranged || head.start != from || head.end != head.total || from == 0 ||
          (self->total_ != 0 && head.total != self->total_)) {
        self->restart_needed_ = true;
        return failure{cause::network, transfer_text::other_part(self->path_)};
      }
      self->total_ = head.total;
      return {};
    }
    // A whole file: the server ignored the range or its copy changed.
    if (from > 0) {
      if (auto emptied = self->restart(state->observer); !emptied) return emptied;
    }
    self->total_ = head.total;
    self->validator_ = usable_validator(head.validator) ? head.validator : std::string();
    const std::string sidecar = self->path_ + validator_suffix;
    if (self->validator_.empty()) {
      platform::remove_file(sidecar);
      return {};
    }
    return write_validator(sidecar, self->total_, self->validator_);
  };
  range_request range;
  if (held_ > 0) range = {held_, validator_};
  auto done = download_into(session, url, purpose, file_.get(), path_, limits, shown,
                            {count_and_observe, &state}, range, {accept, &context});
  // A server that cannot serve the range asked for is asked for the whole file.
  if (!done && done.error().cause == cause::http_status && done.error().http_status == 416 &&
      held_ > 0) {
    restart_needed_ = true;
    return failure{cause::network, done.error().message};
  }
  return done;
}

outcome<void> kept_transfer::hash_held(chunk_observer observer) {
  if (std::fseek(file_.get(), 0, SEEK_SET) != 0) {
    return failure{cause::file, transfer_text::cannot_read(path_)};
  }
  std::vector<unsigned char> buffer(64u << 10);
  held_ = 0;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file_.get())) > 0) {
    if (observer.observe) observer.observe(observer.context, buffer.data(), got);
    held_ += got;
  }
  // Reading and then writing the same stream needs a positioning call.
  if (std::ferror(file_.get()) || std::fseek(file_.get(), 0, SEEK_END) != 0) {
    return failure{cause::file, transfer_text::cannot_read(path_)};
  }
  return {};
}

outcome<void> kept_transfer::restart(chunk_observer observer) {
  // The observer has seen exactly the held bytes.
  if (held_ > 0 && observer.restart) observer.restart(observer.context);
  restart_needed_ = false;
  held_ = 0;
  total_ = 0;
  validator_.clear();
  platform::remove_file(path_ + validator_suffix);
  return platform::truncate_file(file_.get(), path_);
}

outcome<void> kept_transfer::finish() {
  if (!file_) return {};
  auto synced = platform::sync_file(file_.get(), path_);
  // Closing can still report a failed write that the flush did not.
  if (std::fclose(file_.release()) != 0 && synced) {
    return failure{cause::file, transfer_text::cannot_write(path_, describe_error(errno))};
  }
  return synced;
}

outcome<void> kept_transfer::commit_to(const std::string& target) {
  if (auto finished = finish(); !finished) return finished;
  if (auto replaced = platform::replace_file(path_, target); !replaced) return replaced;
  platform::remove_file(path_ + validator_suffix);
  return {};
}

void kept_transfer::discard() {
  file_.reset();
  platform::remove_file(path_);
  platform::remove_file(path_ + validator_suffix);
}

namespace {

// The release id of `name` (without folder) when it is a kept transfer
// beside `target`, "<target>.<release id>.<way>.partial" or its
// ".validator"; nothing otherwise.
std::optional<std::string> kept_transfer_id(const std::string& target, const std::string& name) {
  std::string rest = name.substr(std::min(name.size(), name_of(target).size() + 1));
  if (ends_with(rest, validator_suffix)) {
    rest.resize(rest.size() - std::string(validator_suffix).size());
  }
  if (!ends_with(rest, kept_suffix)) return std::nullopt;
  rest.resize(rest.size() - std::string(kept_suffix).size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string id = rest.substr(0, dot);
  if (!word_of(id, hex_digits, 64) || !word_of(rest.substr(dot + 1), way_letters, 32)) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

void remove_other_transfers(const std::string& target, const std::string& release_id) {
  platform::remove_files_beside(target, [&](const std::string& name) {
    const auto id = kept_transfer_id(target, name);
    return id && *id != release_id;
  });
}

void remove_transfers_of(const std::string& target, const std::string& release_id) {
  platform::remove_files_beside(target, [&](const std::string& name) {
    return kept_transfer_id(target, name) == release_id;
  });
}

}  // namespace zul
