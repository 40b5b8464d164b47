#include "publisher/check/check.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/error_text.h"
#include "base/file_handle.h"
#include "base/utc_time.h"
#include "platform/platform.h"
#include "publisher/check/build_probe.h"
#include "publisher/check/messages.h"
#include "update/trust.h"
#include "update/version/addresses.h"
#include "update/version/belief.h"
#include "update/version/lines.h"
#include "update/version/version_file.h"
#include "update/ways.h"
#include "verify/messages.h"
#include "verify/minisign.h"
#include "verify/trust_chain.h"

namespace zul::check {
namespace {

using digest = std::array<unsigned char, 64>;

// A statement that expires sooner than this is worth renewing now.
constexpr std::uint64_t renew_within_seconds = 3 * 24 * 60 * 60;
// A statement signed this far ahead of the check's clock is dated in the
// future, not by a clock a little fast.
constexpr std::uint64_t future_tolerance_seconds = 10 * 60;
// Files fetched and decoded at once. A zstd patch holds the old release and
// a window as large as both releases, so this also bounds the memory.
constexpr unsigned parallel_max = 6;

// What came of fetching one file, and of decoding it into the release.
struct body {
  explicit body(std::string file = {}) : name(std::move(file)) {}

  std::string name;              // in the server folder
  outcome<void> fetched = {};    // the file's own transfer
  outcome<void> rebuilt = {};    // decoding it, for a patch or the compressed release
  std::optional<digest> result;  // of the release it gave
  std::uint64_t bytes = 0;       // of the file itself
};

// Hashes the bytes that pass through it, as the release's signature signs them.
class hashing {
 public:
  void take(const unsigned char* data, std::size_t size) {
    digest_.update(data, size);
    bytes_ += size;
  }
  void restart() {
    digest_ = file_digest();
    bytes_ = 0;
  }
  chunk_observer observer() {
    return {chunk_observer::bytes::member<&hashing::take>(*this),
            chunk_observer::start_over::member<&hashing::restart>(*this)};
  }
  digest finish() { return digest_.finish(); }
  std::uint64_t bytes() const { return bytes_; }

 private:
  file_digest digest_;
  std::uint64_t bytes_ = 0;
};

// Counts the bytes on their way to `next`.
class counting {
 public:
  explicit counting(chunk_observer next) : next_(next) {}
  void take(const unsigned char* data, std::size_t size) {
    bytes_ += size;
    if (next_.observe) next_.observe(data, size);
  }
  void restart() {
    bytes_ = 0;
    if (next_.restart) next_.restart();
  }
  chunk_observer observer() {
    return {chunk_observer::bytes::member<&counting::take>(*this),
            chunk_observer::start_over::member<&counting::restart>(*this)};
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  chunk_observer next_;
  std::uint64_t bytes_ = 0;
};

// The release file, shared by the threads: a way that rebuilds it byte for
// byte gives the signed release exactly when the release verifies, which
// a comparison tells sooner than a digest. The job fetching the release,
// the first of all, always tells first where its bytes are (as soon as
// they are here, before its digest is taken), then its digest.
class release_reference {
 public:
  // The release's bytes are in the file `path`; nothing when they could
  // not be had.
  void arrived(std::optional<std::string> path) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      path_ = std::move(path);
      arrived_ = true;
    }
    changed_.notify_all();
  }
  // The digest of those bytes when they verify against the release's
  // signature, nothing when they do not or could not be had.
  void hashed(std::optional<digest> of) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      digest_ = of;
      hashed_ = true;
    }
    changed_.notify_all();
  }
  std::optional<std::string> path() const {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return arrived_; });
    return path_;
  }
  std::optional<digest> digest_of() const {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return hashed_; });
    return digest_;
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool arrived_ = false;
  bool hashed_ = false;
  std::optional<std::string> path_;
  std::optional<digest> digest_;
};

