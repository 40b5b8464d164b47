#include "transfer/resume.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "base/field_line.h"
#include "base/liveness.h"
#include "base/paths.h"
#include "transfer/messages.h"

namespace zul {
namespace {

constexpr const char* kept_suffix = ".partial";
constexpr const char* validator_suffix = ".validator";
constexpr std::size_t validator_max_bytes = 1024;
constexpr const char* hex_digits = "0123456789abcdef";
constexpr const char* way_letters = "abcdefghijklmnopqrstuvwxyz0123456789-";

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

// "<length of the whole file, 0 when unknown>\n<validator>\n": a line of
// two fields, one to a line, as the validator may hold spaces. Anything else
// leaves the validator empty, and the held bytes are then not used.
void read_validator(const std::string& path, std::uint64_t& total, std::string& validator) {
  constexpr std::size_t file_max_bytes = 20 + 1 + validator_max_bytes + 1;
  const file_handle in = platform::open_file(path, "rb");
  if (!in) return;
  std::string text(file_max_bytes + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), in.get()));
  if (text.size() > file_max_bytes) return;
  const auto fields = read_field_line(text, 2, '\n');
  if (!fields) return;
  const auto length = decimal_field((*fields)[0]);
  if (!length || !usable_validator((*fields)[1])) return;
  total = *length;
  validator = (*fields)[1];
}

outcome<void> write_validator(const std::string& path, std::uint64_t total,
                              const std::string& validator) {
  const std::string text = field_line({std::to_string(total), validator}, '\n');
  errno = 0;
  file_handle file = platform::open_file(path, "wb");
  if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fclose(file.release()) != 0) {
    const int error = errno != 0 ? errno : EIO;
    platform::remove_file(path);
    return failure{cause::file, transfer_text::cannot_write(path, describe_error(error))};
  }
  return {};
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

outcome<void> kept_transfer::complete(transfer_session& session, const kept_request& request,
                                      const retry_policy& retry, chunk_observer observer) {
  request.bounds.waits.begin();
  if (!file_) return failure{cause::file, transfer_text::cannot_open(path_)};
  // Held bytes are only worth keeping with a validator that can guard their
  // continuation, and when they are no more than the whole file.
  restart_needed_ = validator_.empty() || !hash_held(observer) || (total_ != 0 && held_ > total_);
  long pause_ms = retry.first_pause_ms;
  long waited_ms = 0;
  for (int attempts = 1;; ++attempts) {
    // Bytes the last answer did not continue, or that came without a
    // validator, cannot be continued safely.
    if (restart_needed_ || (held_ > 0 && validator_.empty())) {
      if (auto emptied = restart(observer); !emptied) {
        discard();
        return emptied;
      }
    }
    if (attempts == 1) resumed_ = held_ > 0;
    // A run killed after the last byte left the file complete.
    auto done =
        total_ != 0 && held_ == total_ ? outcome<void>() : attempt(session, request, observer);
    if (done) {
      if (auto finished = finish(); !finished) {
        discard();
        return finished;
      }
      return {};
    }
    const failure& why = done.error();
    // A retry would only wait once more for a server that stalls.
    if (why.cause != cause::network || attempts > retry.max_retries ||
        waited_ms + pause_ms > retry.wait_seconds * 1000L || request.bounds.waits.silence_spent()) {
      return give_up(why, attempts);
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

failure kept_transfer::give_up(const failure& why, int attempts) {
  // The bytes stay for the next run when more may come of the same file.
  const bool more_may_come = why.cause == cause::network || why.cause == cause::http_status;
  if (more_may_come && held_ > 0 && !validator_.empty() && !restart_needed_) {
    file_.reset();  // closing writes out what is still buffered
  } else {
    discard();
  }
  if (attempts == 1) return why;
  return failure{why.cause, transfer_text::after_attempts(why.message, attempts), why.http_status};
}

outcome<void> kept_transfer::attempt(transfer_session& session, const kept_request& request,
                                     chunk_observer observer) {
  const std::uint64_t from = held_;
  const auto count = [&](const unsigned char* data, std::size_t size) {
    held_ += size;
    if (observer.observe) observer.observe(data, size);
  };
  const auto accept = [&](const response_head& head) { return accept_head(head, from, observer); };
  range_request range;
  if (from > 0) range = {from, validator_};
  auto done = download_into(session, request.url, request.purpose, file_.get(), path_,
                            request.bounds, request.shown, {count, {}}, range, accept);
  // A server that cannot serve the range asked for is asked for the whole file.
  if (!done && done.error().cause == cause::http_status && done.error().http_status == 416 &&
      held_ > 0) {
    restart_needed_ = true;
    return failure{cause::network, done.error().message};
  }
  return done;
}

outcome<void> kept_transfer::accept_head(const response_head& head, std::uint64_t from,
                                         chunk_observer observer) {
  if (head.status == 206) {
    // Only the rest of the same file, to its end, continues what is held.
    if (!head.ranged || head.start != from || head.end != head.total || from == 0 ||
        (total_ != 0 && head.total != total_)) {
      restart_needed_ = true;
      return failure{cause::network, transfer_text::other_part(path_)};
    }
    total_ = head.total;
    return {};
  }
  // A whole file: the server ignored the range or its copy changed.
  if (from > 0) {
    if (auto emptied = restart(observer); !emptied) return emptied;
  }
  total_ = head.total;
  validator_ = usable_validator(head.validator) ? head.validator : std::string();
  const std::string sidecar = path_ + validator_suffix;
  if (validator_.empty()) {
    platform::remove_file(sidecar);
    return {};
  }
  return write_validator(sidecar, total_, validator_);
}

outcome<void> kept_transfer::hash_held(chunk_observer observer) {
  if (std::fseek(file_.get(), 0, SEEK_SET) != 0) {
    return failure{cause::file, transfer_text::cannot_read(path_)};
  }
  std::vector<unsigned char> buffer(64u << 10);
  held_ = 0;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file_.get())) > 0) {
    if (observer.observe) observer.observe(buffer.data(), got);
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
  if (held_ > 0 && observer.restart) observer.restart();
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
