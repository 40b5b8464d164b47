// Every text of transfer/ a user may see: why a download failed, and the
// progress line.
#pragma once

#include <cstdint>
#include <string>

namespace zul::transfer_text {

// "No se pudo descargar URL (redirigida a FINAL): WHY."; `final`, the
// address that gave the last answer, is named when it differs from `url`.
std::string download_failed(const std::string& url, const std::string& final,
                            const std::string& why);

// The `why` of download_failed: the server answered `status`, outside 2xx.
std::string http_status(long status);

// The `why` of download_failed: the answer was not HTTP.
inline constexpr const char* no_http_answer = "el servidor no dio una respuesta HTTP valida";

// The `why` of download_failed: the body outgrew the `max_bytes` allowed.
std::string too_large(std::uint64_t max_bytes);

// The `why` of download_failed: the body could not be written to `path`.
std::string cannot_write_body(const std::string& path, const std::string& why);

// The `why` of download_failed: the network failed, before libcurl's own
// words are added (with_curl_error).
inline constexpr const char* server_not_found = "no se encontro el servidor";
inline constexpr const char* cannot_connect = "no se pudo conectar con el servidor";
inline constexpr const char* cut_short = "la conexion se corto antes de recibir todo el archivo";
inline constexpr const char* closed_unanswered = "el servidor cerro la conexion sin responder";
inline constexpr const char* connection_lost = "se perdio la conexion con el servidor";
inline constexpr const char* no_secure_connection =
    "no se pudo establecer una conexion segura con el servidor";
inline constexpr const char* network_error = "error de red";

// The proxy `proxy` (empty: the one set, unnamed) could not be resolved.
std::string proxy_not_found(const std::string& proxy);

// No connection could be made to the proxy `proxy`.
std::string cannot_connect_to_proxy(const std::string& proxy);

// `why` followed by libcurl's error `code` and its words.
std::string with_curl_error(const std::string& why, int code, const char* words);

// The `why` of download_failed: the server went silent until `limit` (one
// of the limits below) ran out.
std::string timed_out(const std::string& limit);

// The limit of timed_out: `seconds` to connect.
std::string connect_limit(long seconds);

// The limit of timed_out: `seconds` without data in one request.
std::string stall_limit(long seconds);

// The limit of timed_out: `seconds` for the version file and the signature
// together.
std::string checks_deadline(long seconds);

// The limit of timed_out: `seconds` without data over all the attempts.
std::string silence_limit(long seconds);

// The `why` of download_failed: more than `max` redirects in a row, the
// last to `last`.
std::string too_many_redirects(int max, const std::string& last);

// The `why` of download_failed: a redirect to `to`, which is not http(s).
std::string redirect_not_http(const std::string& to);

// The `why` of download_failed: a redirect from https to `to`, which is not.
std::string redirect_to_plain(const std::string& to);

// libcurl could not start.
inline constexpr const char* curl_unavailable = "No se pudo iniciar libcurl para las descargas.";

// "No se pudo escribir PATH: WHY."
std::string cannot_write(const std::string& path, const std::string& why);

// The kept transfer `path` could not be opened.
std::string cannot_open(const std::string& path);

// The kept transfer `path` could not be read.
std::string cannot_read(const std::string& path);

// The transfer of `target` cannot be kept under the release id `id` and the
// way `way`, which do not make a name.
std::string bad_kept_name(const std::string& target, const std::string& id, const std::string& way);

// A continued transfer into `path` was sent another part of the file.
std::string other_part(const std::string& path);

// The last attempt's `message` of a transfer given up after `attempts`,
// their number noted before its final period.
std::string after_attempts(std::string message, int attempts);

// The progress line: kilobytes received and expected, the rate in
// kilobytes a second and the time left, then tabs and a carriage return
// that bring the console back to its start.
std::string progress_line(double received_k, double total_k, int rate, int minutes, int seconds);

}  // namespace zul::transfer_text
