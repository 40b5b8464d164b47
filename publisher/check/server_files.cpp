/*
 * Gives the check one way to read a server file by name, whether it lies in a local folder or
 * behind an http(s) address. server_files::open decides which and fixes the root, and where turns
 * a name into a path or an address. file_reader::stream does the reading, by download or from
 * disk, and read gathers its chunks into a string. In a folder, served runs first and turns
 * missing or closed files into the 404 or 403 a web server would answer, so callers can treat both
 * sources alike.
 */
#include "publisher/check/server_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/error_text.h"
#include "base/file_handle.h"
#include "publisher/check/messages.h"
#include "transfer/download.h"

namespace zul::check {
namespace {

// The limits of every request: generous, since the check waits for a
// server that is slow rather than give up on it, but bounded all the same.
constexpr long connect_seconds = 30;
constexpr long stall_seconds = 60;

bool starts_with(const std::string& text, const char* start) {
  return text.compare(0, std::strlen(start), start) == 0;
}

// The size is compared first because the subtraction is unsigned: for a text shorter than the end
// it would wrap, and compare would throw.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The folder's path of `name`: the updater encodes odd bytes of a tag as
// %XX in its addresses, which the web server decodes.
std::string decoded(const std::string& name) {
  std::string path;
  for (std::size_t at = 0; at < name.size(); ++at) {
    // Both digits must be there and be hexadecimal; otherwise the '%' is kept as it is. "%41"
    // gives 4 * 16 + 1 = 65, 'A', while "%4" stays "%4". Decoded bytes are not scanned again, so
    // "%2541" gives "%41".
    if (name[at] == '%' && at + 2 < name.size() && hex_value(name[at + 1]) >= 0 &&
        hex_value(name[at + 2]) >= 0) {
      path += static_cast<char>(hex_value(name[at + 1]) * 16 + hex_value(name[at + 2]));
      at += 2;
    } else {
      path += name[at];
    }
  }
  return path;
}

failure answered(long status, std::string why) {
  return {cause::http_status, std::move(why), status};
}

// Whether a web server running as another user would serve `name` from
// `root`: every folder on the way lets everyone in, and the file lets
// everyone read it. Answers as the server would.
outcome<void> served(const std::string& root, const std::string& name) {
  // Each turn checks one level, starting with the root. For "120/ZUL.exe" (11 characters) at goes
  // 0, 4, 12: the root, then the folder "120", then the file, as 12 is past the end.
  std::string path = root;
  std::size_t at = 0;
  for (;;) {
    struct stat about {};
    if (::stat(path.c_str(), &about) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        return answered(404, check_text::not_in_folder(root + name));
      }
      return failure{cause::file, check_text::cannot_read(path, describe_error(errno))};
    }
    const bool last = at > name.size();
    if (!last && !S_ISDIR(about.st_mode))
      return answered(404, check_text::not_in_folder(root + name));
    // Only the bit for other users counts, even when the check itself could enter the folder as
    // its owner.
    if (!last && !(about.st_mode & S_IXOTH)) {
      return answered(403, check_text::folder_closed(path, about.st_mode & 07777));
    }
    if (last) {
      if (!S_ISREG(about.st_mode)) return answered(404, check_text::not_in_folder(path));
      if (!(about.st_mode & S_IROTH)) {
        return answered(403, check_text::file_closed(path, about.st_mode & 07777));
      }
      return {};
    }
    const std::size_t slash = name.find('/', at);
    const std::size_t end = slash == std::string::npos ? name.size() : slash;
    path = root + name.substr(0, end);
    at = end + 1;
  }
}

}  // namespace

