#include "update/trust.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "transfer/staged_file.h"
#include "update/version.h"
#include "verify/minisign.h"

namespace zul {
namespace {

std::string shown_version(const std::string& tag) {
  return dotted_version(shown_tag(tag));
}

// A signing time as a user reads it; seconds since 1970 where the date is out
// of the calendar's range.
std::string shown_time(std::uint64_t seconds) {
  constexpr std::uint64_t last_second_of_9999 = 253402300799;
  const auto time = static_cast<std::time_t>(seconds);
  const std::tm* date = seconds <= last_second_of_9999 ? std::gmtime(&time) : nullptr;
  char text[32];
  if (!date || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", date) == 0) {
    return "el segundo " + std::to_string(seconds) + " desde 1970";
  }
  return text;
}

// The kept signature's text, or nothing when it is missing, unreadable or
// larger than any signature.
std::optional<std::string> read_kept_signature() {
  file_handle file(std::fopen(kept_signature_path, "rb"));
  if (!file) return std::nullopt;
  std::string text(signature_max_bytes + 1, '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), file.get());
  if (std::ferror(file.get()) || got > signature_max_bytes) return std::nullopt;
  text.resize(got);
  return text;
}

}  // namespace

outcome<release_claim> published_claim(const public_key& key, const signature& sig,
                                       const std::string& tag, const std::string& signature_url,
                                       const std::string& version_url) {
  auto claim = signed_claim(key, sig, signature_url);
  if (!claim) return claim;
  if (claim->tag != tag) {
    return failure{cause::signature, "La firma de " + signature_url + " es de la version " +
                                         shown_version(claim->tag) + " (etiqueta " +
                                         shown_tag(claim->tag) + "), no de la " +
                                         shown_version(tag) + " (etiqueta " + shown_tag(tag) +
                                         ") que anuncia " + version_url + ": no se instala."};
  }
  return claim;
}

std::optional<release_claim> installed_claim(const trusted_keys& keys, file_check& installed) {
  const std::optional<std::string> text = read_kept_signature();
  if (!text) return std::nullopt;
  auto sig = parse_signature(*text, kept_signature_path);
  if (!sig) return std::nullopt;
  auto key = keys.for_signature(*sig, kept_signature_path);
  if (!key || !installed.verify(*key, *sig)) return std::nullopt;
  auto claim = parse_trusted_comment(sig->trusted_comment, kept_signature_path);
  if (!claim) return std::nullopt;
  return *claim;
}

outcome<void> check_not_older(const release_claim& published,
                              const std::optional<release_claim>& installed,
                              const std::string& url) {
  if (!installed || published.timestamp >= installed->timestamp) return {};
  return failure{cause::signature,
                 "ZUL " + shown_version(published.tag) + " de " + url + " se firmo el " +
                     shown_time(published.timestamp) + ", antes que la version instalada " +
                     shown_version(installed->tag) + " (firmada el " +
                     shown_time(installed->timestamp) +
                     "): no se vuelve a una version anterior si el editor no la firma de nuevo."};
}

outcome<void> keep_signature(const std::string& signature_text) {
  return replace_with_text(kept_signature_path, signature_text);
}

}  // namespace zul
