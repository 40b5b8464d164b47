/*
 * Gives the tests scratch directories, repeatable data, certificates, signatures, zstd frames and
 * an HTTP server whose answers they choose. One GET handler serves all paths: it copies the path's
 * answer and updates the counters under `mutex_`, then replies from that copy with the lock
 * released. Bodies that are cut, slowed or repeated go out through content providers, which
 * httplib calls after the handler has returned, so they hold their data by value or through a
 * shared pointer. Destruction first wakes whatever is waiting in the server and then joins its
 * thread.
 */
#include "support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <httplib.h>
#include <sodium.h>
#include <zstd.h>

namespace zul::test {
namespace fs = std::filesystem;

temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the X characters in `pattern` itself, hence the writable data(). An unset or
  // empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zul-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  // The filesystem calls below take an error code, since an exception leaving a destructor would
  // end the test program.
  std::error_code ignored;
  // Tests make directories read-only; give the owner back write access first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a directory only when it is advanced, so the mode set here already
    // applies when its entries are read.
    if (it->is_directory(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ignored);
}

namespace {

// httplib does not hand out the socket of a request: find it among this
// process's descriptors by its two ports (the client may be in this process
// too, with the ports the other way round).
int connection_socket(int local_port, int remote_port) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    // Descriptors that are not sockets fail getsockname and are passed over. The listening socket
    // shares the local port but has no peer, so getpeername rules it out.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == local_port &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 &&
        ntohs(peer.sin_port) == remote_port) {
      return fd;
    }
  }
  return -1;
}

// Disconnecting an established TCP socket sends RST at once; the descriptor
// stays open for httplib to close as usual.
void reset_connection(int fd) {
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(fd, &unspecified, sizeof unspecified);
}

// No body can be this long, so the value cannot clash with a real offset.
constexpr std::size_t unsatisfiable = static_cast<std::size_t>(-1);

// Where the body served for `range` starts: 0 for the whole body, the first
// byte of "bytes=N-" when it applies, `unsatisfiable` past the end.
std::size_t ranged_start(const response& answer, const std::string& range,
                         const std::string& if_range) {
  const auto kind = answer.behaviour;
  // These are the behaviours that send a body of known length. The others are answered from offset
  // 0 whatever the request asks for.
  const bool sliceable = kind == behaviour::normal || kind == behaviour::cut_short ||
                         kind == behaviour::stall_body || kind == behaviour::reset_mid_body ||
                         kind == behaviour::trickle;
  if (answer.status != 200 || answer.ranges == ranges::ignored || !sliceable) return 0;
  // Only the open-ended form is served: "bytes=500-" leaves the digits 500, while "bytes=0-99" and
  // "bytes=-5" get the whole body. The prefix test comes first, so back() never sees an empty
  // string.
  if (range.compare(0, 6, "bytes=") != 0 || range.back() != '-') return 0;
  const std::string digits = range.substr(6, range.size() - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  // If-Range is compared as exact text, quotes of the ETag included. Without that header the range
  // applies unconditionally.
  const bool same = if_range.empty() || (!answer.etag.empty() && if_range == answer.etag) ||
                    (!answer.last_modified.empty() && if_range == answer.last_modified);
  if (!same) return 0;
  const std::size_t first = std::stoull(digits);
  // For a body of 100 bytes 99 is the last valid start and 100 is past the end. An empty body has
  // no valid start, not even 0.
  return first >= answer.body.size() ? unsatisfiable : first;
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  // A path that cannot be examined counts as missing.
  return fs::exists(fs::symlink_status(path, ignored));
}

std::string list_directory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare the result with a fixed string. An
  // empty directory gives an empty string.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  // The standard fixes the output of mt19937, so a seed gives the same bytes on every run and
  // platform.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string random_letters(std::size_t size, std::uint32_t seed) {
  std::string text = random_bytes(size, seed);
  // The results run from 'A' to 'z' and include the six punctuation characters between 'Z' and
  // 'a'. Byte 255 leaves 23 and becomes 'X'. The unsigned cast keeps the remainder from going
  // negative.
  for (char& c : text) c = static_cast<char>('A' + static_cast<unsigned char>(c) % 58);
  return text;
}

