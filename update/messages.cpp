/*
 * Builds the sentences with variable parts by plain concatenation, holding no state and logging or
 * printing nothing: run.cpp puts some of them in a failure, whose message main() prints and
 * log_run_end() logs. Parts go in exactly as given, so the caller must pass versions already
 * dotted and times already formatted. Only the announcement and the expiry warning end in a line
 * feed; the other texts leave the line open.
 */
#include "update/messages.h"

#include "base/utc_time.h"

namespace zul::update_text {

std::string announcement(const std::string& shown) {
  // The blanks around the version belong to the two constants: "1.2.0" gives "Actualizando a ZUL
  // 1.2.0 ...(despues".
  return announcement_start + shown + announcement_end;
}

std::string already_current(const std::string& shown) {
  return "ZUL " + shown + " ya esta instalado y verificado: no hace falta descargarlo.";
}

std::string version_expired(const std::string& url, const std::string& day) {
  return "Aviso: la informacion del servidor de actualizaciones esta desactualizada: el archivo "
         "de version " +
         url + " caduco el " + day + ".\n";
}

std::string not_the_installation(const std::string& folder, const std::string& own,
                                 const std::string& application) {
  // The text names the application before the updater's own folder, the reverse of the parameter
  // order.
  return "El actualizador se inicio en " + folder + ", que no tiene " + application +
         " ni es su carpeta (" + own +
         "): no se instala nada ahi. Puede que la carpeta de la instalacion tenga una ruta "
         "demasiado larga para Windows.";
}

std::string folder_still_taken(long seconds, const std::string& lock) {
  return "No se pudo actualizar: otra ejecucion del actualizador sigue en curso en esta carpeta "
         "despues de " +
         std::to_string(seconds) + " segundos (" + lock + " sigue bloqueado).";
}

// usable_keys() returns this under cause::signature, so the run exits with 2 rather than 1.
std::string no_trusted_key(const std::string& base_url) {
  return "Este actualizador no tiene una clave publica de confianza: no se instala ninguna "
         "version descargada de " +
         base_url + ".";
}

std::string signature_not_kept(const std::string& shown, const std::string& path,
                               const std::string& why) {
  // Reached once the release is in place, yet the run still ends as a failure, so the sentence
  // first says that the version is installed.
  return "ZUL " + shown + " esta instalado, pero su firma no se pudo guardar en " + path + ": " +
         why;
}

std::string not_the_stated_file(const std::string& url) {
  return "El archivo descargado de " + url +
         " no es el que nombra el archivo de version firmado: su resumen BLAKE2b-512 es otro.";
}

// All six parameters are strings, so a swapped pair still compiles: what the signature names comes
// before what was announced.
std::string signature_of_other_release(const std::string& signature_url,
                                       const std::string& signed_shown,
                                       const std::string& signed_tag,
                                       const std::string& wanted_shown,
                                       const std::string& wanted_tag,
                                       const std::string& version_url) {
  return "La firma de " + signature_url + " es de la version " + signed_shown + " (etiqueta " +
         signed_tag + "), no de la " + wanted_shown + " (etiqueta " + wanted_tag +
         ") que anuncia " + version_url + ": no se instala.";
}

std::string signed_before_installed(const std::string& shown, const std::string& url,
                                    const std::string& signed_at,
                                    const std::string& installed_shown,
                                    const std::string& installed_at) {
  return "ZUL " + shown + " de " + url + " se firmo el " + signed_at +
         ", antes que la version instalada " + installed_shown + " (firmada el " + installed_at +
         "): no se vuelve a una version anterior si el editor no la firma de nuevo.";
}

std::string signing_time(std::uint64_t seconds) {
  // The limit itself still gets a date; one second more falls back to the bare count.
  if (seconds > last_second_of_9999) return "el segundo " + std::to_string(seconds) + " desde 1970";
  return utc_second(seconds);
}

}  // namespace zul::update_text
