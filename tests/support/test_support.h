// Shared pieces of the tests: temporary directories, files, a loopback HTTP
// server with per-path behaviour, the minisign tool, and running programs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "transfer/session.h"

namespace httplib {
class Server;
}

namespace zul::test {

// A fresh directory that is deleted with everything in it when dropped.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Names of the entries of a directory, sorted.
std::string list_directory(const std::string& path);
// `size` pseudo-random bytes, the same for the same seed.
std::string random_bytes(std::size_t size, std::uint32_t seed);
// `size` pseudo-random printable letters, so that a text release stays text
// and still compresses poorly.
std::string random_letters(std::size_t size, std::uint32_t seed);
// BLAKE2b-512 of `bytes` in lower-case hex, as b2sum prints it.
std::string b2sum(const std::string& bytes);
// Where release `tag` publishes its patch from the release `base`.
std::string patch_path(const std::string& tag, const std::string& base);

// How the test server answers one path.
enum class behaviour {
  normal,                // the status and body as given
  cut_short,             // announces the whole length, sends half, closes
  stall_headers,         // sends nothing until the client gives up or the server stops
  stall_body,            // sends half the body, then nothing
  trickle,               // sends the body in pieces with a pause before each
  close_before_headers,  // closes the connection without answering
  reset_mid_body,        // announces the whole length, sends half, resets (RST)
  endless,               // no Content-Length: repeats the body until the client goes away
  drip,                  // like endless, one piece after each pause
  oversized,             // announces 1 TiB and repeats the body until the client goes away
  chunked,               // chunked encoding, in pieces, with the closing chunk
  chunked_cut,           // chunked encoding, closes after half without the closing chunk
};

// Whether a 200 answer serves "Range: bytes=N-" requests with 206 answers.
enum class ranges { honoured, ignored };

struct response {
  int status = 200;
  std::string body;  // not empty for endless, drip and oversized
  zul::test::behaviour behaviour = behaviour::normal;
  std::size_t piece = 64 * 1024;        // bytes per write of trickle, drip and chunked
  std::chrono::milliseconds pause{20};  // before each trickled or dripped piece
  std::string etag{};                   // sent as ETag when set
  std::string last_modified{};          // sent as Last-Modified when set
  // A ranged request whose If-Range matches neither of the two gets the
  // whole body, as does every request when ranges are ignored.
  zul::test::ranges ranges = ranges::honoured;
  // Offsets in the body where a normal answer closes the connection early,
  // each once: a request starting at `from` is cut at the first offset not
  // below `from`, which is used up with those before it.
  std::vector<std::size_t> cuts{};
  std::vector<std::pair<std::string, std::string>> headers{};  // sent as given
};

// A throwaway certificate authority and a server certificate for 127.0.0.1
// that it issued, made with the openssl tool in a directory.
struct tls_files {
  std::string ca;    // the authority's certificate (PEM)
  std::string cert;  // the server's certificate (PEM)
  std::string key;   // the server's key (PEM)
};
tls_files make_tls(const std::string& directory);

// An HTTP server on 127.0.0.1 in a thread of its own. Port 0 picks a free one.
class test_server {
 public:
  explicit test_server(int port = 0);
  // The same over TLS, with the certificate and key of `tls`.
  test_server(int port, const tls_files& tls);
  ~test_server();

  void set(const std::string& path, response answer);
  void remove(const std::string& path);
  // Once `path` is requested the server stops listening, so that later
  // connections are refused; an empty path stops it at once.
  void refuse_after(const std::string& path);
  // Number of requests made for `path` so far.
  int hits(const std::string& path);
  // Body bytes sent for `path` since it was last set, over all requests.
  std::uint64_t served(const std::string& path);
  // The Range and If-Range headers of the latest request for `path`.
  std::string last_range(const std::string& path);
  // Requests answered over all paths, and the client connections they came
  // over (told apart by the client's port).
  int requests();
  int connections();
  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  void start(int port);

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, response> routes_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::uint64_t> served_;
  std::map<std::string, std::uint64_t> generation_;  // of each path's answer
  std::map<std::string, std::string> last_range_;
  int requests_ = 0;
  std::set<int> client_ports_;
  std::string refuse_after_;
};

// A minisign key pair made with the real tool in `directory`.
struct key_pair {
  std::string public_line;  // the base64 line of the .pub file
  std::string secret_path;
  std::string public_path;
};
key_pair make_key(const std::string& directory, const std::string& name);

enum class legacy { no, yes };
// Signs `file` with the real minisign tool; returns the .minisig text.
std::string sign_file(const std::string& file, const std::string& secret_key,
                      legacy algorithm = legacy::no, const std::string& trusted_comment = "");

// One zstd frame of `content` with a checksum and no declared size, as a
// stream writes it. With `base` it is a patch from `base` (its window reaches
// back over all of it); `window_log` forces the window the frame asks for.
std::string zstd_frame(const std::string& content, const std::string& base = "",
                       int window_log = 0);
// The trusted comment scripts/publish signs for release `tag` at `signed_at`
// (seconds since 1970).
std::string release_comment(const std::string& tag, std::int64_t signed_at);
// The same, signed now.
std::string release_comment(const std::string& tag);

// A transfer session for a test's downloads; a failure to make one fails
// the test program.
zul::transfer_session new_session();

// Runs a shell command line; returns its exit status (-1 when it did not
// exit normally).
int run_command(const std::string& command_line);

// Quotes `text` for the shell.
std::string shell_quote(const std::string& text);

}  // namespace zul::test