std::string b2sum(const std::string& bytes) {
  unsigned char digest[64];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), nullptr, 0);
  // 64 digest bytes make 128 hex digits, plus the terminating zero that sodium_bin2hex writes.
  char hex[129];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string patch_path(const std::string& tag, const std::string& base) {
  // The name is the digest of the base's content, not of the patch, so whoever holds the base can
  // work out the path.
  return "/ZUL/" + tag + "/patches/" + b2sum(base) + ".zst";
}

tls_files make_tls(const std::string& directory) {
  const tls_files files{directory + "/ca.pem", directory + "/server.pem",
                        directory + "/server.key"};
  const std::string in = "cd " + shell_quote(directory) + " && ";
  const std::string quiet = " >/dev/null 2>&1";
  // The order matters: the CA comes first, then the server's key and request, then the certificate
  // signed from both. The first failure skips the rest. The address goes into subjectAltName
  // because clients check an IP address there.
  if (run_command(in +
                  "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=zul test CA' "
                  "-keyout ca.key -out ca.pem" +
                  quiet) != 0 ||
      run_command(in +
                  "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 "
                  "-keyout server.key -out server.csr" +
                  quiet) != 0 ||
      run_command(in +
                  "printf 'subjectAltName=IP:127.0.0.1\\n' >server.ext && "
                  "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
                  "-CAcreateserial -days 2 -extfile server.ext -out server.pem" +
                  quiet) != 0) {
    throw std::runtime_error("openssl could not make the test certificates");
  }
  return files;
}

test_server::test_server(int port) : server_(std::make_unique<httplib::Server>()) {
  start(port);
}

