/*
 * Splits the trusted comment of a signature into tab-separated "name:value" fields and turns them
 * into a signed claim, either for a release (tag) or for an updater build (build number). Both
 * parsers start from parse_comment_fields, refuse the field that marks the other kind, then read
 * the signing time and their own field. The text is taken as it comes, with no signature checked
 * here, so a claim means something only once the global signature has passed, as vouched_claim in
 * the trust chain ensures. Each refusal carries cause::signature and names the source.
 */
#include "verify/trusted_comment.h"

#include <optional>

#include "base/field_line.h"
#include "verify/messages.h"

namespace zul {
namespace {

failure refuse(const std::string& source, const std::string& why) {
  return {cause::signature, verify_text::comment_refused(source, why)};
}

// "timestamp:", which every signature the publisher makes carries.
outcome<std::uint64_t> signing_time(const comment_fields& fields, const std::string& source) {
  const auto timestamp = fields.find("timestamp");
  if (timestamp == fields.end()) return refuse(source, verify_text::no_timestamp);
  const auto seconds = decimal_field(timestamp->second);
  if (!seconds) return refuse(source, verify_text::timestamp_not_decimal);
  return *seconds;
}

// Refuses a "file:" that names another file than `expected`; a missing one
// names none.
outcome<void> other_file(const comment_fields& fields, const char* expected,
                         const std::string& source) {
  const auto file = fields.find("file");
  // A missing field passes here, so a caller that needs the name must test for its presence first.
  if (file == fields.end() || file->second == expected) return {};
  return refuse(source, verify_text::names_other_file(shown_tag(file->second), expected));
}

}  // namespace

outcome<comment_fields> parse_comment_fields(std::string_view comment, const std::string& source) {
  comment_fields fields;
  // The loop ends after the field that has no tab behind it, so an empty comment, a doubled tab or
  // a trailing tab each yield an empty field and are refused.
  for (std::string_view rest = comment;;) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.empty()) return refuse(source, verify_text::empty_field);
    const std::size_t colon = field.find(':');
    // Only the first colon splits: "tag:a:b" gives the name "tag" and the value "a:b". A field
    // without a colon is skipped, not refused.
    if (colon != std::string_view::npos) {
      const std::string key(field.substr(0, colon));
      if (key.empty()) return refuse(source, verify_text::unnamed_field);
      // A second "tag:" could be read either way by another tool.
      if (!fields.emplace(key, std::string(field.substr(colon + 1))).second) {
        return refuse(source, verify_text::repeated_field(shown_tag(key)));
      }
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return fields;
}

outcome<signed_claim> parse_trusted_comment(std::string_view comment, const std::string& source) {
  auto fields = parse_comment_fields(comment, source);
  if (!fields) return fields.error();
  // An updater's signature must never pass for the application's.
  if (fields->count("build")) {
    return refuse(source, verify_text::updater_signature_as_release(application_file));
  }
  signed_claim claim;
  if (auto seconds = signing_time(*fields, source); !seconds) {
    return seconds.error();
  } else {
    claim.timestamp = *seconds;
  }
  const auto tag = fields->find("tag");
  if (tag == fields->end()) return refuse(source, verify_text::no_tag);
  if (tag->second.empty()) return refuse(source, verify_text::empty_tag);
  claim.tag = tag->second;
  return claim;
}

outcome<signed_claim> parse_updater_comment(std::string_view comment, const std::string& source) {
  auto fields = parse_comment_fields(comment, source);
  if (!fields) return fields.error();
  // The application's signature must never pass for an updater's.
  if (fields->count("tag")) {
    return refuse(source, verify_text::release_signature_as_updater(application_file));
  }
  // Checked before other_file, which lets an absent name through.
  if (!fields->count("file")) {
    return refuse(source, verify_text::names_no_file(updater_file));
  }
  if (auto other = other_file(*fields, updater_file, source); !other) return other.error();
  signed_claim claim;
  if (auto seconds = signing_time(*fields, source); !seconds) {
    return seconds.error();
  } else {
    claim.timestamp = *seconds;
  }
  const auto build = fields->find("build");
  if (build == fields->end()) return refuse(source, verify_text::no_build);
  const auto number = decimal_field(build->second);
  if (!number) return refuse(source, verify_text::build_not_decimal);
  claim.build = *number;
  return claim;
}

std::string shown_tag(std::string_view tag) {
  constexpr std::size_t shown_max = 16;
  std::string shown;
  for (char c : tag.substr(0, shown_max)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (tag.size() > shown_max) shown += "...";
  return shown;
}

}  // namespace zul
