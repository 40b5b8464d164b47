/*
 * Builds the Spanish texts about a version file from their arguments alone, each a sentence with
 * its own final period.
 */
#include "update/version/messages.h"

namespace zul::version_text {

std::string unreadable(const std::string& path, const std::string& why) {
  // The period is added here, so `why` should come without one.
  return "No se pudo abrir el archivo de version " + path + ": " + why + ".";
}

std::string no_tag(const std::string& path, std::size_t length) {
  // The 6 is tag_offset plus tag_length in lines.cpp, 3 + 3, and has to follow them if they
  // change.
  return "El archivo de version " + path + " no es valido: su primera linea tiene " +
         std::to_string(length) + " bytes y necesita al menos 6.";
}

std::string unsigned_after_signed(const std::string& url) {
  return "El archivo de version " + url +
         " no esta firmado, y esta instalacion ya recibio uno firmado.";
}

std::string unsigned_refused(const std::string& url) {
  return "El archivo de version " + url +
         " no esta firmado, y este actualizador solo acepta archivos firmados.";
}

std::string replayed(const std::string& url, std::uint64_t signed_at, std::uint64_t seen) {
  return "El archivo de version " + url + " se firmo (" + std::to_string(signed_at) +
         ") antes que el ultimo recibido (" + std::to_string(seen) + ").";
}

}  // namespace zul::version_text
