#include "update/version_trust.h"

#include <ctime>
#include <fstream>
#include <iterator>

#include "update/console.h"
#include "update/kept_number.h"
#include "update/run_log.h"
#include "update/version.h"

namespace zul {
namespace {

failure ignore(std::string why) {
  // The checks' own messages end without a period; a sentence follows.
  if (!why.empty() && why.back() != '.') why += '.';
  return {cause::version_signature, std::move(why)};
}

// The day `seconds` (since 1970) falls on, in UTC, as YYYY-MM-DD.
std::string utc_day(std::uint64_t seconds) {
  const auto at = static_cast<std::time_t>(seconds);
  std::tm day{};
#ifdef _WIN32
  if (::gmtime_s(&day, &at) != 0) return std::to_string(seconds);
#else
  if (!::gmtime_r(&at, &day)) return std::to_string(seconds);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

}  // namespace

outcome<std::optional<version_statement>> check_version_file(const std::string& path,
                                                             const std::string& url,
                                                             const trusted_keys& keys,
                                                             unsigned_version_file unsigned_files,
                                                             const std::string& record) {
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.eof() && in.fail()) {
    return failure{cause::file, "No se pudo leer el archivo de version " + path + "."};
  }
  // A uint64_t has at most 20 digits.
  const std::optional<std::uint64_t> seen = read_kept_number(record, 20);
  const std::size_t at = find_statement(text);
  if (at == std::string::npos) {
    if (seen) {
      return ignore("El archivo de version " + url +
                    " no esta firmado, y esta instalacion ya recibio uno firmado.");
    }
    if (unsigned_files == unsigned_version_file::ignored) {
      return ignore("El archivo de version " + url +
                    " no esta firmado, y este actualizador solo acepta archivos firmados.");
    }
    return std::optional<version_statement>{};
  }
  auto statement = verify_statement(keys, text, at, url);
  if (!statement) return ignore(statement.error().message);
  if (seen && statement->timestamp < *seen) {
    // A replay of an older file: the newer one may name a fix.
    return ignore("El archivo de version " + url + " se firmo (" +
                  std::to_string(statement->timestamp) + ") antes que el ultimo recibido (" +
                  std::to_string(*seen) + ").");
  }
  if (!seen || statement->timestamp > *seen) {
    // Not being able to keep the time only weakens the next run's check.
    if (auto kept = keep_number(record, statement->timestamp); !kept) {
      log_event("version_record", {{"why", kept.error().message}});
    }
  }
  return std::optional<version_statement>{*statement};
}

bool expired(const version_statement& statement, std::uint64_t now) {
  return now > statement.expires && now - statement.expires > expiry_tolerance_seconds;
}

outcome<std::optional<version_statement>> believe_version_file(
    const std::string& path, const std::string& url, const outcome<trusted_keys>& keys,
    unsigned_version_file unsigned_files) {
  // Without a usable key nothing is verified; the run's key check ends it.
  if (!keys || keys->empty()) return std::optional<version_statement>{};
  auto statement = check_version_file(path, url, *keys, unsigned_files);
  if (!statement || !*statement) return statement;
  const version_statement& signed_file = **statement;
  log_event("version_signed", {{"signed", signed_file.timestamp},
                               {"expires", signed_file.expires},
                               {"covered", signed_file.covered}});
  // Calendar time since 1970, as the publisher signs it; the platform's
  // clock counts from another epoch on Windows.
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  if (expired(signed_file, now)) {
    // What it names is still signed: the run goes on, and the user hears
    // that the server's information is old.
    log_event("version_expired", {{"expires", signed_file.expires}, {"now", now}});
    print_version_expired(url, utc_day(signed_file.expires));
  }
  return statement;
}

}  // namespace zul
