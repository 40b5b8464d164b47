/*
 * Builds the Spanish texts from the values given, showing nothing and keeping no state. Some
 * results are whole sentences with their full stop; others are pieces that a caller passes on as
 * the `name`, `end` or `why` of another function here. A piece therefore has no stop or newline of
 * its own, and changing how one begins or ends changes each sentence it is joined into.
 */
#include "update/self/messages.h"

namespace zul::self_text {

// Carries its own newline, because print_updater_announcement shows the text as it is, while the
// other notices add theirs.
std::string announcement(std::uint64_t build) {
  return "Actualizando el actualizador a la version " + std::to_string(build) + " ...\n";
}

std::string signature_of_other_build(const std::string& signature_url, std::uint64_t signed_build,
                                     std::uint64_t announced, const std::string& version_url) {
  return "La firma de " + signature_url + " es de la version " + std::to_string(signed_build) +
         " del actualizador, no de la " + std::to_string(announced) + " que anuncia " +
         version_url + ".";
}

// An equal build counts as not newer too: signed 5 while 5 is running reads "es de la version 5
// del actualizador, que no es posterior a la 5 en uso."
std::string signature_of_older_build(const std::string& signature_url, std::uint64_t signed_build,
                                     std::uint64_t running) {
  return "La firma de " + signature_url + " es de la version " + std::to_string(signed_build) +
         " del actualizador, que no es posterior a la " + std::to_string(running) + " en uso.";
}

std::string being_replaced(const std::string& program) {
  return "otra ejecucion del actualizador esta reemplazando " + program + " en este momento.";
}

// Opens a sentence, hence the capital and no stop: build 7 at "p" gives "La version 7 del
// actualizador (p)", to which the probe's verdicts add " no ...".
std::string build_name(const std::string& path, std::uint64_t build) {
  return "La version " + std::to_string(build) + " del actualizador (" + path + ")";
}

// Ends with `why` as it comes, so any closing stop has to be in that message.
std::string cannot_run(const std::string& name, const std::string& why) {
  return name + " no se puede ejecutar: " + why;
}

std::string no_answer_in(const std::string& name, long seconds) {
  return name + " no respondio en " + std::to_string(seconds) + " segundos.";
}

// Adds the stop itself, so `end` must come without one.
std::string failed_probe(const std::string& name, const std::string& end) {
  return name + " no paso la prueba: " + end + ".";
}

std::string not_an_updater(const std::string& name, const std::string& probe_argument) {
  return name + " no respondio como un actualizador a " + probe_argument + ".";
}

std::string claims_build(const std::string& name, std::uint64_t answered) {
  return name + " dice ser la version " + std::to_string(answered) + ".";
}

std::string distrusts_signer(const std::string& name, const std::string& signer) {
  return name + " no confia en la clave " + signer +
         " con la que esta firmada: no podria instalar ninguna version.";
}

// One text serves both refusals, a build other than the recorded one and one no newer than the
// running build; the numbers tell them apart.
std::string not_the_recorded_build(const std::string& path, std::uint64_t signed_build,
                                   std::uint64_t recorded) {
  return "La firma " + path + " es de la version " + std::to_string(signed_build) +
         " del actualizador, no de la " + std::to_string(recorded) +
         " que se guardo, o no es posterior a la version en uso.";
}

std::string ended_without_report(const std::string& end) {
  return end + " sin decir como termino su ejecucion";
}

std::string ended_without_application(const std::string& application) {
  return "termino sin iniciar " + application;
}

std::string silent_for(long seconds) {
  return "no dio senales de vida en " + std::to_string(seconds) + " segundos";
}

std::string line_too_long(std::size_t bytes) {
  return "escribio una linea de mas de " + std::to_string(bytes) + " bytes";
}

// The cast drops the fraction, so 2.9 seconds reads "2"; std::to_string on the double would print
// "2.900000".
std::string too_many_lines(std::size_t lines, double seconds) {
  return "escribio " + std::to_string(lines) + " lineas en " +
         std::to_string(static_cast<long>(seconds)) +
         " segundos, mas de las que escribe una ejecucion";
}

std::string no_end_within(long seconds) {
  return "no termino su actualizacion en " + std::to_string(seconds) + " segundos";
}

std::string bad_report(const std::string& said) {
  return "dijo que termino con \"" + said + "\", que no dice ningun actualizador";
}

std::string unasked_application() {
  return "inicio ZUL sin esperar la respuesta del actualizador en uso";
}

std::string ended_otherwise(const std::string& end, int status) {
  return end + " despues de decir que terminaria con el estado " + std::to_string(status);
}

// The first literal is made a std::string because both operands of the first + would otherwise be
// plain pointers, which cannot be added. With `current` false the text reads "dijo que la version
// quedo instalada, y no es asi: " and then `why`.
std::string false_claim(bool current, const std::string& why) {
  return std::string("dijo que la version ") +
         (current ? "ya estaba instalada" : "quedo instalada") + ", y no es asi: " + why;
}

std::string could_not_update() {
  return "no pudo actualizar ZUL, y el actualizador en uso si pudo en la misma ejecucion";
}

std::string version_copy_not_believed(const std::string& copy, const std::string& why) {
  return "su copia del archivo de version " + copy + " no es de fiar: " + why;
}

// Has no stop because check_installed_release returns it as a failure message, which can then
// stand as the `why` of a longer sentence.
std::string not_the_release_named(const std::string& application, const std::string& tag) {
  return application + " no es la version " + tag + " que nombra el archivo de version";
}

std::string candidate_failed(const std::string& name, const std::string& why) {
  return name + " " + why + ": se rechaza y sigue el actualizador en uso.";
}

// `path` need not be a record: keep_previous also uses this text for the copied program when its
// digest cannot be read.
std::string damaged_record(const std::string& path) {
  return path + " esta danado";
}

std::string not_the_kept_build(const std::string& path, std::uint64_t build) {
  return path + " ya no es la version " + std::to_string(build) + " del actualizador que se guardo";
}

// Both numbers have the same type, so swapped arguments would still compile: the failing build
// comes first. For 12 and 11, `again` true ends in "se rechaza y vuelve la version 11.", while
// false says that 11 watches 12 again as a candidate.
std::string handed_back(std::uint64_t failing, std::uint64_t previous, bool again) {
  const std::string failed =
      "La version " + std::to_string(failing) + " del actualizador no termino su ultimo inicio";
  if (again) {
    return failed + " otra vez: se rechaza y vuelve la version " + std::to_string(previous) + ".";
  }
  return failed + ": vuelve la version " + std::to_string(previous) +
         ", que la vigila de nuevo como candidata.";
}

}  // namespace zul::self_text
