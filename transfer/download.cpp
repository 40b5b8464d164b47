#include "transfer/download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <curl/curl.h>

#include "transfer/progress.h"
#include "transfer/redirect.h"

namespace zul {
namespace {

struct slist_cleaner {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using header_list = std::unique_ptr<curl_slist, slist_cleaner>;

// Where the body of one download goes, and what went wrong with it.
struct transfer {
  CURL* handle = nullptr;
  std::FILE* file = nullptr;
  std::string* memory = nullptr;
  chunk_observer observer;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  long status = 0;
  bool status_known = false;
  bool over_limit = false;
  int write_error = 0;
  std::uint64_t drained = 0;  // bytes of an error body read and dropped
  progress shown = progress::off;
  long stall_seconds = 0;
  wait_bounds* waits = nullptr;
  bool connected = false;
  wait_clock::time_point connected_at;
  wait_clock::time_point last_arrival;  // of any byte, headers included; the start at first
  wait_end ended = wait_end::none;      // set when the watch ends the transfer
  bool sent = false;                    // a request went out
  head_observer head;
  bool head_told = false;
  failure refusal{cause::network, {}};  // what `head` refused, when it did
  bool refused = false;
  response_headers headers;  // of the latest response
};

// Four times libcurl's default receive buffer: a quarter of the polls and
// recvs, while a chunk still stays in the processor's cache from the recv
// through the write to the hash (512 KiB measured slower on a 1 GiB release).
constexpr long receive_buffer_bytes = 64L << 10;

// An error body up to this size is read and dropped rather than refused,
// so that libcurl keeps the connection for the next request (a missing patch
// is followed by the next way, on the same connection).
constexpr std::uint64_t drained_max_bytes = 64u << 10;

// Every this many bytes, what is written of a file so far is handed to the
// disk in the background, so that the sync at the end of a long download has
// little left to wait for instead of the whole file.
constexpr std::uint64_t writeback_bytes = 8u << 20;

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

// A proxy environment variable that libcurl reads for `url`: when one is set,
// it wins over the system's settings.
bool environment_names_proxy(const std::string& url) {
  const bool secure = url.compare(0, 8, "https://") == 0;
  // libcurl reads only the lower-case http_proxy, against a header injection
  // through CGI's HTTP_PROXY.
  for (const char* name : {secure ? "https_proxy" : "http_proxy", secure ? "HTTPS_PROXY" : "",
                           "all_proxy", "ALL_PROXY"}) {
    const char* value = *name ? std::getenv(name) : nullptr;
    if (value && *value) return true;
  }
  return false;
}

// Any byte from the server, a header's included, ends a silence.
void note_arrival(transfer& sink) {
  const auto at = wait_clock::now();
  sink.waits->arrived(sink.last_arrival, at);
  sink.last_arrival = at;
}

// Keeps the headers a resumed transfer needs.
std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user_data) {
  auto& sink = *static_cast<transfer*>(user_data);
  note_arrival(sink);
  sink.headers.take(data, size * count);
  return size * count;
}

// Describes the final response to `sink.head`, once.
bool tell_head(transfer& sink) {
  sink.head_told = true;
  response_head head;
  head.status = sink.status;
  if (sink.status == 206) {
    read_content_range(sink.headers.content_range, head);
  } else {
    curl_off_t length = -1;
    curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) head.total = static_cast<std::uint64_t>(length);
  }
  head.validator = sink.headers.validator();
  sink.received = head.start;
  if (head.total > sink.max_bytes || head.start > sink.max_bytes) {
    sink.over_limit = true;
    return false;
  }
  if (!sink.head.accept) return true;
  auto accepted = sink.head.accept(sink.head.context, head);
  if (!accepted) {
    sink.refusal = accepted.error();
    sink.refused = true;
  }
  return static_cast<bool>(accepted);
}

// Names the limit that ended a wait.
std::string wait_limit(wait_end ended, const transfer_limits& limits, const wait_bounds& waits) {
  switch (ended) {
    case wait_end::connect:
      return std::to_string(limits.connect_seconds) + " s para conectar";
    case wait_end::stall:
      return std::to_string(limits.stall_seconds) + " s sin datos";
    case wait_end::total:
      return std::to_string(limits.total_seconds) + " s en total";
    case wait_end::deadline:
      return std::to_string(waits.deadline_seconds()) + " s para " + waits.deadline_subject();
    case wait_end::silence:
      return std::to_string(waits.silence_seconds()) + " s sin datos entre todos los intentos";
    case wait_end::none:
      break;
  }
  return "";
}

// `proxy` is the one set for this transfer, or empty; `limit` names the
// limit that ended it when it timed out.
std::string network_cause(CURLcode code, const std::string& proxy, const std::string& limit) {
  std::string text;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      text = "no se encontro el servidor";
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      text = "no se encontro el proxy" + (proxy.empty() ? "" : " " + proxy);
      break;
    case CURLE_COULDNT_CONNECT:
      text = proxy.empty() ? "no se pudo conectar con el servidor"
                           : "no se pudo conectar con el proxy " + proxy;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      text = "el servidor no respondio o dejo de enviar datos (limite de " + limit + ")";
      // libcurl's words would only repeat the time.
      return text;
    case CURLE_PARTIAL_FILE:
      text = "la conexion se corto antes de recibir todo el archivo";
      break;
    case CURLE_GOT_NOTHING:
      text = "el servidor cerro la conexion sin responder";
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      text = "se perdio la conexion con el servidor";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      text = "no se pudo establecer una conexion segura con el servidor";
      break;
    default:
      text = "error de red";
      break;
  }
  // libcurl's own words stay in the message for whoever diagnoses it.
  return text + " (curl " + std::to_string(code) + ": " + curl_easy_strerror(code) + ")";
}

