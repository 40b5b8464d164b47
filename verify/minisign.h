// Detached minisign signatures: parsing of public keys and signature files,
// and their verification with libsodium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "base/outcome.h"

namespace zul {

// A minisign Ed25519 public key: the 8-byte key id and the 32-byte key.
struct public_key {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The signature algorithm of a signature file: "ED" signs the BLAKE2b-512
// digest of the file, legacy "Ed" signs the file itself.
enum class signature_algorithm { prehashed, legacy };

// A parsed signature file.
struct signature {
  signature_algorithm algorithm = signature_algorithm::prehashed;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> file_signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Parses the base64 line of a minisign .pub file (the second line of the
// file, or the value given to `minisign -P`). Surrounding whitespace is
// ignored; anything else that is not exactly a 42-byte "Ed" key is refused.
outcome<public_key> parse_public_key(std::string_view base64_line);

// The largest signature file accepted; minisign's own are well under 10 KiB.
inline constexpr std::size_t signature_max_bytes = 16u << 10;

// Parses a whole .minisig file as minisign does: an "untrusted comment: "
// line, the base64 signature line (74 bytes decoded, "ED" or "Ed"), a
// "trusted comment: " line and the base64 global signature (64 bytes). Lines
// end in LF, optionally preceded by CR; the last one may lack its LF and, as
// in minisign, anything after it is ignored. Comment lines longer than
// minisign's buffers (1024 and 8192 bytes) and lines holding NUL are refused.
// `source` names the file or URL in messages.
outcome<signature> parse_signature(std::string_view text, const std::string& source);

// Streaming BLAKE2b-512 of a file's bytes, as the prehashed algorithm signs.
class file_digest {
 public:
  file_digest();
  void update(const unsigned char* data, std::size_t size);
  // Final digest; call once.
  std::array<unsigned char, 64> finish();

 private:
  crypto_generichash_state state_;
};

// Checks, in minisign's order, the key id, the prehashed signature against
// the digest of the file, then the global signature over the trusted comment.
// A legacy signature is refused (it does not sign the digest). `source` names
// the file in messages. Refusals carry cause::signature.
outcome<void> verify_digest(const public_key& key, const signature& sig,
                            const std::array<unsigned char, 64>& digest, const std::string& source);

// What one reading of a file tells: its length and the BLAKE2b-512 digest
// that the prehashed algorithm signs.
struct file_fingerprint {
  std::uint64_t size = 0;
  std::array<unsigned char, 64> digest{};
};

// Reads the file at `path` once, in bounded memory. A file that cannot be
// read gives cause::file.
outcome<file_fingerprint> fingerprint_file(const std::string& path);

// Checks `sig` against the file at `path` like verify_digest, reading it once
// in bounded memory (the legacy algorithm is refused for files over
// `legacy_max_bytes`). A file that cannot be read gives cause::file.
outcome<void> verify_file(const public_key& key, const signature& sig, const std::string& path,
                          std::uint64_t legacy_max_bytes = 64u << 20);

// Checks the key id, then the global signature, which binds the trusted
// comment to the file signature, without looking at any file: the comment may
// be read once this has passed.
outcome<void> verify_trusted_comment(const public_key& key, const signature& sig,
                                     const std::string& source);

// A short name for the file `sig` signs, in lower-case hex: a digest of its
// file signature, which no other file carries. Kept transfers are named by it.
std::string signature_id(const signature& sig);

// The length of every signature_id.
inline constexpr std::size_t signature_id_digits = 16;

// A key id as minisign prints it: upper-case hexadecimal, without leading
// zeros.
std::string key_id_text(const std::array<unsigned char, 8>& id);

// Checks that the key id of `sig` is the one of `key`: a signature made with
// another key is refused before anything is downloaded for it.
outcome<void> check_key_id(const public_key& key, const signature& sig, const std::string& source);

}  // namespace zul
