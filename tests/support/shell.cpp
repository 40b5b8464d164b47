/*
 * Hands whole command lines to the system shell and quotes single words for them.
 */
#include "support/shell.h"

#include <sys/wait.h>

#include <cstdlib>

namespace zul::test {

int run_command(const std::string& command_line) {
  const int status = std::system(command_line.c_str());
  return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  // Closes the quoted string, adds an escaped quote and reopens it.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace zul::test