// Tells the wait bounds when the request has its connection, new or
// reused: the stall limit and a shared deadline count from there.
int note_connection(void* user_data, char*, char*, int, int) {
  auto& sink = *static_cast<transfer*>(user_data);
  sink.connected = true;
  sink.connected_at = wait_clock::now();
  sink.waits->connected(sink.connected_at);
  return CURL_PREREQFUNC_OK;
}

// Times the silences itself, on libcurl's progress calls (at least one a
// second, also while nothing arrives): libcurl's low-speed check averages the
// speed over about five seconds, so after a burst it notices silence that
// much late, and it cannot tell one request's silence from a run's. Prints
// the progress line once a successful answer is accepted, so that a missing
// file never shows one.
int watch_transfer(void* user_data, curl_off_t total, curl_off_t now, curl_off_t up_total,
                   curl_off_t up_now) {
  auto& sink = *static_cast<transfer*>(user_data);
  const auto at = wait_clock::now();
  sink.ended = sink.waits->reached(sink.last_arrival, at);
  if (sink.ended == wait_end::none && sink.connected &&
      at - std::max(sink.last_arrival, sink.connected_at) >=
          std::chrono::seconds(sink.stall_seconds)) {
    sink.ended = wait_end::stall;
  }
  if (sink.ended != wait_end::none) return 1;
  const bool accepted = sink.head_told && !sink.refused && !sink.over_limit;
  return sink.shown == progress::on && accepted
             ? report_progress(nullptr, total, now, up_total, up_now)
             : 0;
}

// How a message about the download of `url` begins; `final` is the address
// that gave the last answer, after redirects.
std::string failed_download(const std::string& url, const std::string& final) {
  return "No se pudo descargar " + url + (final == url ? "" : " (redirigida a " + final + ")") +
         ": ";
}

// What one finished transfer into `sink` comes to.
outcome<void> judge(const std::string& url, const std::string& final, const transfer& sink,
                    CURLcode code, const std::string& path, const transfer_limits& limits,
                    const std::string& proxy) {
  if (sink.refused) return sink.refusal;

  const std::string prefix = failed_download(url, final);
  if (sink.write_error != 0) {
    return failure{cause::file, prefix + "no se pudo escribir en " + path + ": " +
                                    describe_error(sink.write_error) + "."};
  }
  if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
    return failure{cause::too_large, prefix + "el archivo supera el tamano maximo de " +
                                         std::to_string(limits.max_bytes) + " bytes."};
  }
  if (sink.status != 0 && !success_status(sink.status)) {
    return failure{
        cause::http_status,
        prefix + "el servidor respondio con el estado HTTP " + std::to_string(sink.status) + ".",
        sink.status};
  }
  if (code != CURLE_OK) {
    const std::string limit = wait_limit(sink.ended, limits, *sink.waits);
    return failure{cause::network, prefix + network_cause(code, proxy, limit) + "."};
  }
  if (!success_status(sink.status)) {
    return failure{cause::http_status, prefix + "el servidor no dio una respuesta HTTP valida.",
                   sink.status};
  }
  return {};
}