// Compares the bytes that pass through it with the file `path`.
class comparing {
 public:
  explicit comparing(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
  void take(const unsigned char* data, std::size_t size) {
    while (same_ && size > 0) {
      const std::size_t part = std::min(size, sizeof buffer_);
      same_ = file_ && std::fread(buffer_, 1, part, file_.get()) == part &&
              std::memcmp(buffer_, data, part) == 0;
      data += part;
      size -= part;
    }
  }
  void restart() { same_ = file_ && std::fseek(file_.get(), 0, SEEK_SET) == 0; }
  chunk_observer observer() {
    return {chunk_observer::bytes::member<&comparing::take>(*this),
            chunk_observer::start_over::member<&comparing::restart>(*this)};
  }
  // True when every byte was the file's, and the file has no more.
  bool same() { return same_ && std::fgetc(file_.get()) == EOF && !std::ferror(file_.get()); }

 private:
  file_handle file_;
  bool same_ = true;
  unsigned char buffer_[1 << 16];
};

body fetch_whole(file_reader& reader, const std::string& name, std::uint64_t max_bytes,
                 std::FILE* copy = nullptr) {
  body got{name};
  hashing hash;
  got.fetched = reader.stream(name, max_bytes, hash.observer(), copy);
  got.bytes = hash.bytes();
  if (got.fetched) got.result = hash.finish();
  return got;
}

// The release rebuilt from `way` as an installation whose ZUL.exe is
// `installed` rebuilds it: through the updater's own decoder and its
// bounds. What it gives is compared with the release itself, when there
// is a `reference`, or hashed.
body fetch_decoded(file_reader& reader, const release_way& way, const std::string& installed,
                   std::uint64_t max_bytes, const release_reference* reference) {
  body got{way.url};
  file_handle nowhere(std::fopen("/dev/null", "wb"));
  if (!nowhere) {
    got.fetched =
        failure{cause::file, check_text::cannot_write("/dev/null", describe_error(errno))};
    return got;
  }
  const std::optional<std::string> release = reference ? reference->path() : std::nullopt;
  hashing hash;
  std::optional<comparing> compare;
  if (release) compare.emplace(*release);
  const transfer_limits limits{max_bytes, 0, 0};
  release_decoder decoder(way, installed, nowhere.get(), check_text::rebuilt_release, limits,
                          compare ? compare->observer() : hash.observer());
  counting arriving(decoder.input());
  got.fetched = reader.stream(way.url, max_bytes, arriving.observer());
  got.bytes = arriving.bytes();
  if (!got.fetched) return got;
  got.rebuilt = decoder.finish();
  if (!got.rebuilt) return got;
  if (!compare) {
    got.result = hash.finish();
    return got;
  }
  const std::optional<digest> signed_release = reference->digest_of();
  const bool same = compare->same();
  if (same && signed_release) {
    got.result = signed_release;
  } else if (same || signed_release) {
    // The bytes of a release that does not verify, or other bytes than
    // those of one that does: either way not what the signature signs.
    got.rebuilt = failure{cause::signature,
                          verify_text::signature_refused(way.url, verify_text::file_not_signed)};
  } else {
    // Other bytes than those of a release that does not verify: only their
    // digest tells.
    return fetch_decoded(reader, way, installed, max_bytes, nullptr);
  }
  return got;
}

// Runs every job, as many at once as the machine has cores (at most
// parallel_max), each thread with a reader of its own. The jobs are started
// in their order, so that one may wait for an earlier one that never waits.
void run_all(const server_files& files,
             const std::vector<std::function<void(file_reader&)>>& jobs) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto threads =
      static_cast<unsigned>(std::min<std::size_t>({cores, parallel_max, jobs.size()}));
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    file_reader reader(files);
    for (std::size_t job; (job = next++) < jobs.size();) jobs[job](reader);
  };
  std::vector<std::thread> pool;
  for (unsigned thread = 1; thread < threads; ++thread) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
}

