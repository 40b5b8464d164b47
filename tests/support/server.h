// The loopback HTTP server of the tests: per-path answers, from plain
// bodies to every way a server can misbehave, and what it was asked for.
#pragma once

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

#include "support/tls.h"

namespace httplib {
class Server;
}

namespace zul::test {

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

}  // namespace zul::test
