/*
 * Runs an HTTP or HTTPS server on the loopback address whose answers can misbehave on demand.
 * Constructors bind and start a listening thread; tests then register a response per path, and a
 * single GET handler copies it under the mutex, works out ranges and cuts, and sends the body in
 * the way its behaviour asks. The handler and the test's accessors share routes, counters and the
 * stop flag through that mutex. The destructor raises the flag before joining, so that waiting
 * handlers wake up.
 */
#include "support/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <httplib.h>

namespace zul::test {
namespace fs = std::filesystem;

namespace {

// httplib does not hand out the socket of a request: find it among this
// process's descriptors by its two ports (the client may be in this process
// too, with the ports the other way round).
int connection_socket(int local_port, int remote_port) {
  // Descriptors that are not sockets fail getsockname and are passed over. Both ports must match,
  // since the listening socket shares the local port and an in-process client has the pair
  // swapped.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == local_port &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 &&
        ntohs(peer.sin_port) == remote_port) {
      return fd;
    }
  }
  // With -1 the callers' shutdown or connect simply fails with a bad descriptor.
  return -1;
}

// Disconnecting an established TCP socket sends RST at once; the descriptor
// stays open for httplib to close as usual.
void reset_connection(int fd) {
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(fd, &unspecified, sizeof unspecified);
}

// Being the largest size_t, this also passes a "greater than zero" test, so callers have to
// compare against it first.
constexpr std::size_t unsatisfiable = static_cast<std::size_t>(-1);

// Where the body served for `range` starts: 0 for the whole body, the first
// byte of "bytes=N-" when it applies, `unsatisfiable` past the end.
std::size_t ranged_start(const response& answer, const std::string& range,
                         const std::string& if_range) {
  const auto kind = answer.behaviour;
  // Behaviours outside this list repeat the body or stream it without a length, and get 0, the
  // whole body.
  const bool sliceable = kind == behaviour::normal || kind == behaviour::cut_short ||
                         kind == behaviour::stall_body || kind == behaviour::reset_mid_body ||
                         kind == behaviour::trickle;
  if (answer.status != 200 || answer.ranges == ranges::ignored || !sliceable) return 0;
  // Handles just the open-ended form. An empty header already fails the compare, so back() is not
  // reached on an empty string.
  if (range.compare(0, 6, "bytes=") != 0 || range.back() != '-') return 0;
  // Removes the 6-character prefix and the dash: "bytes=500-" has 10 characters, leaving 3, "500".
  const std::string digits = range.substr(6, range.size() - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  // Without If-Range the range applies; otherwise the validator must equal the current ETag or
  // Last-Modified. A mismatch means the client holds a piece of other content, so it gets the
  // whole body.
  const bool same = if_range.empty() || (!answer.etag.empty() && if_range == answer.etag) ||
                    (!answer.last_modified.empty() && if_range == answer.last_modified);
  if (!same) return 0;
  const std::size_t first = std::stoull(digits);
  // With a body of 100 bytes, 99 serves the last byte and 100 is unsatisfiable.
  return first >= answer.body.size() ? unsatisfiable : first;
}

}  // namespace

test_server::test_server(int port) : server_(std::make_unique<httplib::Server>()) {
  start(port);
}

test_server::test_server(int port, const tls_files& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str())),
      scheme_("https") {
  // A certificate or key that fails to load leaves httplib's server invalid; this check reports it
  // before any thread exists.
  if (!server_->is_valid()) throw std::runtime_error("test server cannot use " + tls.cert);
  start(port);
}

