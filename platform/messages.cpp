#include "platform/messages.h"

#include <cstdio>

namespace zul::platform_text {
namespace {

// Windows' codes read best as the hex its documentation lists them in.
std::string hex_code(unsigned long code) {
  // A 32-bit code takes ten characters and the terminator, which fits.
  char text[16];
  // Zero padding keeps eight digits: 5 becomes "0x00000005" and 3221225477 becomes "0xC0000005".
  std::snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

}  // namespace

std::string cannot_open(const std::string& path, const std::string& why) {
  return "No se pudo abrir " + path + ": " + why + ".";
}

std::string cannot_create(const std::string& path, const std::string& why) {
  return "No se pudo crear " + path + ": " + why + ".";
}

std::string cannot_create_temp(const std::string& folder, const std::string& why) {
  return "No se pudo crear un archivo temporal en " + folder + ": " + why + ".";
}

std::string cannot_empty(const std::string& path, const std::string& why) {
  return "No se pudo vaciar " + path + ": " + why + ".";
}

std::string cannot_read(const std::string& path, const std::string& why) {
  return "No se pudo leer " + path + ": " + why + ".";
}

// read_kept_file returns this as its entire message, whether fstat already shows too many bytes or
// the extra byte it tries to read turns up.
std::string larger_than(std::size_t bytes) {
  return "supera " + std::to_string(bytes) + " bytes";
}

std::string not_private(const std::string& path) {
  return "No se puede usar " + path + ": otros usuarios pueden cambiar lo que contiene";
}

// The POSIX layer passes the numeric user id as `owner`, giving "(1000)" rather than a login name.
std::string planted_by(const std::string& owner) {
  return "lo creo otro usuario (" + owner +
         ") en una carpeta donde cualquiera puede crear archivos";
}

std::string cannot_write(const std::string& path, const std::string& why) {
  return "No se pudo escribir " + path + ": " + why + ".";
}

// On POSIX a short write also arrives here, with the description of ENOSPC as its reason.
std::string cannot_append(const std::string& path, const std::string& why) {
  return "No se pudo escribir en " + path + ": " + why + ".";
}

std::string cannot_mark_executable(const std::string& path, const std::string& why) {
  return "No se pudo marcar " + path + " como ejecutable: " + why + ".";
}

// rename_once reports the system's description alone, so the path is added here, once.
std::string cannot_replace(const std::string& path, const std::string& why) {
  return "No se pudo reemplazar " + path + ": " + why + ".";
}

// replace_file cuts its wait to whole seconds, so 2.5 is shown as 2, and a call that does not wait
// shows 0.
std::string still_in_use(const std::string& path, int seconds, const std::string& why) {
  return "No se pudo reemplazar " + path + ": sigue en uso despues de " + std::to_string(seconds) +
         " segundos (" + why + ").";
}

std::string lock_not_regular(const std::string& path) {
  return "No se pudo usar " + path + ": no es un archivo normal.";
}

std::string lock_held(const std::string& path) {
  return path + " esta bloqueado por otro proceso.";
}

std::string cannot_lock(const std::string& path, const std::string& why) {
  return "No se pudo bloquear " + path + ": " + why + ".";
}

std::string cannot_start(const std::string& program, const std::string& why) {
  return "No se pudo iniciar " + program + ": " + why + ".";
}

std::string not_the_application(long id, const std::string& program, const std::string& why) {
  return "el proceso " + std::to_string(id) + " no es el " + program +
         " que dice haber iniciado: " + why;
}

std::string not_private_entry(const std::string& folder, const std::string& name,
                              const std::string& why) {
  return "No se puede usar " + folder + ": " + name + " " + why;
}

std::string too_long_to_start(const std::string& path, int characters) {
  return "la ruta " + path + " tiene mas de " + std::to_string(characters) +
         " caracteres, y Windows no inicia programas desde una ruta asi";
}

std::string cannot_wait(const std::string& program, const std::string& why) {
  return "No se pudo esperar a " + program + ": " + why + ".";
}

// Ends in its own period, so using it as the `why` of a function that adds one would double it.
std::string started_through_symbolic_link(const std::string& invoked) {
  return "se inicio a traves del enlace simbolico " + invoked +
         ", y no se reemplaza el archivo al que apunta.";
}

std::string started_through_link(const std::string& path) {
  return "se inicio a traves del enlace " + path + ", y no se reemplaza el archivo al que apunta.";
}

std::string own_file_unreadable(const std::string& why) {
  return "No se pudo leer /proc/self/exe para encontrar el actualizador: " + why + ".";
}

std::string no_working_folder(const std::string& why) {
  return "No se pudo saber en que carpeta se inicio el actualizador: " + why + ".";
}

std::string own_file_not_found(const std::string& why) {
  return "No se pudo encontrar el archivo del actualizador: " + why + ".";
}

std::string replaced_by_another_run(const std::string& path) {
  return "otra ejecucion ya reemplazo el archivo del actualizador " + path + ".";
}

std::string own_image_unreadable(const std::string& program, const std::string& why) {
  return "No se pudo leer /proc/self/exe para restaurar " + program + ": " + why + ".";
}

std::string cannot_copy_updater(const std::string& path) {
  return "No se pudo copiar el actualizador en " + path + ".";
}

std::string cannot_set_aside(const std::string& program, const std::string& why) {
  return "No se pudo apartar " + program + " para reemplazarlo: " + why + ".";
}

std::string nothing_set_aside(const std::string& program) {
  return "No se pudo restaurar " + program + ": este proceso no aparto ningun actualizador.";
}

// `aside` is where the file stands now and comes first; swapped arguments would still compile and
// reverse the meaning.
std::string cannot_put_back(const std::string& aside, const std::string& program,
                            const std::string& why) {
  return "No se pudo devolver " + aside + " a " + program + ": " + why + ".";
}

std::string exited_with(unsigned long status) {
  return "termino con el estado " + std::to_string(status);
}

std::string killed_by_signal(unsigned long signal) {
  return "termino por la senal " + std::to_string(signal);
}

std::string ended_by_exception(unsigned long code) {
  return "termino con la excepcion " + hex_code(code);
}

std::string windows_error(unsigned long code) {
  return "error de Windows " + std::to_string(code);
}

// Adds no period after `why`, unlike most sentences here.
std::string authenticode_refused(const std::string& path, const std::string& why) {
  return "La firma Authenticode de " + path + " no es valida: " + why;
}

// Still a fragment: not_authenticode_signed with 0x800B0100 gives "no lleva firma Authenticode
// (codigo 0x800B0100)".
std::string with_trust_status(const std::string& why, unsigned long status) {
  return why + " (codigo " + hex_code(status) + ")";
}

std::string signed_by_another(const std::string& signer,
                              const std::vector<std::string>& publishers) {
  std::string accepted;
  for (const std::string& publisher : publishers) {
    // The quotes make `accepted` non-empty after the first pass, even for an empty name, so later
    // names get the comma.
    accepted += (accepted.empty() ? "\"" : ", \"") + publisher + "\"";
  }
  // One publisher A reads `y no por "A"`; A and B read `y no por ninguno de "A", "B"`. An empty
  // list would leave "ninguno de" with nothing after it.
  return "esta firmada por \"" + signer + "\" y no por " +
         (publishers.size() == 1 ? accepted : "ninguno de " + accepted);
}

}  // namespace zul::platform_text
