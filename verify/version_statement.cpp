#include "verify/version_statement.h"

#include <sodium.h>

#include "base/field_line.h"
#include "verify/messages.h"
#include "verify/minisign.h"
#include "verify/trusted_comment.h"

namespace zul {
namespace {

constexpr std::string_view statement_line = "untrusted comment: ";
// More statements than keys a publisher rotates through at once are not read.
constexpr int statements_max = 4;

failure refuse(const std::string& source, const std::string& why) {
  return {cause::signature, verify_text::statement_refused(source, why)};
}

// The offset in the file of what follows the first `lines` lines of `rest`,
// which starts at `offset`; npos when `rest` holds fewer line feeds.
std::size_t after_lines(std::string_view rest, int lines, std::size_t offset) {
  std::size_t end = 0;
  for (int line = 0; line < lines; ++line) {
    end = rest.find('\n', end);
    if (end == std::string_view::npos) return std::string_view::npos;
    ++end;
  }
  return offset + end;
}

// A digest field: exactly 128 lower-case hexadecimal digits.
std::optional<std::array<unsigned char, 64>> digest_field(const comment_fields& fields,
                                                          const char* name) {
  const auto field = fields.find(name);
  if (field == fields.end() || field->second.size() != 128 || !hex_field(field->second)) {
    return std::nullopt;
  }
  std::array<unsigned char, 64> digest{};
  std::size_t decoded = 0;
  if (sodium_hex2bin(digest.data(), digest.size(), field->second.data(), field->second.size(),
                     nullptr, &decoded, nullptr) != 0 ||
      decoded != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

outcome<version_statement> parse_statement_comment(std::string_view comment,
                                                   const std::string& source) {
  auto fields = parse_comment_fields(comment, source);
  if (!fields) return fields.error();
  const auto file = fields->find("file");
  if (file == fields->end() || file->second != version_file_name) {
    return refuse(source, verify_text::statement_of_another_file);
  }
  // A release's or a build's signature names these; a statement never does.
  if (fields->count("tag") || fields->count("build")) {
    return refuse(source, verify_text::statement_of_a_release);
  }
  version_statement statement;
  for (auto [name, value] :
       {std::pair{"timestamp", &statement.timestamp}, std::pair{"expires", &statement.expires}}) {
    const auto field = fields->find(name);
    const auto number = field == fields->end() ? std::nullopt : decimal_field(field->second);
    if (!number) {
      return refuse(source, verify_text::statement_without_number(name));
    }
    *value = *number;
  }
  const auto release = digest_field(*fields, "release");
  if (!release) {
    return refuse(source, verify_text::statement_without_release);
  }
  statement.release = *release;
  if (fields->count("updater")) {
    statement.updater = digest_field(*fields, "updater");
    if (!statement.updater) {
      return refuse(source, verify_text::statement_bad_updater);
    }
  }
  return statement;
}

bool starts_statement(std::string_view line) {
  return line.compare(0, statement_line.size(), statement_line) == 0;
}

std::size_t find_statement(std::string_view text) {
  // The first line is the release's tag, whatever it holds.
  for (std::size_t line = text.find('\n'); line != std::string_view::npos;
       line = text.find('\n', line + 1)) {
    if (starts_statement(text.substr(line + 1))) return line + 1;
  }
  return std::string_view::npos;
}

outcome<version_statement> verify_statement(const trusted_keys& keys, std::string_view text,
                                            std::size_t at, const std::string& source) {
  std::optional<failure> untrusted;
  std::size_t next = at;
  for (int count = 0; count < statements_max && next != std::string_view::npos &&
                      starts_statement(text.substr(next));
       ++count) {
    const std::string_view rest = text.substr(next);
    // The statement is its four lines: whatever follows them (a footer a
    // server or a CDN adds) counts for nothing, and is not read as part of
    // the signature.
    const std::size_t four_lines = after_lines(rest, 4, 0);
    auto sig = parse_signature(rest.substr(0, four_lines), source);
    if (!sig) return sig.error();
    auto key = keys.for_signature(*sig, source);
    if (!key) {
      // During a key rotation the file carries one statement per key; an
      // updater trusts one of them.
      if (!untrusted) untrusted = key.error();
      next = after_lines(rest, 4, next);
      continue;
    }
    file_digest digest;
    digest.update(reinterpret_cast<const unsigned char*>(text.data()), at);
    if (auto verified = verify_digest(*key, *sig, digest.finish(), source); !verified) {
      return verified.error();
    }
    auto statement = parse_statement_comment(sig->trusted_comment, source);
    if (!statement) return statement.error();
    statement->covered = at;
    return statement;
  }
  if (untrusted) return *untrusted;
  return refuse(source, verify_text::statement_unsigned);
}

std::string digest_text(const std::array<unsigned char, 64>& digest) {
  char hex[2 * 64 + 1];
  sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
  return hex;
}

}  // namespace zul