test_server::test_server(int port, const tls_files& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str())),
      scheme_("https") {
  // An unusable certificate or key shows up here, before anything is bound or any thread runs.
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
      std::lock_guard<std::mutex> lock(mutex_);
      // Read under the same lock as the answer, so that the two belong together even when set()
      // runs at the same moment.
      generation = generation_[request.path];
      ++hits_[request.path];
      ++requests_;
      client_ports_.insert(request.remote_port);
      // Overwritten by each request: one without either header leaves an empty string, so an
      // earlier range does not linger.
      last_range_[request.path] = range + (if_range.empty() ? "" : " If-Range: " + if_range);
      refuse_now = !refuse_after_.empty() && request.path == refuse_after_;
      const auto found = routes_.find(request.path);
      known = found != routes_.end();
      if (known) {
        answer = found->second;
        from = ranged_start(answer, range, if_range);
        // This request uses up its cut and those before it.
        auto& cuts = found->second.cuts;
        // Takes the first match in list order, so the offsets must be ascending. With cuts 10, 50
        // and 80 and a start at 30, this request is cut at 50 and only 80 remains for later ones.
        // The copy keeps just its own cut, while the erase changes the stored route.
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
    // The counters above have already been updated, so requests for unknown paths show up in
    // hits() too.
    if (!known) {
      reply.status = 404;
      reply.set_content("not found", "text/plain");
      return;
    }
    reply.status = answer.status;
    if (!answer.etag.empty()) reply.set_header("ETag", answer.etag);
    if (!answer.last_modified.empty()) reply.set_header("Last-Modified", answer.last_modified);
    for (const auto& [name, value] : answer.headers) reply.set_header(name.c_str(), value);
    // The 416 answer carries the full length and no body, whatever the behaviour.
    if (from == unsatisfiable) {
      reply.status = 416;
      reply.set_header("Content-Range", "bytes */" + std::to_string(answer.body.size()));
      return;
    }
    // For a body of 100 bytes, "bytes=30-" yields "bytes 30-99/100" and 70 bytes to send. A range
    // starting at 0 stays a plain 200. From here on the body is only the remainder, so half of it
    // means half of what is left.
    if (from > 0) {
      reply.status = 206;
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
      if (generation_[path] == generation) served_[path] += bytes;
    };
    // Returns true once the server is being destroyed and false when `limit` runs out; a limit of
    // 0 only polls. It locks `mutex_` itself, so the caller must not hold it.
    const auto wait_for_stop = [this](std::chrono::milliseconds limit) {
      std::unique_lock<std::mutex> lock(mutex_);
      return stopped_.wait_for(lock, limit, [this] { return stopping_; });
    };
    const int local_port = request.local_port;
    const int remote_port = request.remote_port;
    // Shared because the providers outlive this handler, and each copy of a provider then uses the
    // same bytes.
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
          // Counted in full before sending, since httplib writes this body after the handler has
          // returned.
          count(body->size());
          reply.set_content(*body, type);
          return;
        }
        // Cuts are offsets in the whole body, but the provider counts from the start of the range.
        // A cut at 50 for a request from 30 comes after 20 bytes; a cut equal to the start sends
        // headers and no body.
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
        // Only destruction or the five-minute limit ends this wait. The stop made by refuse_after
        // does not set `stopping_`.
        wait_for_stop(std::chrono::minutes(5));
        return;
      // Shuts down both directions, so the reply httplib writes next cannot reach the client. The
      // descriptor stays open for httplib to close.
      case behaviour::close_before_headers:
        ::shutdown(connection_socket(local_port, remote_port), SHUT_RDWR);
        return;
      case behaviour::cut_short:
      case behaviour::stall_body:
      case behaviour::reset_mid_body: {
        // httplib calls this again until the announced length is reached. With 101 bytes, the
        // first call sends 50 and the second, at offset 50, stalls or resets if asked to and then
        // fails.
        const auto half_then_fail = [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < half) {
            if (!sink.write(body->data() + offset, half - offset)) return false;
            count(half - offset);
            return true;
          }
          if (kind == behaviour::stall_body) wait_for_stop(std::chrono::minutes(5));
          if (kind == behaviour::reset_mid_body) {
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
              // Waiting on the condition instead of sleeping lets destruction interrupt a long
              // pause.
              if (wait_for_stop(pause)) return false;
              return sink.write(body->data() + offset, std::min(body->size() - offset, piece));
            });
        return;
      case behaviour::endless:
        // With no length given, only a failed write or the server's end stops the repetition.
        reply.set_content_provider(type, [=](std::size_t, httplib::DataSink& sink) {
          return !wait_for_stop(std::chrono::milliseconds(0)) &&
                 sink.write(body->data(), body->size());
        });
        return;
      case behaviour::drip: {
        const auto drip = [=](std::size_t offset, httplib::DataSink& sink) {
          if (wait_for_stop(pause)) return false;
          // Wraps around the body, which must not be empty here. With 10 bytes and pieces of 4 it
          // sends 4, 4 and 2, then starts again at the front.
          const std::size_t at = offset % body->size();
          return sink.write(body->data() + at, std::min(body->size() - at, piece));
        };
        reply.set_content_provider(type, drip);
        return;
      }
      case behaviour::oversized: {
        const auto repeat = [=](std::size_t, std::size_t length, httplib::DataSink& sink) {
          // `length` is what remains of the announced size, so the last write cannot exceed it.
          return !wait_for_stop(std::chrono::milliseconds(0)) &&
                 sink.write(body->data(), std::min(body->size(), length));
        };
        reply.set_content_provider(std::size_t{1} << 40, type, repeat);
        return;
      }
      case behaviour::chunked:
      case behaviour::chunked_cut:
        reply.set_chunked_content_provider(type, [=](std::size_t offset, httplib::DataSink& sink) {
          // Tested only between pieces, so the cut falls on a piece boundary at or after the half.
          // With 100 bytes in pieces of 30, 60 bytes go out before it ends. A piece as long as the
          // body sends it all, still without the closing chunk.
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
  // Binding happens on the caller's thread, so `port_` is known before the constructor returns. A
  // failed fixed port leaves it at 0, which the check below rejects.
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

test_server::~test_server() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so a waiter cannot test the flag, miss the notification and then sleep
    // on. Waiters must be released before the join, because the listening thread ends only after
    // its running handlers do.
    stopping_ = true;
  }
  stopped_.notify_all();
  server_->stop();
  thread_.join();
}

void test_server::set(const std::string& path, response answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(answer);
  // Marks bytes still being sent for the previous answer as outdated, so they are not added to the
  // new total. The hit count and the last range are kept.
  ++generation_[path];
  served_[path] = 0;
}

void test_server::remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Later requests get a 404. Answers already under way go on, since they work from their own
  // copy.
  routes_.erase(path);
}

