/*
 * Builds the Spanish texts from their arguments alone, keeping no state. Lower-case texts are
 * fragments without a final period: a limit goes into timed_out, and a reason goes through
 * download_failed, which adds the period. Texts that begin with a capital are whole sentences
 * carrying their own, which after_attempts relies on when it adds the count.
 */
#include "transfer/messages.h"

#include <algorithm>
#include <cstdio>

namespace zul::transfer_text {

std::string download_failed(const std::string& url, const std::string& final,
                            const std::string& why) {
  return "No se pudo descargar " + url + (final == url ? "" : " (redirigida a " + final + ")") +
         ": " + why + ".";
}

std::string http_status(long status) {
  return "el servidor respondio con el estado HTTP " + std::to_string(status);
}

std::string too_large(std::uint64_t max_bytes) {
  return "el archivo supera el tamano maximo de " + std::to_string(max_bytes) + " bytes";
}

std::string cannot_write_body(const std::string& path, const std::string& why) {
  return "no se pudo escribir en " + path + ": " + why;
}

std::string proxy_not_found(const std::string& proxy) {
  return "no se encontro el proxy" + (proxy.empty() ? "" : " " + proxy);
}

std::string cannot_connect_to_proxy(const std::string& proxy) {
  return "no se pudo conectar con el proxy " + proxy;
}

std::string with_curl_error(const std::string& why, int code, const char* words) {
  return why + " (curl " + std::to_string(code) + ": " + words + ")";
}

std::string timed_out(const std::string& limit) {
  // With stall_limit(30) the end reads "(limite de 30 s sin datos)".
  return "el servidor no respondio o dejo de enviar datos (limite de " + limit + ")";
}

std::string connect_limit(long seconds) {
  return std::to_string(seconds) + " s para conectar";
}

std::string stall_limit(long seconds) {
  return std::to_string(seconds) + " s sin datos";
}

std::string checks_deadline(long seconds) {
  return std::to_string(seconds) + " s para el archivo de version y la firma";
}

std::string silence_limit(long seconds) {
  return std::to_string(seconds) + " s sin datos entre todos los intentos";
}

// redirect_target passes as `last` the address it declined to follow, not the one that answered.
std::string too_many_redirects(int max, const std::string& last) {
  return "el servidor redirigio mas de " + std::to_string(max) + " veces seguidas (la ultima a " +
         last + ")";
}

std::string redirect_not_http(const std::string& to) {
  return "el servidor redirige a " + to + ", que no es una direccion http ni https";
}

std::string redirect_to_plain(const std::string& to) {
  return "el servidor redirige de https a " + to + ", sin cifrar: no se sigue";
}

std::string cannot_write(const std::string& path, const std::string& why) {
  return "No se pudo escribir " + path + ": " + why + ".";
}

std::string cannot_open(const std::string& path) {
  return "No se pudo abrir " + path + ".";
}

std::string cannot_read(const std::string& path) {
  return "No se pudo leer " + path + ".";
}

std::string bad_kept_name(const std::string& target, const std::string& id,
                          const std::string& way) {
  return "No se puede guardar la descarga de " + target + ": nombre no valido (" + id + ", " + way +
         ").";
}

std::string other_part(const std::string& path) {
  return "No se pudo continuar la descarga en " + path +
         ": el servidor envio otra parte del archivo.";
}

std::string after_attempts(std::string message, int attempts) {
  // Works on its own copy of the message. "No se pudo leer X." after 3 attempts becomes "No se
  // pudo leer X (tras 3 intentos)."; the empty test is needed because back() on an empty string is
  // undefined.
  if (!message.empty() && message.back() == '.') message.pop_back();
  return message + " (tras " + std::to_string(attempts) + " intentos).";
}

std::string progress_line(double received_k, double total_k, int rate, int minutes, int seconds) {
  char line[160];
  // Minutes and seconds are not padded: 1 and 5 print as "1:5 s".
  const int length = std::snprintf(line, sizeof line, "%f/%f Kbytes| %i kbps | ETA: %i:%i s\t\t\r",
                                   received_k, total_k, rate, minutes, seconds);
  // snprintf returns the length the whole text would need, even when it was cut, or a negative
  // number on error. Capping at 159 keeps the copy inside the buffer and leaves out the
  // terminator: a needed length of 200 yields 159 characters, and an error yields an empty line.
  return std::string(line, length < 0 ? 0 : std::min<std::size_t>(length, sizeof line - 1));
}

}  // namespace zul::transfer_text
