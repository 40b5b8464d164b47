// Signing with the real minisign tool: key pairs, signatures, and the
// trusted comments scripts/publish writes.
#pragma once

#include <cstdint>
#include <string>

namespace zul::test {

// A minisign key pair made with the real tool in `directory`.
struct key_pair {
  std::string public_line;  // the base64 line of the .pub file
  std::string secret_path;
  std::string public_path;
};
key_pair make_key(const std::string& directory, const std::string& name);

enum class legacy { no, yes };
// Signs `file` with the real minisign tool; returns the .minisig text.
std::string sign_file(const std::string& file, const std::string& secret_key,
                      legacy algorithm = legacy::no, const std::string& trusted_comment = "");

// The trusted comment scripts/publish signs for release `tag` at `signed_at`
// (seconds since 1970).
std::string release_comment(const std::string& tag, std::int64_t signed_at);
// The same, signed now.
std::string release_comment(const std::string& tag);

}  // namespace zul::test