void test_server::refuse_after(const std::string& path) {
  if (path.empty()) {
    server_->stop();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Only stored here; the handler compares it with each request and stops listening when it
  // matches. A second call replaces the first path.
  refuse_after_ = path;
}

int test_server::hits(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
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
  // A client port used again for a later connection is counted once.
  return static_cast<int>(client_ports_.size());
}

std::string test_server::url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

key_pair make_key(const std::string& directory, const std::string& name) {
  key_pair keys{"", directory + "/" + name + ".key", directory + "/" + name + ".pub"};
  // -W makes a key without a password, so neither this run nor later signing has to ask for one.
  const int status =
      run_command(std::string(ZUL_MINISIGN) + " -G -W -p " + shell_quote(keys.public_path) +
                  " -s " + shell_quote(keys.secret_path) + " >/dev/null 2>&1");
  if (status != 0) throw std::runtime_error("minisign -G failed");
  std::istringstream pub(read_file(keys.public_path));
  std::getline(pub, keys.public_line);  // untrusted comment
  std::getline(pub, keys.public_line);
  return keys;
}

std::string sign_file(const std::string& file, const std::string& secret_key, legacy algorithm,
                      const std::string& trusted_comment) {
  std::string command = std::string(ZUL_MINISIGN) + " -S -s " + shell_quote(secret_key) + " -m " +
                        shell_quote(file) + " -x " + shell_quote(file + ".minisig");
  // -l asks for the legacy signature over the file itself instead of its hash.
  if (algorithm == legacy::yes) command += " -l";
  if (!trusted_comment.empty()) command += " -t " + shell_quote(trusted_comment);
  if (run_command(command + " </dev/null >/dev/null 2>&1") != 0) {
    throw std::runtime_error("minisign -S failed");
  }
  return read_file(file + ".minisig");
}

std::string zstd_frame(const std::string& content, const std::string& base, int window_log) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx* cctx = context.get();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  if (window_log == 0 && !base.empty()) {
    // Finds the smallest window that spans base and content together, so that matches can reach
    // back to the start of the base. For 3000 and 2000 bytes it stops at 13, as 4096 is too small
    // and 8192 is enough.
    window_log = 10;
    while ((std::size_t{1} << window_log) < base.size() + content.size()) ++window_log;
  }
  if (window_log != 0) ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  // The prefix is referenced, not copied, so `base` must stay alive until the frame ends. Decoding
  // needs the same bytes as prefix.
  if (!base.empty()) ZSTD_CCtx_refPrefix(cctx, base.data(), base.size());

  // Content first, the end in a call of its own: the size stays undeclared
  // and the window is the one asked for.
  std::string frame;
  std::vector<char> buffer(ZSTD_CStreamOutSize());
  ZSTD_inBuffer in{content.data(), content.size(), 0};
  // The first step is over once all input is consumed, because its return value is only a hint.
  // The second repeats until zstd reports nothing left to flush. Empty content still passes
  // through both and gives a valid frame.
  for (const ZSTD_EndDirective step : {ZSTD_e_continue, ZSTD_e_end}) {
    std::size_t left = 0;
    do {
      ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
      left = ZSTD_compressStream2(cctx, &out, &in, step);
      if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
      frame.append(buffer.data(), out.pos);
    } while (step == ZSTD_e_continue ? in.pos < in.size : left != 0);
  }
  return frame;
}

std::string release_comment(const std::string& tag, std::int64_t signed_at) {
  // Tag 120 signed at 1700000000 gives timestamp:1700000000, file:ZUL.exe, tag:120 and hashed,
  // with a tab between each.
  return "timestamp:" + std::to_string(signed_at) + "\tfile:ZUL.exe\ttag:" + tag + "\thashed";
}

std::string release_comment(const std::string& tag) {
  return release_comment(tag, static_cast<std::int64_t>(std::time(nullptr)));
}

zul::transfer_session new_session() {
  auto session = zul::transfer_session::open();
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    std::abort();
  }
  // Moves the session out of the result object that held it.
  return std::move(*session);
}

int run_command(const std::string& command_line) {
  const int status = std::system(command_line.c_str());
  // system() returns a wait status, not an exit code: an exit with 3 arrives as 768 on Linux. A
  // shell ended by a signal gives -1.
  return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  // Nothing is special inside single quotes except the quote itself, so spaces, dollar signs and
  // newlines pass unchanged. The text it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace zul::test
