// Running command lines from the tests: the real tools (minisign, bsdiff,
// openssl, the publishing scripts) and the updater itself.
#pragma once

#include <string>

namespace zul::test {

// Runs a shell command line; returns its exit status (-1 when it did not
// exit normally).
int run_command(const std::string& command_line);

// Quotes `text` for the shell.
std::string shell_quote(const std::string& text);

}  // namespace zul::test