// The fix for a file the server would not give.
std::string fix_for(const failure& error, const std::string& name) {
  if (missing(error)) return check_text::upload_fix(name);
  if (error.cause == cause::http_status && error.http_status == 403) {
    return check_text::permission_fix(name);
  }
  return check_text::server_fix(name);
}

// True when one of the statements from `at` on is by a key of `keys`.
bool stated_by_trusted_key(std::string_view text, std::size_t at, const trusted_keys& keys) {
  while (at < text.size() && starts_statement(text.substr(at))) {
    std::size_t end = at;
    for (int line = 0; line < 4 && end != std::string_view::npos; ++line) {
      end = text.find('\n', end);
      if (end != std::string_view::npos) ++end;
    }
    const std::string_view four = text.substr(at, end == std::string_view::npos ? end : end - at);
    auto sig = parse_signature(four, version_file_name);
    if (sig && keys.for_signature(*sig, version_file_name)) return true;
    if (end == std::string_view::npos) break;
    at = end;
  }
  return false;
}

// Where the statements that start at `at` end.
std::size_t statements_end(std::string_view text, std::size_t at) {
  while (at < text.size() && starts_statement(text.substr(at))) {
    for (int line = 0; line < 4; ++line) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) return text.size();
      at = end + 1;
    }
  }
  return at;
}

// The lines after the statements: a line there counts for nothing, and a
// share there is a share the publisher meant and installations ignore.
void check_after_statements(std::string_view text, std::size_t at, findings& found) {
  const std::string_view rest = text.substr(statements_end(text, at));
  std::size_t others = 0;
  for (std::size_t line = 0; line < rest.size();) {
    const std::size_t end = std::min(rest.find('\n', line), rest.size());
    std::string_view shown = rest.substr(line, end - line);
    if (!shown.empty() && shown.back() == '\r') shown.remove_suffix(1);
    if (shown.compare(0, 8, "rollout ") == 0) {
      found.problem(version_file_name, check_text::share_after_statement(std::string(shown)));
    } else if (!shown.empty()) {
      ++others;
    }
    line = end + 1;
  }
  if (others > 0) found.warning(version_file_name, check_text::lines_after_statement(others));
}

// What the check makes of the version file: what installations believe of
// it, or, when they ignore it, what its lines were meant to say.
struct version_reading {
  version_file believed;
  bool ignored = false;
};

version_reading check_version_file(const std::string& text, const check_request& request,
                                   findings& found) {
  const std::optional<std::uint64_t> seen =
      request.previous && request.previous->statement
          ? std::optional<std::uint64_t>(request.previous->statement->timestamp)
          : std::nullopt;
  version_reading reading{read_version_text(text, version_file_name, version_file_name, "",
                                            request.keys, unsigned_version_file::accepted, seen)};
  const std::size_t at = find_statement(text);
  if (reading.believed.ignored || !reading.believed.statement) {
    const std::string& why = reading.believed.ignored ? reading.believed.ignored->message : "";
    if (at == std::string::npos) {
      found.problem(version_file_name, check_text::version_unsigned());
    } else if (!stated_by_trusted_key(text, at, request.keys)) {
      found.problem(version_file_name, check_text::version_by_other_key(why));
    } else if (!verify_statement(request.keys, text, at, version_file_name)) {
      found.problem(version_file_name, check_text::version_refused(why));
    } else {
      found.problem(version_file_name, check_text::version_replayed(why, request.previous->path));
    }
  }
  if (at != std::string::npos) check_after_statements(text, at, found);
  if (reading.believed.ignored) {
    // Installations ignore the file; the rest is checked as it was meant.
    reading.ignored = true;
    reading.believed = read_version_text(at == std::string::npos ? text : text.substr(0, at),
                                         version_file_name, version_file_name, "", request.keys,
                                         unsigned_version_file::accepted, std::nullopt);
    return reading;
  }
  if (!reading.believed.statement) return reading;
  const version_statement& statement = *reading.believed.statement;
  if (request.now > statement.expires) {
    found.problem(version_file_name, check_text::version_expired(utc_day(statement.expires)));
  } else if (statement.expires - request.now < renew_within_seconds) {
    found.warning(version_file_name,
                  check_text::version_expires_soon(utc_second(statement.expires)));
  }
  if (statement.timestamp > request.now + future_tolerance_seconds) {
    found.problem(version_file_name, check_text::version_from_the_future(
                                         utc_second(statement.timestamp), utc_second(request.now)));
  }
  return reading;
}