// Sends one GET for `url` on the session's handle, its answer going to
// `sink`; `proxy` is set to the proxy it went through, empty for none.
CURLcode exchange(transfer_session& session, const std::string& url, transfer& sink,
                  const transfer_limits& limits, const range_request& range, std::string& proxy) {
  transfer_start = now_seconds();
  sink.status = 0;
  sink.status_known = false;
  sink.drained = 0;
  sink.connected = false;
  sink.ended = wait_end::none;
  sink.last_arrival = wait_clock::now();
  wait_bounds& waits = *sink.waits;
  // A shared deadline already passed ends the request before it begins.
  if (waits.deadline_passed(sink.last_arrival)) {
    sink.ended = wait_end::deadline;
    return CURLE_OPERATION_TIMEDOUT;
  }
  CURL* curl = session.next_request();
  sink.handle = curl;
  sink.sent = true;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_chunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
  // A running shared deadline bounds the connection and the whole request;
  // silences are timed by watch_transfer.
  const long deadline_ms = waits.deadline_left_ms(sink.last_arrival);
  const long connect_ms = limits.connect_seconds * 1000L;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   deadline_ms > 0 ? std::min(connect_ms, deadline_ms) : connect_ms);
  const long total_ms = limits.total_seconds * 1000L;
  curl_easy_setopt(
      curl, CURLOPT_TIMEOUT_MS,
      deadline_ms > 0 && (total_ms == 0 || deadline_ms < total_ms) ? deadline_ms : total_ms);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, note_connection);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  // Chosen for each address: a redirect to another host may need another
  // proxy, or none.
  proxy = environment_names_proxy(url) ? std::string() : platform::system_proxy_for(url);
  if (!proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  // Only Schannel reads this: it would otherwise refuse every connection
  // whose certificate's revocation servers it cannot reach (firewalls,
  // proxies). A certificate known to be revoked is still refused.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  header_list headers;
  const std::string first_byte = std::to_string(range.from) + "-";
  if (range.from > 0) {
    // CURLOPT_RANGE rather than CURLOPT_RESUME_FROM: libcurl then takes a
    // 200 answer as it comes, and its progress figures stay those of this
    // request.
    curl_easy_setopt(curl, CURLOPT_RANGE, first_byte.c_str());
    if (!range.if_range.empty()) {
      headers.reset(curl_slist_append(nullptr, ("If-Range: " + range.if_range).c_str()));
      if (!headers) return CURLE_OUT_OF_MEMORY;
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }
  }
  CURLcode code = curl_easy_perform(curl);
  const auto ended_at = wait_clock::now();
  if (code == CURLE_ABORTED_BY_CALLBACK && sink.ended != wait_end::none) {
    code = CURLE_OPERATION_TIMEDOUT;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    // One of libcurl's own timers: which one is told by where it stopped.
    sink.ended = waits.reached(sink.last_arrival, ended_at + std::chrono::milliseconds(1));
    if (sink.ended != wait_end::deadline) {
      sink.ended = sink.connected ? wait_end::total : wait_end::connect;
    }
  }
  // The silence that ended the request counts, as does any other.
  waits.arrived(sink.last_arrival, ended_at);
  if (!sink.status_known) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &sink.status);
  return code;
}

// Runs one download into `sink`, following redirects; every download starts
// here. Each redirect is a request of its own, so the stable address is asked
// again every time (a redirect's target may be short-lived), and a resumed
// transfer sends its range and validator to wherever it is sent.
outcome<void> perform(transfer_session& session, const std::string& url, transfer& sink,
                      const std::string& path, const transfer_limits& limits, progress shown,
                      const range_request& range = {}) {
  sink.waits = &session.waits();
  sink.max_bytes = limits.max_bytes;
  sink.shown = shown;
  sink.stall_seconds = limits.stall_seconds;
  const double started = now_seconds();
  std::string address = url;
  std::string proxy;
  std::string refusal;
  int redirects = 0;
  CURLcode code = CURLE_OK;
  for (;;) {
    code = exchange(session, address, sink, limits, range, proxy);
    if (code != CURLE_OK || !redirect_status(sink.status)) break;
    // libcurl resolves a relative Location against the address asked; a
    // redirect without one is judged as the status it is.
    char* location = nullptr;
    if (curl_easy_getinfo(sink.handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) {
      break;
    }
    const std::string next = location;
    refusal = redirect_refusal(address, next);
    if (refusal.empty() && redirects == redirects_max) {
      refusal = "el servidor redirigio mas de " + std::to_string(redirects_max) +
                " veces seguidas (la ultima a " + next + ")";
    }
    if (!refusal.empty()) break;
    session.redirect_done();
    address = next;
    ++redirects;
  }
  if (code == CURLE_OK && success_status(sink.status) && !sink.head_told) tell_head(sink);
  outcome<void> result =
      refusal.empty()
          ? judge(url, address, sink, code, path, limits, proxy)
          : failure{cause::http_status, failed_download(url, address) + refusal + ".", sink.status};
  // A request that a passed deadline kept from being sent is not one.
  if (!sink.sent) return result;
  request_record record;
  record.url = url;
  record.final_url = address;
  record.redirects = redirects;
  record.from = range.from;
  record.status = sink.status;
  curl_off_t body_bytes = 0;
  curl_easy_getinfo(sink.handle, CURLINFO_SIZE_DOWNLOAD_T, &body_bytes);
  record.bytes = static_cast<std::uint64_t>(body_bytes);
  record.seconds = now_seconds() - started;
  record.proxy = proxy;
  if (!result) record.failure = result.error().message;
  session.request_done(std::move(record));
  return result;
}

}  // namespace

