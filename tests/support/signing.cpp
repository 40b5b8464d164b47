/*
 * Makes keys and signatures by running minisign through the shell, then reads the files it wrote.
 * Each path is quoted, and a nonzero exit becomes an exception, so returned text comes from a run
 * that succeeded.
 */
#include "support/signing.h"

#include <ctime>
#include <sstream>
#include <stdexcept>

#include "support/files.h"
#include "support/shell.h"

namespace zul::test {

key_pair make_key(const std::string& directory, const std::string& name) {
  key_pair keys{"", directory + "/" + name + ".key", directory + "/" + name + ".pub"};
  const int status =
      run_command(std::string(ZUL_MINISIGN) + " -G -W -p " + shell_quote(keys.public_path) +
                  " -s " + shell_quote(keys.secret_path) + " >/dev/null 2>&1");
  if (status != 0) throw std::runtime_error("minisign -G failed");
  std::istringstream pub(read_file(keys.public_path));
  // The second getline overwrites the first, which leaves the key line in `public_line`.
  std::getline(pub, keys.public_line);  // untrusted comment
  std::getline(pub, keys.public_line);
  return keys;
}

std::string sign_file(const std::string& file, const std::string& secret_key, legacy algorithm,
                      const std::string& trusted_comment) {
  std::string command = std::string(ZUL_MINISIGN) + " -S -s " + shell_quote(secret_key) + " -m " +
                        shell_quote(file) + " -x " + shell_quote(file + ".minisig");
  if (algorithm == legacy::yes) command += " -l";
  if (!trusted_comment.empty()) command += " -t " + shell_quote(trusted_comment);
  // Standard input is empty, so a prompt meets the end of input instead of waiting on a terminal.
  if (run_command(command + " </dev/null >/dev/null 2>&1") != 0) {
    throw std::runtime_error("minisign -S failed");
  }
  return read_file(file + ".minisig");
}

// The fields are separated by tabs, and `signed_at` is written as plain decimal seconds.
std::string release_comment(const std::string& tag, std::int64_t signed_at) {
  return "timestamp:" + std::to_string(signed_at) + "\tfile:ZUL.exe\ttag:" + tag + "\thashed";
}

std::string release_comment(const std::string& tag) {
  return release_comment(tag, static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace zul::test
