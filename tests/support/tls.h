// Certificates for the HTTPS test server.
#pragma once

#include <string>

namespace zul::test {

// A throwaway certificate authority and a server certificate for 127.0.0.1
// that it issued, made with the openssl tool in a directory.
struct tls_files {
  std::string ca;    // the authority's certificate (PEM)
  std::string cert;  // the server's certificate (PEM)
  std::string key;   // the server's key (PEM)
};
tls_files make_tls(const std::string& directory);

}  // namespace zul::test