// The release's signature, trusted as installations trust it.
std::optional<trusted_signature> check_release_signature(file_reader& reader,
                                                         const std::string& signature_name,
                                                         const std::string& tag,
                                                         const check_request& request,
                                                         findings& found) {
  auto text = reader.read(signature_name, signature_max_bytes);
  if (!text) {
    found.problem(signature_name, check_text::release_signature_unfetched(
                                      text.error().message, fix_for(text.error(), signature_name)));
    return std::nullopt;
  }
  const auto announced = [&](const signed_claim& claim) {
    return check_announced_tag(claim, tag, signature_name, version_file_name);
  };
  const outcome<trusted_keys> keys = request.keys;
  auto trusted = trust_signature(*text, signature_name, keys,
                                 {signed_kind::release, announced, nullptr, nullptr, {}});
  if (!trusted) {
    found.problem(signature_name, check_text::release_signature_refused(trusted.error().message));
    return std::nullopt;
  }
  return std::move(*trusted);
}

// A release signed before the one the previous version file named is
// refused by the installations that have that one.
void check_against_previous(file_reader& reader, const trusted_signature& release,
                            const std::string& tag,
                            const std::optional<version_statement>& statement,
                            const check_request& request, findings& found) {
  const previous_version& previous = *request.previous;
  // The same release again, or the same tag signed anew: nothing older.
  if (previous.tag == tag) return;
  if (previous.statement && statement && previous.statement->release == statement->release) return;
  const std::string previous_name = release_url("", previous.tag) + ".minisig";
  auto text = reader.read(previous_name, signature_max_bytes);
  if (!text) {
    found.warning(version_file_name, check_text::previous_unreadable(previous_name, previous.path));
    return;
  }
  const auto named = [&](const signed_claim& claim) {
    return check_announced_tag(claim, previous.tag, previous_name, previous.path);
  };
  const outcome<trusted_keys> keys = request.keys;
  auto before = trust_signature(*text, previous_name, keys,
                                {signed_kind::release, named, nullptr, nullptr, {}});
  if (!before) {
    found.warning(version_file_name, check_text::previous_unreadable(previous_name, previous.path));
    return;
  }
  const std::string release_name = release_url("", tag);
  if (auto newer = check_not_older(release.claim, before->claim, release_name); !newer) {
    found.problem(version_file_name,
                  check_text::older_than_previous(newer.error().message, previous.tag, tag));
  }
}

// The patches of the release's folder that no --from names: checked when
// a release signed in the folder is their old file, leftovers otherwise.
struct folder_patches {
  std::vector<std::string> named;   // "TAG/patches/DIGEST.zst", DIGEST unknown yet
  std::vector<std::string> others;  // files there that are no patch's name
};

bool patch_file_name(const std::string& name) {
  constexpr std::size_t hex = 128;
  return name.size() == hex + 4 && name.compare(hex, 4, ".zst") == 0 &&
         name.find_first_not_of("0123456789abcdef") == hex;
}

folder_patches list_patches(const server_files& files, const std::string& release_name,
                            const std::vector<std::string>& from_names) {
  folder_patches listed;
  const std::string folder = release_name.substr(0, release_name.rfind('/') + 1) + "patches/";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(files.where(folder), error)) {
    const std::string name = entry.path().filename().string();
    const std::string in_folder = folder + name;
    if (std::find(from_names.begin(), from_names.end(), in_folder) != from_names.end()) continue;
    if (entry.is_regular_file() && patch_file_name(name)) {
      listed.named.push_back(in_folder);
    } else {
      listed.others.push_back(in_folder);
    }
  }
  return listed;
}

