#include "verify/trusted_comment.h"

#include <limits>
#include <optional>
#include <set>

namespace zul {
namespace {

failure refuse(const std::string& source, const std::string& why) {
  return {cause::signature,
          "La firma de " + source + " no es valida: su comentario de confianza " + why + "."};
}

std::optional<std::uint64_t> decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

outcome<release_claim> parse_trusted_comment(std::string_view comment, const std::string& source) {
  release_claim claim;
  bool has_timestamp = false;
  bool has_tag = false;
  std::set<std::string_view> keys;
  for (std::string_view rest = comment;;) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.empty()) return refuse(source, "tiene un campo vacio");
    const std::size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view key = field.substr(0, colon);
      const std::string_view value = field.substr(colon + 1);
      if (key.empty()) return refuse(source, "tiene un campo sin nombre");
      // A second "tag:" could be read either way by another tool.
      if (!keys.insert(key).second) {
        return refuse(source, "repite el campo " + shown_tag(key) + ":");
      }
      if (key == "timestamp") {
        const auto seconds = decimal(value);
        if (!seconds) return refuse(source, "tiene una fecha de firma (timestamp:) no decimal");
        claim.timestamp = *seconds;
        has_timestamp = true;
      } else if (key == "tag") {
        if (value.empty()) return refuse(source, "tiene una etiqueta (tag:) vacia");
        claim.tag = std::string(value);
        has_tag = true;
      }
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!has_timestamp) return refuse(source, "no indica la fecha de firma (timestamp:)");
  if (!has_tag) return refuse(source, "no indica la etiqueta de la version (tag:)");
  return claim;
}

outcome<release_claim> signed_claim(const public_key& key, const signature& sig,
                                    const std::string& source) {
  if (auto bound = verify_trusted_comment(key, sig, source); !bound) return bound.error();
  return parse_trusted_comment(sig.trusted_comment, source);
}

std::string shown_tag(std::string_view tag) {
  constexpr std::size_t shown_max = 16;
  std::string shown;
  for (char c : tag.substr(0, shown_max)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (tag.size() > shown_max) shown += "...";
  return shown;
}

}  // namespace zul
