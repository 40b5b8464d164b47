#include "verify/minisign.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "verify/messages.h"

namespace zul {
namespace {

constexpr char untrusted_prefix[] = "untrusted comment: ";
constexpr char trusted_prefix[] = "trusted comment: ";

// minisign reads the comment lines with fgets into buffers of these sizes, so
// a line and its line end must leave room for the terminating NUL.
constexpr std::size_t comment_buffer = 1024;
constexpr std::size_t trusted_comment_buffer = 8192;

constexpr std::size_t public_key_bytes = 2 + 8 + 32;
constexpr std::size_t signature_bytes = 2 + 8 + 64;

constexpr std::size_t read_buffer_bytes = 64u << 10;

failure refuse(const std::string& source, const std::string& why) {
  return {cause::signature, verify_text::signature_refused(source, why)};
}

bool sodium_ready() {
  return sodium_init() != -1;
}

// Decodes padded standard base64 into exactly `out.size()` bytes; anything
// left over, missing or undecodable fails.
template <std::size_t N>
bool decode_exact(std::string_view text, std::array<unsigned char, N>& out) {
  // libsodium (1.0.18) decodes every byte above 0x7F as '/'; minisign refuses
  // them, so the alphabet is checked first.
  const auto base64_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  };
  if (!std::all_of(text.begin(), text.end(), base64_char)) return false;
  std::size_t decoded = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &decoded, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  return decoded == N && end == text.data() + text.size();
}

}  // namespace

// The key id as minisign prints it, also in the .pub comment: a
// little-endian 64-bit number in hex, without leading zeros.
std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = id.size(); i-- > 0;) {
    text += digits[id[i] >> 4];
    text += digits[id[i] & 0xf];
  }
  return text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
}

namespace {

// The public key as it may appear in a message: short and printable.
std::string shown_key(std::string_view text) {
  constexpr std::size_t shown_max = 64;
  std::string shown;
  for (char c : text.substr(0, shown_max)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (text.size() > shown_max) shown += "...";
  return shown;
}

// One line of a signature file: its text without the line end, and the size
// it takes in the file with the line end.
struct line {
  std::string_view text;
  std::size_t raw_size = 0;
  bool terminated = false;
};

std::optional<line> take_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  line result;
  const std::size_t newline = rest.find('\n');
  result.terminated = newline != std::string_view::npos;
  result.raw_size = result.terminated ? newline + 1 : rest.size();
  result.text = rest.substr(0, result.terminated ? newline : rest.size());
  // Like minisign, a CR before the LF is part of the line end, so files that
  // went through a Windows editor still verify.
  if (result.terminated && !result.text.empty() && result.text.back() == '\r') {
    result.text.remove_suffix(1);
  }
  rest.remove_prefix(result.raw_size);
  return result;
}

// The next line, which must exist, end in LF unless `end` says it may be the
// last of the file, fit in `limit` bytes with its line end and hold no NUL
// (minisign would silently cut the line there).
enum class line_end { required, optional };

outcome<std::string_view> next_line(std::string_view& rest, const char* name, line_end end,
                                    std::size_t limit, const std::string& source) {
  const std::optional<line> found = take_line(rest);
  if (!found) return refuse(source, verify_text::missing_line(name));
  if (found->raw_size >= limit) return refuse(source, verify_text::line_too_long(name, limit - 1));
  if (!found->terminated && end == line_end::required) {
    return refuse(source, verify_text::line_unterminated(name));
  }
  if (found->text.find('\0') != std::string_view::npos) {
    return refuse(source, verify_text::line_with_nul(name));
  }
  return found->text;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

failure sodium_unavailable(const std::string& source) {
  return {cause::signature, verify_text::sodium_unavailable(source)};
}

// The global signature: the file signature followed by the trusted comment,
// signed together so that neither can be swapped.
outcome<void> verify_global(const public_key& key, const signature& sig,
                            const std::string& source) {
  if (!sodium_ready()) return sodium_unavailable(source);
  std::vector<unsigned char> signed_comment(sig.file_signature.begin(), sig.file_signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return refuse(source, verify_text::comment_not_signed);
  }
  return {};
}

// The checks minisign makes once the key id matched: the signature of the
// signed message (the digest or the file itself), then the global signature
// that binds the trusted comment to it.
outcome<void> verify_message(const public_key& key, const signature& sig,
                             const unsigned char* message, std::size_t size,
                             const std::string& source) {
  if (!sodium_ready()) return sodium_unavailable(source);
  if (crypto_sign_verify_detached(sig.file_signature.data(), message, size, key.key.data()) != 0) {
    return refuse(source, verify_text::file_not_signed);
  }
  return verify_global(key, sig, source);
}

failure cannot_open(const std::string& path) {
  return {cause::file, verify_text::cannot_open_signed(path)};
}

failure read_error(const std::string& path) {
  return {cause::file, verify_text::cannot_read_signed(path)};
}

}  // namespace

outcome<public_key> parse_public_key(std::string_view base64_line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!base64_line.empty() && blank(base64_line.front())) base64_line.remove_prefix(1);
  while (!base64_line.empty() && blank(base64_line.back())) base64_line.remove_suffix(1);

  const auto bad = [&](const char* why) {
    return failure{cause::signature, verify_text::public_key_refused(shown_key(base64_line), why)};
  };
  std::array<unsigned char, public_key_bytes> raw{};
  if (!decode_exact(base64_line, raw)) {
    return bad(verify_text::key_not_base64);
  }
  if (raw[0] != 'E' || raw[1] != 'd') return bad(verify_text::unknown_key_algorithm);
  public_key key;
  std::memcpy(key.key_id.data(), raw.data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw.data() + 2 + key.key_id.size(), key.key.size());
  return key;
}