outcome<server_files> server_files::open(const std::string& source) {
  if (starts_with(source, "http://") || starts_with(source, "https://")) {
    if (!ends_with(source, "/ZUL/"))
      return failure{cause::file, check_text::address_not_zul(source)};
    return server_files(source_kind::address, source);
  }
  struct stat about {};
  if (::stat(source.c_str(), &about) != 0) {
    return failure{cause::file, check_text::no_source(source, describe_error(errno))};
  }
  if (!S_ISDIR(about.st_mode)) return failure{cause::file, check_text::source_not_folder(source)};
  std::string root = source;
  // Names are appended to the root as they are, so it must end in a slash.
  if (!ends_with(root, "/")) root += '/';
  struct stat version {};
  if (::stat((root + "VERSION.txt").c_str(), &version) != 0) {
    // The folder the scripts are given holds ZUL/, which holds the files.
    struct stat inner {};
    // This lookup only chooses a more helpful message; open fails either way.
    if (::stat((root + "ZUL/VERSION.txt").c_str(), &inner) == 0) {
      return failure{cause::file, check_text::give_inner_folder(source, root + "ZUL")};
    }
    return failure{cause::file, check_text::no_version_file(source)};
  }
  return server_files(source_kind::folder, root);
}

std::string server_files::where(const std::string& name) const {
  return root_ + (kind_ == source_kind::folder ? decoded(name) : name);
}

// The session is opened at the first download and reused by later ones. The pointer refers to
// session_, so it is valid only while this reader lives. A failed opening leaves session_ empty,
// and the next call tries again.
outcome<transfer_session*> file_reader::session() {
  if (!session_) {
    auto opened = transfer_session::open();
    if (!opened) return opened.error();
    session_.emplace(std::move(*opened));
  }
  return &*session_;
}

outcome<std::string> file_reader::read(const std::string& name, std::uint64_t max_bytes) {
  std::string content;
  auto append = [&](const unsigned char* data, std::size_t size) {
    content.append(reinterpret_cast<const char*>(data), size);
  };
  // On failure the part already gathered is dropped, so a caller gets the whole file or an error.
  if (auto done = stream(name, max_bytes, {append, {}}); !done) return done.error();
  return content;
}

outcome<void> file_reader::stream(const std::string& name, std::uint64_t max_bytes,
                                  chunk_observer observer, std::FILE* copy) {
  const std::string where = files_.where(name);
  if (files_.kind() == source_kind::address) {
    auto connection = session();
    if (!connection) return connection.error();
    // Declared outside the block below so that the file stays open until the download has
    // finished.
    file_handle nowhere;
    if (!copy) {
      nowhere.reset(std::fopen("/dev/null", "wb"));
      if (!nowhere)
        return failure{cause::file, check_text::cannot_write("/dev/null", describe_error(errno))};
      copy = nowhere.get();
    }
    const transfer_limits limits{max_bytes, connect_seconds, stall_seconds};
    wait_bounds waits;
    return download_into(**connection, where, "check", copy, where, {limits, waits}, progress::off,
                         observer);
  }
  // served expects a decoded name, while where decodes by itself; decoding twice could name
  // another file.
  if (auto reachable = served(files_.where(""), decoded(name)); !reachable) return reachable;
  file_handle file(std::fopen(where.c_str(), "rb"));
  if (!file) return failure{cause::file, check_text::cannot_read(where, describe_error(errno))};
  // One buffer of 65536 bytes for each thread, overwritten by the next chunk: an observer must use
  // or copy the bytes before it returns, and must not call stream on a folder itself.
  static thread_local unsigned char buffer[1 << 16];
  std::uint64_t total = 0;
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    total += got;
    // The limit is tested before the chunk is passed on, but earlier chunks are already out. With
    // a limit of 100000 and a file of 120000 bytes, the observer gets 65536 bytes and then stream
    // fails.
    if (total > max_bytes)
      return failure{cause::too_large, check_text::too_large(where, max_bytes)};
    if (observer.observe) observer.observe(buffer, got);
    if (copy && std::fwrite(buffer, 1, got, copy) != got) {
      return failure{cause::file, check_text::cannot_write(where, describe_error(errno))};
    }
  }
  // fread gives 0 both at the end and on an error, so only ferror tells a complete file from one
  // cut short.
  if (std::ferror(file.get())) {
    return failure{cause::file, check_text::cannot_read(where, describe_error(errno))};
  }
  return {};
}

}  // namespace zul::check
