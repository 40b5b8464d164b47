// The probe an installation makes of a new build of the updater before it
// keeps it (update/self/probe.h), made here on a copy of the published
// build: the POSIX build is started as it is, a Windows program under Wine
// when Wine is here ($ZUL_WINE names the command that runs one, `wine` by
// default; empty, none). Whatever the probe runs, it runs in a private
// folder of its own.
#pragma once

#include <cstdint>
#include <string>

#include "base/outcome.h"

namespace zul::check {

// A folder of this process's own in the system's temporary folder, removed
// with what it holds when dropped. Readable by everyone, so that Wine may
// run as another user, and writable by this user alone. Move-only.
class scratch_folder {
 public:
  static outcome<scratch_folder> create();

  scratch_folder(scratch_folder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  scratch_folder& operator=(scratch_folder&&) = delete;
  ~scratch_folder();

  const std::string& path() const { return path_; }

 private:
  explicit scratch_folder(std::string path) : path_(std::move(path)) {}

  std::string path_;
};

// A verified build of the updater to probe.
struct published_build {
  std::string path;       // the copy to run, in a scratch folder
  std::string name;       // as messages name it ("updater/7/updater.exe")
  std::uint64_t number;   // the build announced
  std::string signer;     // the id of the key that signed it, as minisign prints it
  std::string signature;  // its signature's id (signature_id)
};

enum class probe_how {
  proven,     // it answered as the announced build, trusting its signer
  refused,    // an installation would refuse it
  uncertain,  // under Wine it gave no answer (in time): Wine is not Windows, nor
              // are the libraries an installation gives it beside it here
  not_run,    // a Windows program, and no Wine here
};

struct build_probe {
  probe_how how;
  std::string why;  // for any but proven: what happened, naming the build
};

// Probes `build`, whose copy lies in `folder`, as an installation would;
// a Windows program finds beside it there whatever libraries the caller
// put there, as an installation gives a new build the ones its updater
// ships with.
build_probe probe_published_build(const published_build& build, const scratch_folder& folder);

}  // namespace zul::check
