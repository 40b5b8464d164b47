// The files of a server folder as installations get them: from the folder
// the publishing scripts wrote, before it is uploaded, or from its address
// once it is. A file is named by its path in the folder, its parts
// separated by '/', as the updater's addresses give it from an empty base
// ("120/ZUL.exe", "updater/7/updater.exe").
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/chunk_observer.h"
#include "base/outcome.h"
#include "transfer/session.h"

namespace zul::check {

// Where the files come from.
enum class source_kind {
  folder,   // the publisher's copy, as the web server will read it
  address,  // the server folder's http(s) address, fetched as installations do
};

class server_files {
 public:
  // `source` is a folder holding VERSION.txt, or an http(s) address ending
  // in "/ZUL/". Fails, with a message, for anything else.
  static outcome<server_files> open(const std::string& source);

  source_kind kind() const { return kind_; }

  // The folder (with its final '/') or the address `name` is read from.
  std::string where(const std::string& name) const;

 private:
  server_files(source_kind kind, std::string root) : kind_(kind), root_(std::move(root)) {}

  source_kind kind_;
  std::string root_;
};

// Reads the files of a server folder, one at a time: each thread has its
// own, since each holds its own connection to the server.
class file_reader {
 public:
  explicit file_reader(const server_files& files) : files_(files) {}

  // The whole of `name`, at most `max_bytes`.
  outcome<std::string> read(const std::string& name, std::uint64_t max_bytes);

  // Passes every byte of `name` to `observer` in order, at most `max_bytes`,
  // and writes them to `copy` when one is given.
  outcome<void> stream(const std::string& name, std::uint64_t max_bytes, chunk_observer observer,
                       std::FILE* copy = nullptr);

 private:
  outcome<transfer_session*> session();

  const server_files& files_;
  std::optional<transfer_session> session_;
};

// A failure of read or stream as installations would meet it: the web
// server's answer (404 for a missing file, 403 for one it cannot read)
// carried as cause::http_status; in a folder, a file that not every user
// may read is what a web server running as another user cannot read.
inline bool missing(const failure& error) {
  return error.cause == cause::http_status && error.http_status == 404;
}

}  // namespace zul::check
