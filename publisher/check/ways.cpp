/*
 * Fetches the release by the ways an installation can take and reports those that fail to give the
 * signed bytes. Transfers stream through small observers that hash, count or compare the bytes as
 * they pass. The job fetching the release tells `release_reference` where its bytes are, then
 * their verified digest, and the decoding jobs wait for the two in that order. run_all hands the
 * jobs out in order, and judge_way turns a finished body into at most one problem.
 */
#include "publisher/check/ways.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/error_text.h"
#include "base/file_handle.h"
#include "publisher/check/messages.h"
#include "verify/messages.h"
#include "verify/minisign.h"
#include "verify/trusted_comment.h"
#include "verify/version_statement.h"

namespace zul::check {
namespace {

constexpr unsigned parallel_max = 6;

// Hashes the bytes that pass through it, as the release's signature signs them.
class hashing {
 public:
  void take(const unsigned char* data, std::size_t size) {
    digest_.update(data, size);
    bytes_ += size;
  }
  void restart() {
    // A transfer that starts over sends its bytes from the beginning again, so what was hashed
    // before must go, or the digest would cover some bytes twice.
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

// Compares the bytes that pass through it with the file `path`.
class comparing {
 public:
  explicit comparing(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
  void take(const unsigned char* data, std::size_t size) {
    // One difference settles it: `same_` stays false and the file is read no further until a
    // restart. A chunk larger than the buffer is compared in parts, 100,000 bytes as 65,536 and
    // then 34,464. A short read counts as a difference, which covers a file that ends too early.
    while (same_ && size > 0) {
      const std::size_t part = std::min(size, sizeof buffer_);
      same_ = file_ && std::fread(buffer_, 1, part, file_.get()) == part &&
              std::memcmp(buffer_, data, part) == 0;
      data += part;
      size -= part;
    }
  }
  // Even a comparison that already failed begins anew here, since the new attempt is judged from
  // its first byte.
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

}  // namespace

std::string shown(const digest& of) {
  return digest_text(of).substr(0, 16) + "...";
}

body fetch_whole(file_reader& reader, const std::string& name, std::uint64_t max_bytes,
                 std::FILE* copy) {
  body got{name};
  hashing hash;
  got.fetched = reader.stream(name, max_bytes, hash.observer(), copy);
  got.bytes = hash.bytes();
  // After a failed transfer the digest would be that of a part of the file, so `result` stays
  // empty, while `bytes` still tells how much came.
  if (got.fetched) got.result = hash.finish();
  return got;
}

body fetch_release(file_reader& reader, const server_files& files, const std::string& name,
                   std::uint64_t max_bytes, const std::optional<trusted_signature>& release,
                   release_reference& reference, std::optional<scratch_folder>& scratch) {
  const auto signed_digest = [&](const body& way) -> std::optional<digest> {
    if (!way.result || !release) return std::nullopt;
    if (!verify_digest(release->key, release->sig, *way.result, way.name)) return std::nullopt;
    return way.result;
  };
  // A folder already holds the file, so the other ways are compared with it where it stands and no
  // copy is made.
  if (files.kind() == source_kind::folder) {
    body whole = fetch_whole(reader, name, max_bytes);
    reference.arrived(whole.fetched ? std::optional(files.where(name)) : std::nullopt);
    reference.hashed(signed_digest(whole));
    return whole;
  }
  // Fetched into a file of its own, which the other ways are compared with
  // as soon as it is whole, while its digest is taken.
  auto folder = scratch_folder::create();
  // Without a scratch folder the release is only hashed, and the empty path makes the other ways
  // hash too. Both calls to `reference` are still made, because path() and digest_of() wait until
  // they come.
  if (!folder) {
    body whole = fetch_whole(reader, name, max_bytes);
    reference.arrived(std::nullopt);
    reference.hashed(signed_digest(whole));
    return whole;
  }
  // The caller holds the folder, so the copy outlives this call while other threads still read it.
  scratch.emplace(std::move(*folder));
  const std::string kept = scratch->path() + "/" + application_file;
  body whole{name};
  file_handle copy(std::fopen(kept.c_str(), "wb"));
  counting bytes({});
  whole.fetched = copy
                      ? reader.stream(name, max_bytes, bytes.observer(), copy.get())
                      : failure{cause::file, check_text::cannot_write(kept, describe_error(errno))};
  whole.bytes = bytes.bytes();
  // Closing writes out what stdio still buffers and can fail by itself. It comes before arrived(),
  // or another thread could open a file that lacks its last bytes. release() gives the pointer up,
  // so that the handle does not close it again.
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
  return whole;
}

body fetch_decoded(file_reader& reader, const release_way& way, const std::string& installed,
                   std::uint64_t max_bytes, const release_reference* reference) {
  body got{way.url};
  file_handle nowhere(std::fopen("/dev/null", "wb"));
  if (!nowhere) {
    got.fetched =
        failure{cause::file, check_text::cannot_write("/dev/null", describe_error(errno))};
    return got;
  }
  // Waits until the release's job has told where its bytes are. Without a path or a reference, the
  // output is hashed instead.
  const std::optional<std::string> release = reference ? reference->path() : std::nullopt;
  hashing hash;
  std::optional<comparing> compare;
  if (release) compare.emplace(*release);
  const transfer_limits limits{max_bytes, 0, 0};
  // The decoded bytes are wanted only by the observer, so the file they are written to is
  // /dev/null. `arriving` sits before the decoder and counts the bytes of the patch or compressed
  // file, not those of the release.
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
  // Equal bytes have the release's digest, so it is taken over without hashing. When neither
  // holds, the file is fetched again with no reference; that call hashes, so it goes no deeper.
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

void run_all(const server_files& files,
             const std::vector<std::function<void(file_reader&)>>& jobs) {
  // hardware_concurrency() may return 0 when the number is unknown, hence the floor of 1. With 8
  // cores and 3 jobs there are three threads: two in the pool and the calling one.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto threads =
      static_cast<unsigned>(std::min<std::size_t>({cores, parallel_max, jobs.size()}));
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    file_reader reader(files);
    // The atomic counter gives each job to one thread, lowest index first. Even a single thread
    // has thus finished the first job before it starts one that waits for it.
    for (std::size_t job; (job = next++) < jobs.size();) jobs[job](reader);
  };
  std::vector<std::thread> pool;
  for (unsigned thread = 1; thread < threads; ++thread) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
}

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
  // `result` is read without a test: a body that was fetched and rebuilt must carry a digest, as
  // the fetch functions here leave it.
  if (auto verified = verify_digest(release.key, release.sig, *way.result, way.name); !verified) {
    found.problem(way.name,
                  check_text::way_not_decoded(verified.error().message, fallback, fallback_bytes));
  }
}

}  // namespace zul::check