outcome<signature> parse_signature(std::string_view text, const std::string& source) {
  if (text.size() > signature_max_bytes) {
    return refuse(source, verify_text::signature_file_too_large(signature_max_bytes));
  }
  std::string_view rest = text;
  signature sig;

  auto untrusted = next_line(rest, verify_text::untrusted_comment_line, line_end::required,
                             comment_buffer, source);
  if (!untrusted) return untrusted.error();
  if (!starts_with(*untrusted, untrusted_prefix)) {
    return refuse(source, verify_text::first_line_not_comment);
  }

  // The base64 lines have exact sizes, so their limit only bounds the work.
  auto signature_line = next_line(rest, verify_text::signature_line, line_end::required,
                                  trusted_comment_buffer, source);
  if (!signature_line) return signature_line.error();
  std::array<unsigned char, signature_bytes> raw{};
  if (!decode_exact(*signature_line, raw)) {
    return refuse(source, verify_text::second_line_not_signature);
  }
  if (raw[0] == 'E' && raw[1] == 'D') {
    sig.algorithm = signature_algorithm::prehashed;
  } else if (raw[0] == 'E' && raw[1] == 'd') {
    sig.algorithm = signature_algorithm::legacy;
  } else {
    return refuse(source, verify_text::unknown_signature_algorithm);
  }
  std::memcpy(sig.key_id.data(), raw.data() + 2, sig.key_id.size());
  std::memcpy(sig.file_signature.data(), raw.data() + 2 + sig.key_id.size(),
              sig.file_signature.size());

  auto trusted = next_line(rest, verify_text::trusted_comment_line, line_end::required,
                           trusted_comment_buffer, source);
  if (!trusted) return trusted.error();
  if (!starts_with(*trusted, trusted_prefix)) {
    return refuse(source, verify_text::third_line_not_comment);
  }
  sig.trusted_comment = std::string(trusted->substr(std::strlen(trusted_prefix)));

  // minisign accepts a last line without its LF and never reads past it:
  // whatever follows the global signature is ignored here too.
  auto global = next_line(rest, verify_text::global_signature_line, line_end::optional,
                          trusted_comment_buffer, source);
  if (!global) return global.error();
  if (!decode_exact(*global, sig.global_signature)) {
    return refuse(source, verify_text::fourth_line_not_signature);
  }
  return sig;
}

file_digest::file_digest() {
  // BLAKE2b works without sodium_init (it then uses the portable code), so a
  // failed start is reported by the signature checks, not here.
  sodium_ready();
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void file_digest::update(const unsigned char* data, std::size_t size) {
  crypto_generichash_update(&state_, data, size);
}

std::array<unsigned char, 64> file_digest::finish() {
  std::array<unsigned char, 64> digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

std::string signature_id(const signature& sig) {
  unsigned char id[8];
  crypto_generichash(id, sizeof id, sig.file_signature.data(), sig.file_signature.size(), nullptr,
                     0);
  char hex[2 * sizeof id + 1];
  sodium_bin2hex(hex, sizeof hex, id, sizeof id);
  return hex;
}

outcome<void> check_key_id(const public_key& key, const signature& sig, const std::string& source) {
  if (key.key_id == sig.key_id) return {};
  return refuse(source, verify_text::other_key(key_id_text(sig.key_id), key_id_text(key.key_id)));
}

outcome<void> verify_digest(const public_key& key, const signature& sig,
                            const std::array<unsigned char, 64>& digest,
                            const std::string& source) {
  if (outcome<void> same_key = check_key_id(key, sig, source); !same_key) return same_key;
  if (sig.algorithm != signature_algorithm::prehashed) {
    return refuse(source, verify_text::legacy_not_prehashed);
  }
  return verify_message(key, sig, digest.data(), digest.size(), source);
}

outcome<void> verify_trusted_comment(const public_key& key, const signature& sig,
                                     const std::string& source) {
  if (outcome<void> same_key = check_key_id(key, sig, source); !same_key) return same_key;
  return verify_global(key, sig, source);
}

outcome<file_fingerprint> fingerprint_file(const std::string& path) {
  file_handle file = platform::open_file(path, "rb");
  if (!file) return cannot_open(path);
  std::vector<unsigned char> buffer(read_buffer_bytes);
  file_digest digest;
  file_fingerprint fingerprint;
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    digest.update(buffer.data(), got);
    fingerprint.size += got;
  }
  if (std::ferror(file.get())) return read_error(path);
  fingerprint.digest = digest.finish();
  return fingerprint;
}

outcome<void> verify_file(const public_key& key, const signature& sig, const std::string& path,
                          std::uint64_t legacy_max_bytes) {
  // A signature by another key is refused before the file is read.
  if (outcome<void> same_key = check_key_id(key, sig, path); !same_key) return same_key;
  if (sig.algorithm == signature_algorithm::prehashed) {
    auto read = fingerprint_file(path);
    if (!read) return read.error();
    return verify_digest(key, sig, read->digest, path);
  }

  // The legacy algorithm signs the file itself, so it has to be held whole;
  // the size is checked while reading, as the file may change under us.
  file_handle file = platform::open_file(path, "rb");
  if (!file) return cannot_open(path);
  std::vector<unsigned char> buffer(read_buffer_bytes);
  std::vector<unsigned char> content;
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    if (content.size() + got > legacy_max_bytes) {
      return refuse(path, verify_text::legacy_too_large(legacy_max_bytes));
    }
    content.insert(content.end(), buffer.begin(), buffer.begin() + got);
  }
  if (std::ferror(file.get())) return read_error(path);
  return verify_message(key, sig, content.data(), content.size(), path);
}

}  // namespace zul
