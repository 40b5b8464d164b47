/*
 * Builds the Spanish texts for refusals by joining fixed words with the caller's values. Some
 * functions return a lower-case fragment that becomes the `why` of signature_refused,
 * comment_refused or statement_refused; others return a whole sentence. Nothing is kept between
 * calls and arguments go in unchanged, so a caller must shorten or clean untrusted text first.
 */
#include "verify/messages.h"

namespace zul::verify_text {

// Adds no full stop after `why`, unlike comment_refused and statement_refused.
std::string signature_refused(const std::string& source, const std::string& why) {
  return "La firma de " + source + " no es valida: " + why;
}

std::string missing_line(const char* line) {
  // The std::string comes first because two C strings cannot be joined with +. `line` brings its
  // own preposition: signature_line gives "falta la linea de la firma".
  return std::string("falta la linea ") + line;
}

// `max_bytes` is the largest size still accepted, line end included: next_line passes limit - 1,
// so a 1024-byte buffer is reported as 1023.
std::string line_too_long(const char* line, std::size_t max_bytes) {
  return std::string("la linea ") + line + " supera el maximo de " + std::to_string(max_bytes) +
         " bytes";
}

std::string line_unterminated(const char* line) {
  return std::string("la linea ") + line + " no termina (archivo truncado)";
}

std::string line_with_nul(const char* line) {
  return std::string("la linea ") + line + " contiene un byte nulo";
}

std::string signature_file_too_large(std::size_t max_bytes) {
  return "el archivo de firma supera el maximo de " + std::to_string(max_bytes) + " bytes";
}

std::string other_key(const std::string& signed_with, const std::string& expected) {
  return "fue hecha con otra clave (id de clave " + signed_with + ", se esperaba " + expected + ")";
}

std::string legacy_too_large(std::uint64_t max_bytes) {
  return "usa el algoritmo antiguo, que exige leer el archivo entero, y el archivo supera el "
         "maximo de " +
         std::to_string(max_bytes) + " bytes";
}

std::string sodium_unavailable(const std::string& source) {
  return "No se pudo iniciar libsodium para comprobar la firma de " + source;
}

std::string cannot_open_signed(const std::string& path) {
  return "No se pudo abrir el archivo " + path + " para comprobar su firma";
}

std::string cannot_read_signed(const std::string& path) {
  return "No se pudo leer el archivo " + path + " para comprobar su firma";
}

// `shown` lands between quotes without escaping; parse_public_key passes it through shown_key
// first.
std::string public_key_refused(const std::string& shown, const char* why) {
  return "La clave publica \"" + shown + "\" no es valida: " + why;
}

std::string repeated_key_id(const std::string& id) {
  return "La lista de claves de confianza repite el id de clave " + id + ".";
}

// `trusted` is one ready-made text, so the caller joins several ids beforehand, or passes no_keys
// when there are none.
std::string untrusted_key(const std::string& id, const std::string& trusted) {
  return "fue hecha con una clave en la que este actualizador no confia (id de clave " + id +
         "; se confia en " + trusted + ")";
}

std::string comment_refused(const std::string& source, const std::string& why) {
  return "La firma de " + source + " no es valida: su comentario de confianza " + why + ".";
}

// The colon is added here, so `name` comes without it: "tag" gives "repite el campo tag:".
std::string repeated_field(const std::string& name) {
  return "repite el campo " + name + ":";
}

std::string names_other_file(const std::string& named, const char* expected) {
  return "nombra otro archivo (file:" + named + "), no " + expected;
}

std::string names_no_file(const char* expected) {
  return std::string("no nombra el archivo ") + expected + " (file:)";
}

std::string updater_signature_as_release(const char* application) {
  return std::string("es el de un actualizador (build:), no el de ") + application;
}

std::string release_signature_as_updater(const char* application) {
  return std::string("es el de una version de ") + application +
         " (tag:), no el de un actualizador";
}

// `why` must not end in a full stop, since one is added.
std::string statement_refused(const std::string& source, const std::string& why) {
  return "La firma del archivo de version " + source + " no es valida: " + why + ".";
}

std::string statement_without_number(const char* name) {
  return std::string("su comentario de confianza no tiene un campo ") + name + ": decimal";
}

}  // namespace zul::verify_text