void test_server::start(int port) {
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& reply) {
    response answer;
    bool known = false;
    bool refuse_now = false;
    const std::string range = request.get_header_value("Range");
    const std::string if_range = request.get_header_value("If-Range");
    std::size_t from = 0;
    std::uint64_t generation = 0;
    {
      // Everything needed from the shared maps is copied in this block. The lock has to be
      // released before answering, because count and wait_for_stop take the same mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      generation = generation_[request.path];
      // Counted before the route lookup, so requests answered with 404 are hits too.
      ++hits_[request.path];
      ++requests_;
      client_ports_.insert(request.remote_port);
      last_range_[request.path] = range + (if_range.empty() ? "" : " If-Range: " + if_range);
      refuse_now = !refuse_after_.empty() && request.path == refuse_after_;
      const auto found = routes_.find(request.path);
      known = found != routes_.end();
      if (known) {
        answer = found->second;
        from = ranged_start(answer, range, if_range);
        // This request uses up its cut and those before it.
        auto& cuts = found->second.cuts;
        // Cuts are positions in the full body. With cuts 100 and 300 and a request from 200, the
        // 300 is used and both are erased; if none lies at or after the start, all are erased and
        // the answer goes out whole.
        const auto cut =
            std::find_if(cuts.begin(), cuts.end(), [from](std::size_t at) { return at >= from; });
        answer.cuts.clear();
        if (cut != cuts.end()) answer.cuts.push_back(*cut);
        cuts.erase(cuts.begin(), cut == cuts.end() ? cut : cut + 1);
      }
    }
    // httplib would apply the Range header once more to whatever body is set
    // here; ranges are answered above instead. The request object itself is
    // not const.
    const_cast<httplib::Request&>(request).ranges.clear();
    // Stopping closes only the listening socket: this answer still goes out.
    if (refuse_now) server_->stop();
    if (!known) {
      reply.status = 404;
      reply.set_content("not found", "text/plain");
      return;
    }
    reply.status = answer.status;
    if (!answer.etag.empty()) reply.set_header("ETag", answer.etag);
    if (!answer.last_modified.empty()) reply.set_header("Last-Modified", answer.last_modified);
    for (const auto& [name, value] : answer.headers) reply.set_header(name.c_str(), value);
    if (from == unsatisfiable) {
      reply.status = 416;
      reply.set_header("Content-Range", "bytes */" + std::to_string(answer.body.size()));
      return;
    }
    if (from > 0) {
      reply.status = 206;
      // Built before the erase below, as it needs the full size: from 200 of 1000 bytes gives
      // "bytes 200-999/1000". After the erase, body offsets count from the slice.
      reply.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                            std::to_string(answer.body.size() - 1) + "/" +
                                            std::to_string(answer.body.size()));
      answer.body.erase(0, from);
    }
    const std::string path = request.path;
    // A killed client's connection may still be written to after its path
    // was set anew: those bytes count for the old answer, not the new one.
    const auto count = [this, path, generation](std::size_t bytes) {
      std::lock_guard<std::mutex> lock(mutex_);
      // set() raises the generation, so a mismatch means these bytes belong to a replaced answer.
      if (generation_[path] == generation) served_[path] += bytes;
    };
    // Returns true as soon as the destructor raises stopping_, false once the limit passes. The
    // predicate also catches a stop raised before the wait began.
    const auto wait_for_stop = [this](std::chrono::milliseconds limit) {
      std::unique_lock<std::mutex> lock(mutex_);
      return stopped_.wait_for(lock, limit, [this] { return stopping_; });
    };
    const int local_port = request.local_port;
    const int remote_port = request.remote_port;
    // Content providers run after this handler has returned, so their copied captures share
    // ownership of the body.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    const std::size_t half = body->size() / 2;
    const auto kind = answer.behaviour;
    const std::size_t piece = answer.piece;
    const auto pause = answer.pause;
    const char* type = "application/octet-stream";
    switch (kind) {
      case behaviour::normal: {
        // A plain body still goes out after the server stops listening; a
        // content provider would be stopped with it.
        if (answer.cuts.empty()) {
          count(body->size());
          reply.set_content(*body, type);
          return;
        }
        // Converts the cut to an offset in the slice: a cut at 300 in an answer from 200 comes
        // after 100 bytes.
        const std::size_t cut = answer.cuts.empty() ? body->size() : answer.cuts.front() - from;
        reply.set_content_provider(
            body->size(), type, [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (offset >= cut) return false;  // closes the connection short of the length
              const std::size_t size = std::min(cut - offset, std::size_t{64 * 1024});
              if (!sink.write(body->data() + offset, size)) return false;
              count(size);
              return true;
            });
        return;
      }
      case behaviour::stall_headers:
        // httplib sends the headers after the handler returns, so blocking here holds back the
        // entire response.
        wait_for_stop(std::chrono::minutes(5));
        return;
      case behaviour::close_before_headers:
        ::shutdown(connection_socket(local_port, remote_port), SHUT_RDWR);
        return;
      case behaviour::cut_short:
      case behaviour::stall_body:
      case behaviour::reset_mid_body: {
        // The first call sends half of the body, or of the slice for a ranged answer; the next
        // call stalls, resets or just ends. A one-byte body has a half of 0, so none of it is
        // sent.
        const auto half_then_fail = [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < half) {
            if (!sink.write(body->data() + offset, half - offset)) return false;
            count(half - offset);
            return true;
          }
          if (kind == behaviour::stall_body) wait_for_stop(std::chrono::minutes(5));
          if (kind == behaviour::reset_mid_body) {
            // The reset must precede the return, while the connection is still open to be found by
            // its ports.
            reset_connection(connection_socket(local_port, remote_port));
          }
          return false;  // closes the connection short of the length
        };
        reply.set_content_provider(body->size(), type, half_then_fail);
        return;
      }
      case behaviour::trickle:
        reply.set_content_provider(
            body->size(), type, [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // Pauses before each piece, the first included, and gives up when the server is
              // stopping.
              if (wait_for_stop(pause)) return false;
              return sink.write(body->data() + offset, std::min(body->size() - offset, piece));
            });
        return;
      case behaviour::endless:
        // No length is declared, so the body repeats until the client leaves or the server stops.
        // The zero wait merely polls the stop flag.
        reply.set_content_provider(type, [=](std::size_t, httplib::DataSink& sink) {
          return !wait_for_stop(std::chrono::milliseconds(0)) &&
                 sink.write(body->data(), body->size());
        });
        return;
      case behaviour::drip: {
        const auto drip = [=](std::size_t offset, httplib::DataSink& sink) {
          if (wait_for_stop(pause)) return false;
          // The offset keeps growing and wraps around the body: 10 bytes in pieces of 4 go out as
          // 0-3, 4-7, 8-9, then from 0 again. The body must not be empty, as its size is the
          // divisor.
          const std::size_t at = offset % body->size();
          return sink.write(body->data() + at, std::min(body->size() - at, piece));
        };
        reply.set_content_provider(type, drip);
        return;
      }
      case behaviour::oversized: {
        const auto repeat = [=](std::size_t, std::size_t length, httplib::DataSink& sink) {
          return !wait_for_stop(std::chrono::milliseconds(0)) &&
                 sink.write(body->data(), std::min(body->size(), length));
        };
        // Declares a length of 1 TiB while repeating a small body, so a client can be tested
        // against the announced size without the server storing it.
        reply.set_content_provider(std::size_t{1} << 40, type, repeat);
        return;
      }
      case behaviour::chunked:
      case behaviour::chunked_cut:
        reply.set_chunked_content_provider(type, [=](std::size_t offset, httplib::DataSink& sink) {
          // Tested between pieces, so slightly more than half may go out: 10 bytes in pieces of 4
          // stop after 8. Returning false without done() leaves out the terminating chunk, which
          // marks the body as incomplete.
          if (kind == behaviour::chunked_cut && offset >= half) return false;
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          return sink.write(body->data() + offset, std::min(body->size() - offset, piece));
        });
        return;
    }
  });
  // A run's requests share a connection for as long as the client keeps it.
  server_->set_keep_alive_max_count(1000);
  // Port 0 lets the system choose a free port. Binding happens on the caller's thread, so a
  // failure throws from the constructor before the listening thread starts.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0) throw std::runtime_error("test server cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing until the server runs, so the destructor must not
  // be able to overtake the start.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag and the notification come first: a stalled handler could otherwise keep the join
// waiting for up to five minutes.
test_server::~test_server() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  server_->stop();
  thread_.join();
}

// Replacing the answer, raising the generation and clearing the byte count happen under one lock,
// so a late write from an old connection cannot slip into the new count. Hits are kept.
void test_server::set(const std::string& path, response answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(answer);
  ++generation_[path];
  served_[path] = 0;
}

void test_server::remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Later requests get 404, while the path's counters stay readable.
  routes_.erase(path);
}

// An empty path stops listening at once. Otherwise the server keeps running until that path is
// requested, and still answers that request.
void test_server::refuse_after(const std::string& path) {
  if (path.empty()) {
    server_->stop();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_after_ = path;
}

int test_server::hits(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looking up an unseen path inserts a zero, so asking about a path never requested is valid.
  return hits_[path];
}

std::uint64_t test_server::served(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return served_[path];
}

std::string test_server::last_range(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_range_[path];
}

int test_server::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int test_server::connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts distinct client ports, so requests sharing a kept-alive connection count once.
  return static_cast<int>(client_ports_.size());
}

std::string test_server::url(const std::string& path) const {
  // path must bring its own leading slash.
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace zul::test
