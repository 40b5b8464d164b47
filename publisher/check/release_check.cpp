/*
 * Checks that installations could take the announced release. check_release_signature gives the
 * trusted signature against which the release is measured, and check_against_previous compares its
 * claim with that of the release named before. release_ways gathers its results in two stages: the
 * jobs from add_jobs fill whole_, compressed_ and froms_, then check_folder_patches, which needs
 * the digests those jobs computed, fills folder_ways_. judge comes last: it fetches nothing and
 * turns the stored results into findings.
 */
#include "publisher/check/release_check.h"

#include <map>

#include "publisher/check/messages.h"
#include "update/trust.h"
#include "update/version/addresses.h"
#include "verify/minisign.h"
#include "verify/trusted_comment.h"

namespace zul::check {

// An empty result means that a problem has already been recorded, so the caller need not report it
// again.
std::optional<trusted_signature> check_release_signature(file_reader& reader,
                                                         const std::string& signature_name,
                                                         const std::string& tag,
                                                         const trusted_keys& keys,
                                                         findings& found) {
  auto text = reader.read(signature_name, signature_max_bytes);
  if (!text) {
    found.problem(signature_name, check_text::release_signature_unfetched(
                                      text.error().message, fix_for(text.error(), signature_name)));
    return std::nullopt;
  }
  // A signature can be valid and still belong to another release, so its claim is also compared
  // with the tag expected here.
  const auto announced = [&](const signed_claim& claim) {
    return check_announced_tag(claim, tag, signature_name, version_file_name);
  };
  const outcome<trusted_keys> trusted_keys_ = keys;
  auto trusted = trust_signature(*text, signature_name, trusted_keys_,
                                 {signed_kind::release, announced, nullptr, nullptr, {}});
  if (!trusted) {
    found.problem(signature_name, check_text::release_signature_refused(trusted.error().message));
    return std::nullopt;
  }
  return std::move(*trusted);
}

void check_against_previous(file_reader& reader, const trusted_signature& release,
                            const std::string& tag,
                            const std::optional<version_statement>& statement,
                            const previous_version& previous, const trusted_keys& keys,
                            findings& found) {
  // The same release again, or the same tag signed anew: nothing older.
  if (previous.tag == tag) return;
  // Either statement may be absent; the digests are then not compared and the two signatures
  // decide.
  if (previous.statement && statement && previous.statement->release == statement->release) return;
  const std::string previous_name = release_url("", previous.tag) + ".minisig";
  auto text = reader.read(previous_name, signature_max_bytes);
  // Only a warning: without the old signature the two releases cannot be compared, which proves
  // nothing against the new one.
  if (!text) {
    found.warning(version_file_name, check_text::previous_unreadable(previous_name, previous.path));
    return;
  }
  const auto named = [&](const signed_claim& claim) {
    return check_announced_tag(claim, previous.tag, previous_name, previous.path);
  };
  const outcome<trusted_keys> trusted = keys;
  auto before = trust_signature(*text, previous_name, trusted,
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

// files, release and request are kept by reference and must outlive this object. The name is moved
// from, so whole_ and compressed_ are built from name_, which is declared before them and so is
// already set. froms_ gets its final size here, so that jobs can each write to their own element
// without the vector moving.
release_ways::release_ways(const server_files& files, std::string name,
                           const std::optional<trusted_signature>& release,
                           const check_request& request)
    : files_(files),
      name_(std::move(name)),
      release_(release),
      request_(request),
      whole_(name_),
      compressed_(name_ + ".zst"),
      froms_(request.from.size()) {}

void release_ways::add_jobs(std::vector<std::function<void(file_reader&)>>& jobs) {
  // The other ways wait for the release's verdict: its job goes first.
  jobs.push_back([this](file_reader& own) {
    whole_ = fetch_release(own, files_, name_, request_.max_bytes, release_, reference_, scratch_);
  });
  jobs.push_back([this](file_reader& own) {
    compressed_ = fetch_decoded(own, {way_kind::compressed, compressed_.name, "zstd"}, "",
                                request_.max_bytes, &reference_);
  });
  for (std::size_t at = 0; at < froms_.size(); ++at) {
    jobs.push_back([this, at](file_reader& own) {
      from_way& way = froms_[at];
      way.path = request_.from[at];
      // The patch is named by the digest of the file it starts from.
      auto read = fingerprint_file(way.path);
      if (!read) {
        // base stays empty, which is how judge knows that the starting file itself could not be
        // read; patch.fetched carries the reason.
        way.patch.fetched = read.error();
        return;
      }
      way.base = read->digest;
      way.patch = fetch_decoded(own, {way_kind::patch, patch_url(name_, *way.base), "patch"},
                                way.path, request_.max_bytes, &reference_);
    });
  }
}

void release_ways::check_folder_patches(const std::string& tag, findings& found) {
  if (files_.kind() != source_kind::folder) return;
  // The bases exist only once the jobs of add_jobs have run. Called earlier, this list would be
  // empty and the patches of a --from could not be told from the others.
  std::vector<std::string> from_names;
  for (const from_way& way : froms_) {
    if (way.base) from_names.push_back(patch_url(name_, *way.base));
  }
  const folder_patches listed = list_patches(files_, name_, from_names);
  for (const std::string& other : listed.others) found.warning(other, check_text::not_a_patch());
  if (listed.named.empty()) return;
  const std::map<std::string, std::string> olds = signed_releases(files_, tag, request_.keys);
  // One slot for each named patch, made before any job runs. A patch skipped below leaves its slot
  // with an empty name, which judge passes over.
  folder_ways_.resize(listed.named.size());
  std::vector<std::function<void(file_reader&)>> jobs;
  for (std::size_t at = 0; at < listed.named.size(); ++at) {
    const std::string& name = listed.named[at];
    // The key is the 128 characters after the last slash. For a name without a slash, rfind gives
    // npos and npos + 1 wraps to 0, so the key starts at the first character.
    const auto old = olds.find(name.substr(name.rfind('/') + 1, 128));
    if (old == olds.end()) {
      found.warning(name, check_text::patch_from_nothing_signed());
      continue;
    }
    jobs.push_back([this, at, name, from = old->second](file_reader& own) {
      folder_ways_[at] = fetch_decoded(own, {way_kind::patch, name, "patch"}, from,
                                       request_.max_bytes, &reference_);
    });
  }
  run_all(files_, jobs);
}

void release_ways::judge(const std::string& tag, const std::optional<version_statement>& statement,
                         findings& found) const {
  // A failed fetch is reported even when the signature was refused, since it does not depend on
  // the signature.
  if (!whole_.fetched) {
    found.problem(name_, check_text::release_unfetched(whole_.fetched.error().message,
                                                       fix_for(whole_.fetched.error(), name_)));
  }
  // Without a trusted signature there is no key to verify a digest with, so judging stops here.
  if (!release_) return;
  const trusted_signature& release = *release_;
  // The order matters: result is dereferenced only after the fetch and the decoding succeeded and
  // a digest is present.
  const auto verified = [&](const body& way) {
    return way.fetched && way.rebuilt && way.result &&
           verify_digest(release.key, release.sig, *way.result, way.name);
  };
  if (whole_.fetched) {
    if (auto signed_file = verify_digest(release.key, release.sig, *whole_.result, name_);
        !signed_file) {
      found.problem(name_, check_text::release_refused(signed_file.error().message));
    }
  }
  // The release's digest: what its signature signs, from any way that gave it.
  std::optional<digest> release_digest;
  // Both ways may pass. The second then overwrites the first with an equal digest, since one
  // signature vouches for both.
  for (const body* way : {&whole_, &compressed_}) {
    if (verified(*way)) release_digest = way->result;
  }
  if (statement && release_digest && statement->release != *release_digest) {
    found.problem(version_file_name, check_text::stated_release_differs(
                                         shown(statement->release), name_, shown(*release_digest)));
  }
  // What an installation fetches when its patch fails: the compressed
  // release, or the release itself when that fails too.
  const bool compressed_works = verified(compressed_);
  // The fallback and its size go into the messages, so they must describe the same file. With a
  // compressed copy of 40 bytes that fails and a whole release of 100, the messages name the whole
  // release and 100.
  const std::string& fallback = compressed_works ? compressed_.name : name_;
  const std::uint64_t fallback_bytes = compressed_works ? compressed_.bytes : whole_.bytes;
  // A release that does not shrink is published without a compressed copy.
  const bool no_compressed = !compressed_.fetched && missing(compressed_.fetched.error());
  if (!compressed_works && !no_compressed) {
    // The compressed release has only the whole one to fall back on, so name_ is passed here
    // rather than fallback.
    judge_way(compressed_, release, name_, whole_.bytes, found);
  }
  for (const from_way& way : froms_) {
    // The order of these cases matters: base is dereferenced only after this test. A starting file
    // equal to the release earns a warning and its patch is not judged, as there is nothing to
    // update.
    if (!way.base) {
      found.problem(way.path, way.patch.fetched.error().message);
    } else if (release_digest && *way.base == *release_digest) {
      found.warning(way.path, check_text::from_is_the_release(tag));
    } else {
      judge_way(way.patch, release, fallback, fallback_bytes, found);
    }
  }
  for (const body& way : folder_ways_) {
    if (!way.name.empty()) judge_way(way, release, fallback, fallback_bytes, found);
  }
}

}  // namespace zul::check