// The releases signed in the folder besides `tag`, by their digest: the old
// files the folder's own patches may start from.
std::map<std::string, std::string> signed_releases(const server_files& files,
                                                   const std::string& tag,
                                                   const check_request& request) {
  std::map<std::string, std::string> releases;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(files.where(""), error)) {
    const std::string other = entry.path().filename().string();
    if (other == tag || !entry.is_directory()) continue;
    const std::string name = release_url("", other);
    const std::string path = files.where(name);
    auto text = file_reader(files).read(name + ".minisig", signature_max_bytes);
    if (!text || !platform::regular_file_exists(path)) continue;
    file_check release(path);
    const auto named = [&](const signed_claim& claim) {
      return check_announced_tag(claim, other, name + ".minisig", name);
    };
    const outcome<trusted_keys> keys = request.keys;
    const trust_terms terms{signed_kind::release, named, &release, nullptr, {}};
    if (!trust_signature(*text, name + ".minisig", keys, terms)) continue;
    releases.emplace(digest_text(release.fingerprint()->digest), path);
  }
  return releases;
}

// What is left in a folder of publishing that did not end: never fetched,
// but uploaded with the rest.
void check_leftovers(const server_files& files, findings& found) {
  const std::string root = files.where("");
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(root, error);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (error) break;
    if (!entry->is_regular_file()) continue;
    const std::string name = entry->path().string().substr(root.size());
    const std::string file = entry->path().filename().string();
    const auto ends = [&](const char* end) {
      const std::string tail = end;
      return file.size() > tail.size() &&
             file.compare(file.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (ends(".new") || ends(".signed") || ends(".log") || name == "VERSION.txt.minisig") {
      found.warning(name, check_text::leftover());
    }
  }
}

// The way to the release from the release file `from`, in users' hands.
struct from_way {
  std::string path;  // as given
  std::optional<digest> base;
  body patch;
};

std::string shown_digest(const digest& of) {
  return digest_text(of).substr(0, 16) + "...";
}

// The problems of one way to the release, once it was fetched and decoded.
void judge_way(const body& way, const trusted_signature& release, const std::string& fallback,
               std::uint64_t fallback_bytes, findings& found) {
  if (!way.fetched) {
    found.problem(way.name,
                  check_text::way_unfetched(way.fetched.error().message, fallback, fallback_bytes,
                                            fix_for(way.fetched.error(), way.name)));
    return;
  }
  if (!way.rebuilt) {
    found.problem(way.name, check_text::way_not_decoded(way.rebuilt.error().message, fallback,
                                                        fallback_bytes));
    return;
  }
  if (auto verified = verify_digest(release.key, release.sig, *way.result, way.name); !verified) {
    found.problem(way.name,
                  check_text::way_not_decoded(verified.error().message, fallback, fallback_bytes));
  }
}

// The announced build of the updater: its signature, its file, the digest
// the statement gives it, and its probe.
struct build_check {
  std::uint64_t number = 0;
  std::string signature_name;
  std::string name;
  std::optional<trusted_signature> signature;
  body file;
  std::optional<build_probe> probed;
};

std::optional<trusted_signature> check_build_signature(file_reader& reader, std::uint64_t build,
                                                       const std::string& signature_name,
                                                       const check_request& request,
                                                       findings& found) {
  auto text = reader.read(signature_name, signature_max_bytes);
  if (!text) {
    found.problem(signature_name,
                  check_text::build_signature_unfetched(build, text.error().message,
                                                        fix_for(text.error(), signature_name)));
    return std::nullopt;
  }
  const auto announced = [&](const signed_claim& claim) -> outcome<void> {
    if (claim.build == build) return {};
    return failure{cause::signature,
                   check_text::signature_of_other_build(signature_name, claim.build, build)};
  };
  const outcome<trusted_keys> keys = request.keys;
  auto trusted = trust_signature(*text, signature_name, keys,
                                 {signed_kind::updater, announced, nullptr, nullptr, {}});
  if (!trusted) {
    found.problem(signature_name,
                  check_text::build_signature_refused(build, trusted.error().message));
    return std::nullopt;
  }
  return std::move(*trusted);
}

// Fetches the build into a private folder, where it is probed.
void fetch_and_probe(file_reader& reader, build_check& build, std::uint64_t max_bytes) {
  auto folder = scratch_folder::create();
  if (!folder) {
    build.file.fetched = folder.error();
    return;
  }
  const std::string path = folder->path() + "/" + updater_file;
  file_handle copy(std::fopen(path.c_str(), "wb"));
  if (!copy) {
    build.file.fetched =
        failure{cause::file, check_text::cannot_write(path, describe_error(errno))};
    return;
  }
  build.file = fetch_whole(reader, build.name, max_bytes, copy.get());
  if (std::fclose(copy.release()) != 0 && build.file.fetched) {
    build.file.fetched =
        failure{cause::file, check_text::cannot_write(path, describe_error(errno))};
  }
  if (!build.file.fetched || !build.signature) return;
  if (!verify_digest(build.signature->key, build.signature->sig, *build.file.result, build.name)) {
    return;
  }
  build.probed = probe_published_build(
      {path, build.name, build.number, key_id_text(build.signature->key.key_id),
       signature_id(build.signature->sig)},
      *folder);
}

void judge_build(const build_check& build, const std::optional<version_statement>& statement,
                 findings& found) {
  if (!build.file.fetched) {
    found.problem(build.name,
                  check_text::build_unfetched(build.number, build.file.fetched.error().message,
                                              fix_for(build.file.fetched.error(), build.name)));
    return;
  }
  if (statement && statement->updater && *statement->updater != *build.file.result) {
    found.problem(version_file_name,
                  check_text::stated_build_differs(build.number, shown_digest(*statement->updater),
                                                   build.name, shown_digest(*build.file.result)));
  }
  if (!build.signature) return;
  if (auto verified =
          verify_digest(build.signature->key, build.signature->sig, *build.file.result, build.name);
      !verified) {
    found.problem(build.name, check_text::build_refused(build.number, verified.error().message));
    return;
  }
  if (!build.probed) return;
  switch (build.probed->how) {
    case probe_how::not_run:
      found.warning(build.name, check_text::build_not_probed(build.probed->why));
      return;
    case probe_how::slow:
      found.warning(build.name, check_text::build_probe_slow(build.probed->why));
      return;
    case probe_how::refused:
      found.problem(build.name, check_text::build_probe_refused(build.number, build.probed->why));
      return;
    case probe_how::proven:
      return;
  }
}

}  // namespace

