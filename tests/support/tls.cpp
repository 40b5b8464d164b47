/*
 * Builds the certificates by running openssl through the shell in three dependent steps. A
 * self-signed authority comes first, then a server key with its signing request, then the request
 * signed by that authority. Intermediate files such as ca.key and server.csr stay in the caller's
 * directory beside the three returned ones.
 */
#include "support/tls.h"

#include <stdexcept>

#include "support/shell.h"

namespace zul::test {

tls_files make_tls(const std::string& directory) {
  const tls_files files{directory + "/ca.pem", directory + "/server.pem",
                        directory + "/server.key"};
  const std::string in = "cd " + shell_quote(directory) + " && ";
  const std::string quiet = " >/dev/null 2>&1";
  // The chain stops at the first non-zero status, so no step runs on files an earlier one failed
  // to make.
  if (run_command(in +
                  "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=zul test CA' "
                  "-keyout ca.key -out ca.pem" +
                  quiet) != 0 ||
      run_command(in +
                  "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 "
                  "-keyout server.key -out server.csr" +
                  quiet) != 0 ||
      run_command(in +
                  "printf 'subjectAltName=IP:127.0.0.1\\n' >server.ext && "
                  "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
                  "-CAcreateserial -days 2 -extfile server.ext -out server.pem" +
                  quiet) != 0) {
    throw std::runtime_error("openssl could not make the test certificates");
  }
  return files;
}

}  // namespace zul::test
