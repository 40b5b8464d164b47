#include "update/console.h"

#include <cstdio>

#include "base/shown_text.h"

namespace zul {
namespace {

// Every line reaches the console before whatever comes next: a download's
// progress line, a program started in this console, or the end.
void show(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// A message that may carry what a server chose (an address it redirected
// to, a header's value): the terminal must not act on its bytes, and an
// address's password is not shown.
std::string safe(const std::string& message) {
  return printable(without_credentials(message));
}

}  // namespace

void print_waiting() {
  show(waiting_message);
}

void print_updater_not_replaced(const std::string& why) {
  show(updater_not_replaced + safe(why) + "\n");
}

void print_updater_announcement(std::uint64_t build) {
  show("Actualizando el actualizador a la version " + std::to_string(build) + " ...\n");
}

void print_updater_put_back(const std::string& why) {
  show("Se restauro el actualizador anterior: " + why + "\n");
}

void print_release_held() {
  show("No hay actualizaciones de ZUL para esta instalacion por ahora.");
}

void print_version_ignored(const std::string& why) {
  show(safe(why) + " No se busca ninguna version nueva.");
}

void print_version_expired(const std::string& url, const std::string& day) {
  show(
      "Aviso: la informacion del servidor de actualizaciones esta desactualizada: el archivo de "
      "version " +
      safe(url) + " caduco el " + day + ".\n");
}

void print_announcement(const std::string& shown) {
  show(announcement_start + shown + announcement_end);
}

void print_already_current(const std::string& shown) {
  show("ZUL " + shown + " ya esta instalado y verificado: no hace falta descargarlo.");
}

void print_run_failure(const std::string& message) {
  show("\n" + safe(message));
}

void print_closing() {
  show(closing_message);
}

void print_start_failure(const std::string& message) {
  show("\n" + safe(message) + "\n");
}

void print_line_end() {
  show("\n");
}

}  // namespace zul