outcome<previous_version> read_previous(const std::string& path, const trusted_keys& keys) {
  file_handle file(std::fopen(path.c_str(), "rb"));
  if (!file) return failure{cause::file, check_text::cannot_read(path, describe_error(errno))};
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0 &&
         text.size() <= version_file_max_bytes) {
    text.append(buffer, got);
  }
  if (std::ferror(file.get())) {
    return failure{cause::file, check_text::cannot_read(path, describe_error(errno))};
  }
  const version_file read =
      read_version_text(text, path, path, "", keys, unsigned_version_file::accepted, std::nullopt);
  previous_version previous{path, {}, read.statement, std::nullopt};
  if (read.ignored) {
    previous.ignored = read.ignored->message;
  } else if (!read.release) {
    previous.ignored = read.release.error().message;
  } else {
    previous.tag = read.release->tag;
  }
  return previous;
}

outcome<findings> check_server_folder(const server_files& files, const check_request& given) {
  findings found;
  check_request request = given;
  if (request.previous && request.previous->ignored) {
    // Installations that did not believe it remember nothing of it.
    found.warning(request.previous->path, check_text::previous_refused(*request.previous->ignored));
    request.previous.reset();
  }
  file_reader reader(files);
  auto text = reader.read(version_file_name, version_file_max_bytes);
  if (!text) {
    found.problem(version_file_name,
                  check_text::version_unfetched(text.error().message,
                                                fix_for(text.error(), version_file_name)));
    return found;
  }
  const version_reading version = check_version_file(*text, request, found);
  const version_file& believed = version.believed;
  const std::optional<version_statement>& statement = believed.statement;
  if (!believed.release) {
    found.problem(version_file_name, check_text::no_release(believed.release.error().message));
    return found;
  }
  const std::string tag = believed.release->tag;
  const std::string release_name = believed.release->url;
  const std::string signature_name = release_name + ".minisig";
  const auto release = check_release_signature(reader, signature_name, tag, request, found);
  if (release && request.previous) {
    check_against_previous(reader, *release, tag, statement, request, found);
  }

  // Every file an installation may fetch, fetched and decoded at once; the
  // release itself first, since the other ways wait for its verdict.
  std::vector<std::function<void(file_reader&)>> jobs;
  body whole{release_name};
  release_reference reference;
  std::optional<scratch_folder> scratch;
  const auto signed_digest = [&](const body& way) -> std::optional<digest> {
    if (!way.result || !release) return std::nullopt;
    if (!verify_digest(release->key, release->sig, *way.result, way.name)) return std::nullopt;
    return way.result;
  };
  jobs.push_back([&](file_reader& own) {
    if (files.kind() == source_kind::folder) {
      whole = fetch_whole(own, release_name, request.max_bytes);
      reference.arrived(whole.fetched ? std::optional(files.where(release_name)) : std::nullopt);
      reference.hashed(signed_digest(whole));
      return;
    }
    // Fetched into a file of its own, which the other ways are compared
    // with as soon as it is whole, while its digest is taken.
    auto folder = scratch_folder::create();
    if (!folder) {
      whole = fetch_whole(own, release_name, request.max_bytes);
      reference.arrived(std::nullopt);
      reference.hashed(signed_digest(whole));
      return;
    }
    scratch.emplace(std::move(*folder));
    const std::string kept = scratch->path() + "/" + application_file;
    file_handle copy(std::fopen(kept.c_str(), "wb"));
    counting bytes({});
    whole.fetched =
        copy ? own.stream(release_name, request.max_bytes, bytes.observer(), copy.get())
             : failure{cause::file, check_text::cannot_write(kept, describe_error(errno))};
    whole.bytes = bytes.bytes();
    if (whole.fetched && std::fclose(copy.release()) != 0) {
      whole.fetched = failure{cause::file, check_text::cannot_write(kept, describe_error(errno))};
    }
    reference.arrived(whole.fetched ? std::optional(kept) : std::nullopt);
    if (whole.fetched) {
      auto read = fingerprint_file(kept);
      if (read) whole.result = read->digest;
      if (!read) whole.fetched = read.error();
    }
    reference.hashed(signed_digest(whole));
  });
  body compressed{release_name + ".zst"};
  jobs.push_back([&](file_reader& own) {
    compressed = fetch_decoded(own, {way_kind::compressed, release_name + ".zst", "zstd"}, "",
                               request.max_bytes, &reference);
  });
  std::vector<from_way> froms(request.from.size());
  for (std::size_t at = 0; at < froms.size(); ++at) {
    jobs.push_back([&, at](file_reader& own) {
      from_way& way = froms[at];
      way.path = request.from[at];
      auto read = fingerprint_file(way.path);
      if (!read) {
        way.patch.fetched = read.error();
        return;
      }
      way.base = read->digest;
      const std::string name = patch_url(release_name, *way.base);
      way.patch = fetch_decoded(own, {way_kind::patch, name, "patch"}, way.path, request.max_bytes,
                                &reference);
    });
  }
  build_check build;
  if (believed.updater_build) {
    build.number = *believed.updater_build;
    build.name = updater_url("", build.number);
    build.signature_name = build.name + ".minisig";
    build.signature =
        check_build_signature(reader, build.number, build.signature_name, request, found);
    jobs.push_back([&](file_reader& own) { fetch_and_probe(own, build, request.max_bytes); });
  }
  run_all(files, jobs);

  // A folder's own patches from no --from: checked from the releases signed
  // there.
  folder_patches listed;
  if (files.kind() == source_kind::folder) {
    std::vector<std::string> from_names;
    for (const from_way& way : froms) {
      if (way.base) from_names.push_back(patch_url(release_name, *way.base));
    }
    listed = list_patches(files, release_name, from_names);
  }
  const std::map<std::string, std::string> olds = listed.named.empty()
                                                      ? std::map<std::string, std::string>{}
                                                      : signed_releases(files, tag, request);

  std::vector<body> folder_ways(listed.named.size());
  std::vector<std::function<void(file_reader&)>> later;
  for (std::size_t at = 0; at < listed.named.size(); ++at) {
    const std::string& name = listed.named[at];
    const std::string hex = name.substr(name.rfind('/') + 1, 128);
    const auto old = olds.find(hex);
    if (old == olds.end()) {
      found.warning(name, check_text::patch_from_nothing_signed());
      continue;
    }
    later.push_back([&, at, old](file_reader& own) {
      folder_ways[at] = fetch_decoded(own, {way_kind::patch, listed.named[at], "patch"},
                                      old->second, request.max_bytes, &reference);
    });
  }
  run_all(files, later);
  for (const std::string& other : listed.others) found.warning(other, check_text::not_a_patch());

  // The release's digest: what its signature signs, from any way that gave it.
  std::optional<digest> release_digest;
  if (release) {
    for (const body* way : {&whole, &compressed}) {
      if (way->result && verify_digest(release->key, release->sig, *way->result, way->name)) {
        release_digest = way->result;
      }
    }
  }
  if (!whole.fetched) {
    found.problem(release_name,
                  check_text::release_unfetched(whole.fetched.error().message,
                                                fix_for(whole.fetched.error(), release_name)));
  } else if (release) {
    if (auto verified = verify_digest(release->key, release->sig, *whole.result, release_name);
        !verified) {
      found.problem(release_name, check_text::release_refused(verified.error().message));
    }
  }
  if (statement && release_digest && statement->release != *release_digest) {
    found.problem(version_file_name,
                  check_text::stated_release_differs(shown_digest(statement->release), release_name,
                                                     shown_digest(*release_digest)));
  }
  // What an installation fetches when its patch fails: the compressed
  // release, or the release itself when that fails too.
  const bool compressed_works =
      compressed.fetched && compressed.rebuilt && release &&
      verify_digest(release->key, release->sig, *compressed.result, compressed.name);
  const std::string fallback = compressed_works ? compressed.name : release_name;
  const std::uint64_t fallback_bytes = compressed_works ? compressed.bytes : whole.bytes;
  // A release that does not shrink is published without a compressed copy.
  const bool no_compressed = !compressed.fetched && missing(compressed.fetched.error());
  if (release && !compressed_works && !no_compressed) {
    judge_way(compressed, *release, release_name, whole.bytes, found);
  }
  for (const from_way& way : froms) {
    if (!way.base) {
      found.problem(way.path, way.patch.fetched.error().message);
      continue;
    }
    if (release_digest && *way.base == *release_digest) {
      found.warning(way.path, check_text::from_is_the_release(tag));
      continue;
    }
    if (release) judge_way(way.patch, *release, fallback, fallback_bytes, found);
  }
  for (const body& way : folder_ways) {
    if (!way.name.empty() && release) judge_way(way, *release, fallback, fallback_bytes, found);
  }
  if (believed.updater_build) judge_build(build, statement, found);
  if (files.kind() == source_kind::folder) check_leftovers(files, found);
  return found;
}

}  // namespace zul::check