std::size_t write_chunk(char* data, std::size_t size, std::size_t count, void* user_data) {
  auto& sink = *static_cast<transfer*>(user_data);
  const std::size_t bytes = size * count;
  // libcurl hands over the body of the final response only, so its status
  // is known by the first chunk; an error page never reaches the file.
  note_arrival(sink);
  if (!sink.status_known) {
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &sink.status);
    sink.status_known = true;
  }
  if (!success_status(sink.status)) {
    if (bytes > drained_max_bytes - sink.drained) return 0;
    sink.drained += bytes;
    return bytes;
  }
  if (!sink.head_told && !tell_head(sink)) return 0;
  if (bytes > sink.max_bytes - sink.received) {
    sink.over_limit = true;
    return 0;
  }
  if (sink.file) {
    errno = 0;
    if (std::fwrite(data, 1, bytes, sink.file) != bytes) {
      sink.write_error = errno != 0 ? errno : EIO;
      return 0;
    }
    if ((sink.received + bytes) / writeback_bytes != sink.received / writeback_bytes) {
      platform::start_writeback(sink.file);
    }
  } else {
    sink.memory->append(data, bytes);
  }
  if (sink.observer.observe) {
    sink.observer.observe(sink.observer.context, reinterpret_cast<unsigned char*>(data), bytes);
  }
  sink.received += bytes;
  return bytes;
}

outcome<void> download_into(transfer_session& session, const std::string& url, std::FILE* file,
                            const std::string& path, const transfer_limits& limits, progress shown,
                            chunk_observer observer, const range_request& range,
                            head_observer head) {
  transfer sink;
  sink.file = file;
  sink.observer = observer;
  sink.head = head;
  return perform(session, url, sink, path, limits, shown, range);
}

outcome<void> download_to_file(transfer_session& session, const std::string& url,
                               const std::string& path, const transfer_limits& limits,
                               progress shown) {
  auto staged = staged_file::create(path);
  if (!staged) return staged.error();
  if (auto done = download_into(session, url, staged->file(), staged->path(), limits, shown);
      !done) {
    return done;
  }
  return staged->commit();
}

outcome<std::string> download_to_memory(transfer_session& session, const std::string& url,
                                        const transfer_limits& limits) {
  std::string body;
  transfer sink;
  sink.memory = &body;
  if (auto done = perform(session, url, sink, url, limits, progress::off); !done)
    return done.error();
  return body;
}

outcome<staged_file> staged_file::create(const std::string& target) {
  auto temp = platform::create_temp_beside(target);
  if (!temp) return temp.error();
  return staged_file(std::move(*temp), target);
}

staged_file::staged_file(staged_file&& other) noexcept
    : temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      committed_(other.committed_) {
  other.committed_ = true;
}

staged_file::~staged_file() {
  if (committed_) return;
  temp_.file.reset();
  platform::remove_file(temp_.path);
}

outcome<void> staged_file::finish() {
  if (!temp_.file) return {};
  auto synced = platform::sync_file(temp_.file.get(), temp_.path);
  // Closing can still report a failed write that the flush did not.
  if (std::fclose(temp_.file.release()) != 0 && synced) {
    return failure{cause::file, "No se pudo escribir " + temp_.path + ": " +
                                    describe_error(errno) + "."};
  }
  return synced;
}

outcome<void> staged_file::commit() {
  if (auto finished = finish(); !finished) return finished;
  if (auto replaced = platform::replace_file(temp_.path, target_); !replaced) return replaced;
  committed_ = true;
  return {};
}

}  // namespace zul
