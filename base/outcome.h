// The result type every fallible function of the updater returns.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zul {

// Why a step failed. The entry point maps it to an exit status: a refused
// release (authenticity) and everything else (the update could not be done).
enum class cause {
  network,         // connection, time-out, cut transfer
  http_status,     // the server answered with a status other than 2xx
  too_large,       // the body exceeded the size allowed for it
  file,            // a local file could not be created, written, read or replaced
  busy,            // the installed application stayed locked
  version_format,  // the version file does not hold a release tag
  version_signature,  // the version file is not signed as this installation requires
  signature,       // the release or its signature failed the authenticity check
  decode,          // a patch or compressed copy did not decode
};

// A failed step: its cause and a one-line Spanish message (plain ASCII) that
// names the file or URL involved. `http_status` is set for cause::http_status.
struct failure {
  zul::cause cause;
  std::string message;
  long http_status = 0;
};

// Either a value or a failure.
template <typename T>
class [[nodiscard]] outcome {
 public:
  outcome(T value) : state_(std::move(value)) {}
  outcome(failure error) : state_(std::move(error)) {}

  explicit operator bool() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const failure& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, failure> state_;
};

// A step that yields nothing but may fail.
template <>
class [[nodiscard]] outcome<void> {
 public:
  outcome() = default;
  outcome(failure error) : error_(std::move(error)), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  const failure& error() const { return error_; }

 private:
  failure error_{cause::network, {}};
  bool failed_ = false;
};

}  // namespace zul
