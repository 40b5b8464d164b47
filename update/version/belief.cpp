/*
 * Sorts a version file's text into one of three results: a failure that makes the run ignore it,
 * an empty optional for an unsigned file that is accepted, or the verified statement.
 * check_version_file reads the recorded signing time, passes it to believe_version_file, which
 * decides without touching the record, and then stores a later time. Neither of them asks expired,
 * so a statement past its expiry is still returned.
 */
#include "update/version/belief.h"

#include "update/kept_files.h"
#include "update/run_log.h"
#include "update/version/messages.h"

namespace zul {
namespace {

failure ignore(std::string why) {
  // The checks' own messages end without a period; a sentence follows.
  if (!why.empty() && why.back() != '.') why += '.';
  return {cause::version_signature, std::move(why)};
}

}  // namespace

outcome<std::optional<version_statement>> believe_version_file(std::string_view text,
                                                               const std::string& url,
                                                               const trusted_keys& keys,
                                                               unsigned_version_file unsigned_files,
                                                               std::optional<std::uint64_t> seen) {
  const std::size_t at = find_statement(text);
  if (at == std::string_view::npos) {
    // Tested before the build's own setting: once a signed file was seen, even a build that
    // accepts unsigned files refuses one.
    if (seen) {
      return ignore(version_text::unsigned_after_signed(url));
    }
    if (unsigned_files == unsigned_version_file::ignored) {
      return ignore(version_text::unsigned_refused(url));
    }
    return std::optional<version_statement>{};
  }
  auto statement = verify_statement(keys, text, at, url);
  if (!statement) return ignore(statement.error().message);
  // An equal time passes, so the same file can be fetched on every run: with 1000 seen, 1000 is
  // believed and 999 refused.
  if (seen && statement->timestamp < *seen) {
    // A replay of an older file: the newer one may name a fix.
    return ignore(version_text::replayed(url, statement->timestamp, *seen));
  }
  return std::optional<version_statement>{*statement};
}

outcome<std::optional<version_statement>> check_version_file(std::string_view text,
                                                             const std::string& url,
                                                             const trusted_keys& keys,
                                                             unsigned_version_file unsigned_files,
                                                             const std::string& record) {
  // A uint64_t has at most 20 digits.
  const std::optional<std::uint64_t> seen = kept::read_number(record, 20);
  auto believed = believe_version_file(text, url, keys, unsigned_files, seen);
  // A refusal and an accepted unsigned file both leave here, as neither has a signing time to
  // record.
  if (!believed || !*believed) return believed;
  const std::uint64_t signed_at = (*believed)->timestamp;
  if (!seen || signed_at > *seen) {
    // Not being able to keep the time only weakens the next run's check.
    if (auto kept = kept::write_number(record, signed_at); !kept) {
      log_event("version_record", {{"why", kept.error().message}});
    }
  }
  return believed;
}

bool expired(const version_statement& statement, std::uint64_t now) {
  // The first comparison keeps the unsigned subtraction from wrapping. With expires at 1000000,
  // 1086400 is still within the tolerance and 1086401 is not.
  return now > statement.expires && now - statement.expires > expiry_tolerance_seconds;
}

}  // namespace zul
