#include "verify/trusted_comment.h"

#include <limits>
#include <optional>

namespace zul {
namespace {

failure refuse(const std::string& source, const std::string& why) {
  return {cause::signature,
          "La firma de " + source + " no es valida: su comentario de confianza " + why + "."};
}

// "timestamp:", which every signature the publisher makes carries.
outcome<std::uint64_t> signing_time(const comment_fields& fields, const std::string& source) {
  const auto timestamp = fields.find("timestamp");
  if (timestamp == fields.end()) return refuse(source, "no indica la fecha de firma (timestamp:)");
  const auto seconds = comment_number(timestamp->second);
  if (!seconds) return refuse(source, "tiene una fecha de firma (timestamp:) no decimal");
  return *seconds;
}

// Refuses a "file:" that names another file than `expected`; a missing one
// names none.
outcome<void> other_file(const comment_fields& fields, const char* expected,
                         const std::string& source) {
  const auto file = fields.find("file");
  if (file == fields.end() || file->second == expected) return {};
  return refuse(source,
                "nombra otro archivo (file:" + shown_tag(file->second) + "), no " + expected);
}

}  // namespace

std::optional<std::uint64_t> comment_number(std::string_view digits) {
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

outcome<comment_fields> parse_comment_fields(std::string_view comment, const std::string& source) {
  comment_fields fields;
  for (std::string_view rest = comment;;) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.empty()) return refuse(source, "tiene un campo vacio");
    const std::size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      const std::string key(field.substr(0, colon));
      if (key.empty()) return refuse(source, "tiene un campo sin nombre");
      // A second "tag:" could be read either way by another tool.
      if (!fields.emplace(key, std::string(field.substr(colon + 1))).second) {
        return refuse(source, "repite el campo " + shown_tag(key) + ":");
      }
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return fields;
}

outcome<release_claim> parse_trusted_comment(std::string_view comment, const std::string& source) {
  auto fields = parse_comment_fields(comment, source);
  if (!fields) return fields.error();
  // An updater's signature must never pass for the application's.
  if (fields->count("build")) {
    return refuse(source,
                  std::string("es el de un actualizador (build:), no el de ") + application_file);
  }
  release_claim claim;
  if (auto seconds = signing_time(*fields, source); !seconds) {
    return seconds.error();
  } else {
    claim.timestamp = *seconds;
  }
  const auto tag = fields->find("tag");
  if (tag == fields->end()) return refuse(source, "no indica la etiqueta de la version (tag:)");
  if (tag->second.empty()) return refuse(source, "tiene una etiqueta (tag:) vacia");
  claim.tag = tag->second;
  return claim;
}

outcome<updater_claim> parse_updater_comment(std::string_view comment, const std::string& source) {
  auto fields = parse_comment_fields(comment, source);
  if (!fields) return fields.error();
  // The application's signature must never pass for an updater's.
  if (fields->count("tag")) {
    return refuse(source, std::string("es el de una version de ") + application_file +
                              " (tag:), no el de un actualizador");
  }
  if (!fields->count("file")) {
    return refuse(source, std::string("no nombra el archivo ") + updater_file + " (file:)");
  }
  if (auto other = other_file(*fields, updater_file, source); !other) return other.error();
  updater_claim claim;
  if (auto seconds = signing_time(*fields, source); !seconds) {
    return seconds.error();
  } else {
    claim.timestamp = *seconds;
  }
  const auto build = fields->find("build");
  if (build == fields->end())
    return refuse(source, "no indica la version del actualizador (build:)");
  const auto number = comment_number(build->second);
  if (!number) return refuse(source, "tiene una version del actualizador (build:) no decimal");
  claim.build = *number;
  return claim;
}

outcome<release_claim> signed_claim(const public_key& key, const signature& sig,
                                    const std::string& source) {
  if (auto bound = verify_trusted_comment(key, sig, source); !bound) return bound.error();
  return parse_trusted_comment(sig.trusted_comment, source);
}

outcome<updater_claim> signed_updater_claim(const public_key& key, const signature& sig,
                                            const std::string& source) {
  if (auto bound = verify_trusted_comment(key, sig, source); !bound) return bound.error();
  return parse_updater_comment(sig.trusted_comment, source);
}

std::string shown_tag(std::string_view tag) {
  constexpr std::size_t shown_max = 16;
  std::string shown;
  for (char c : tag.substr(0, shown_max)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (tag.size() > shown_max) shown += "...";
  return shown;
}

}  // namespace zul
