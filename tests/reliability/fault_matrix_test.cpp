// The fault matrix: the real updater (built with a 1 s stall limit, 3 s for
// the version file and the signature, an 8 MiB size cap and short pauses
// between retries) against every server, content
// and local fault we know of. Whatever happens, the installed ZUL.exe is the
// old release or the new one, the folder holds nothing but the release, its
// signature, the copy of the version file and the run log (and a release
// transfer cut after some bytes and kept for the next run), the run ends in
// time, the user is told why, and the installed application is started. A
// new release has its signature kept beside it; an old one keeps none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <sodium.h>

#include "base/messages.h"
#include "platform/messages.h"
#include "support/cases.h"
#include "support/e2e.h"
#include "support/patches.h"
#include "support/texts.h"
#include "transfer/messages.h"
#include "verify/messages.h"

namespace zul::test {
namespace {

const std::string bom = "\xEF\xBB\xBF";

// How the messages of a server that went silent, and of a body over its
// size cap, begin whatever the limit.
const std::string stalled = text_before(transfer_text::timed_out("LIMIT"), "LIMIT");
const std::string over_cap = text_before(transfer_text::too_large(999), "999");

// What the install directory holds after the run; it also says which
// application must have been started.
enum class afterwards { old_release, new_release, nothing };

class fault_matrix;

struct row : named_case {
  std::function<void(fault_matrix&)> setup;  // puts the fault in place
  int status;
  std::string message;  // part of the printed reason
  afterwards after;
  double max_seconds = 3;
  std::string kept;  // the way whose transfer is kept for the next run, if any
};

class fault_matrix : public e2e, public testing::WithParamInterface<row> {
 public:
  // The published release is a script padded to a few hundred KiB, so that
  // halves, pieces and pauses fall inside its body.
  const std::string big_release = new_release + "# " + std::string(256 * 1024, 'z') + "\n";

  ~fault_matrix() override {
    if (held_ >= 0) ::close(held_);
    if (mounted_) ::umount2(install.c_str(), MNT_DETACH);
  }

  // Holds the install directory's lock file, as another run would.
  bool holds_folder() const { return held_ >= 0; }
  void hold_folder() {
    held_ = ::open((install + "/ZUL.exe.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held_, 0);
    ASSERT_EQ(::flock(held_, LOCK_EX), 0);
  }

  // Replaces the install directory with an empty tmpfs mounted over it,
  // holding only the old release; false (and the test skipped) where the
  // machine does not allow it.
  bool mount_install(const std::string& options) {
    if (::mount("tmpfs", install.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      const int error = errno;
      skip_reason =
          "cannot mount a tmpfs over the install directory (needs root with "
          "CAP_SYS_ADMIN): " +
          std::string(std::strerror(error));
      return false;
    }
    mounted_ = true;
    write_file(install + "/ZUL.exe", old_release);
    ::chmod((install + "/ZUL.exe").c_str(), 0755);
    return true;
  }

  std::string skip_reason;
  // Set by a row whose run can write nothing in the folder, not even its log.
  bool read_only = false;

 private:
  bool mounted_ = false;
  int held_ = -1;
};

// Where the patch from the installed old release is published.
std::string patch_path(fault_matrix& t) {
  return test::patch_path("120", t.old_release);
}

// The body each request serves when nothing is wrong with it.
std::string body_of(fault_matrix& t, const std::string& path) {
  if (path == version_path) return version_file("120");
  if (path == release_path) return t.big_release;
  if (path == patch_path(t)) return zstd_frame(t.big_release, t.old_release);
  return sign_file(t.work / "signed", ZUL_TEST_SECRET_KEY, legacy::no, release_comment("120"));
}

struct server_fault {
  std::string name;
  // Installs the fault on `path`; `before` is the request made just before.
  std::function<void(fault_matrix&, const std::string& path, const std::string& before)> apply;
  std::string reason;  // empty: the run succeeds
  double max_seconds = 3;
  // For the release: the retries' time limit, and whether bytes arrive
  // before the failure, so that the transfer is kept.
  double retried_seconds = 3;
  bool kept = false;
};

std::function<void(fault_matrix&, const std::string&, const std::string&)> answer(
    behaviour how, int status = 200) {
  return [how, status](fault_matrix& t, const std::string& path, const std::string&) {
    response r{status, body_of(t, path), how};
    r.etag = "\"matrix\"";
    // Trickled bodies come in four pieces 300 ms apart: longer than the
    // stall limit in all, but never silent for that long.
    r.piece = r.body.size() / 4 + 1;
    r.pause = std::chrono::milliseconds(300);
    t.server.set(path, r);
  };
}

std::vector<server_fault> server_faults() {
  std::vector<server_fault> faults;
  // A redirect without a Location cannot be followed: a failure like the rest.
  for (const int status : {301, 302, 403, 404, 500, 503}) {
    faults.push_back({"status_" + std::to_string(status), answer(behaviour::normal, status),
                      transfer_text::http_status(status)});
  }
  faults.push_back({"refused",
                    [](fault_matrix& t, const std::string&, const std::string& before) {
                      t.server.refuse_after(before);
                    },
                    transfer_text::cannot_connect});
  faults.push_back({"closed_before_headers", answer(behaviour::close_before_headers),
                    transfer_text::closed_unanswered});
  faults.push_back(
      {"cut_short", answer(behaviour::cut_short), transfer_text::cut_short, 3, 3, true});
  faults.push_back({"reset_mid_body", answer(behaviour::reset_mid_body),
                    transfer_text::connection_lost, 3, 3, true});
  // The retries of a stalled release share twice the stall limit without
  // data, rather than waiting out the stall limit each.
  faults.push_back({"stalled_before_headers", answer(behaviour::stall_headers), stalled, 3, 5});
  faults.push_back({"stalled_mid_body", answer(behaviour::stall_body), stalled, 3, 5, true});
  faults.push_back({"endless_without_length", answer(behaviour::endless), over_cap, 10});
  faults.push_back({"announced_over_the_cap", answer(behaviour::oversized), over_cap});
  faults.push_back(
      {"chunked_cut", answer(behaviour::chunked_cut), transfer_text::cut_short, 3, 3, true});
  faults.push_back({"trickled", answer(behaviour::trickle), "", 4});
  faults.push_back({"chunked", answer(behaviour::chunked), ""});
  return faults;
}

// A valid signature with one byte of its key id changed.
std::string with_wrong_key_id(const std::string& text) {
  const auto start = text.find('\n') + 1;
  const auto end = text.find('\n', start);
  const std::string line = text.substr(start, end - start);
  unsigned char raw[74];
  std::size_t size = 0;
  if (sodium_base642bin(raw, sizeof raw, line.data(), line.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      size != sizeof raw) {
    throw std::runtime_error("unexpected signature line: " + line);
  }
  raw[2] ^= 0x01;
  char encoded[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  return text.substr(0, start) + encoded + text.substr(end);
}

// Publishes the big release under `tag`, which the server sees decoded.
void publish_tag(fault_matrix& t, const std::string& tag) {
  t.server.set(version_path, {200, bom + tag + "\n"});
  t.server.set("/ZUL/" + tag + "/ZUL.exe", {200, t.big_release});
  t.server.set(
      "/ZUL/" + tag + "/ZUL.exe.minisig",
      {200, sign_file(t.work / "signed", ZUL_TEST_SECRET_KEY, legacy::no, release_comment(tag))});
}

std::vector<row> rows() {
  std::vector<row> all;
  const struct {
    const char* name;
    std::string path;
    std::string before;  // the request made just before, "" for the first
    std::string shown;   // the end of its URL, as messages show it
  } requests[] = {{"version", version_path, "", "VERSION.txt: "},
                  {"signature", signature_path, version_path, "ZUL.exe.minisig: "},
                  {"release", release_path, signature_path, "120/ZUL.exe: "}};
  for (const auto& request : requests) {
    for (const server_fault& fault : server_faults()) {
      const bool fails = !fault.reason.empty();
      const bool release = request.path == release_path;
      all.push_back(
          {std::string(request.name) + "_" + fault.name,
           [fault, request](fault_matrix& t) { fault.apply(t, request.path, request.before); },
           fails ? 1 : 0, fails ? request.shown + fault.reason : closing,
           fails ? afterwards::old_release : afterwards::new_release,
           release ? std::max(fault.max_seconds, fault.retried_seconds) : fault.max_seconds,
           release && fails && fault.kept ? "raw" : ""});
    }
  }

  // Without a validator a cut transfer cannot be continued: nothing is kept.
  all.push_back({"release_cut_short_without_validator",
                 [](fault_matrix& t) {
                   t.server.set(release_path, {200, t.big_release, behaviour::cut_short});
                 },
                 1, "120/ZUL.exe: " + std::string(transfer_text::cut_short),
                 afterwards::old_release});

  // A patch that fails in any way leaves the release to the next ways (here
  // the raw release), unless the server is gone for them too.
  for (const server_fault& fault : server_faults()) {
    // Endless repeats of a patch of a hundred bytes take the test server
    // half a minute to reach the cap; the oversized row covers the cap.
    if (fault.name == "endless_without_length") continue;
    const bool server_gone = fault.name == "refused";
    all.push_back(
        {"patch_" + fault.name,
         [fault](fault_matrix& t) { fault.apply(t, patch_path(t), signature_path); },
         server_gone ? 1 : 0,
         server_gone ? "120/ZUL.exe: " + std::string(transfer_text::cannot_connect) : closing,
         server_gone ? afterwards::old_release : afterwards::new_release,
         std::max(fault.max_seconds, fault.retried_seconds) + 1.5, fault.kept ? "patch" : ""});
  }
  const auto patch = [](std::function<std::string(fault_matrix&)> body) {
    return [body](fault_matrix& t) { t.server.set(patch_path(t), {200, body(t)}); };
  };
  all.push_back({"patch_corrupt", patch([](fault_matrix&) { return random_bytes(3000, 5); }), 0,
                 closing, afterwards::new_release});
  // Zeros compress to almost nothing: a small patch over the 8 MiB cap.
  all.push_back({"patch_over_the_cap", patch([](fault_matrix& t) {
                   return zstd_frame(std::string(9u << 20, '\0'), t.old_release);
                 }),
                 0, closing, afterwards::new_release});
  all.push_back({"patch_for_another_base", patch([](fault_matrix& t) {
                   return zstd_frame(t.big_release, t.old_release + "abc");
                 }),
                 0, closing, afterwards::new_release});
  all.push_back({"patch_to_a_tampered_release", patch([](fault_matrix& t) {
                   return zstd_frame(t.big_release + "echo evil\n", t.old_release);
                 }),
                 0, closing, afterwards::new_release});
  all.push_back({"patch_and_compressed_copy_tampered_with_the_release",
                 [](fault_matrix& t) {
                   const std::string tampered = t.big_release + "echo evil\n";
                   t.server.set(patch_path(t), {200, zstd_frame(tampered, t.old_release)});
                   t.server.set(compressed_path, {200, zstd_frame(tampered)});
                   t.server.set(release_path, {200, tampered});
                 },
                 2, verify_text::file_not_signed + std::string(". Antes: "),
                 afterwards::old_release});
  all.push_back({"compressed_copy_corrupt",
                 [](fault_matrix& t) {
                   t.server.set(compressed_path, {200, random_bytes(3000, 6)});
                 },
                 0, closing, afterwards::new_release});

  // Small files have a deadline of their own: dripped endlessly, above the
  // stall limit's floor, they would otherwise hold the run for hours.
  for (const auto& request : {requests[0], requests[1]}) {
    all.push_back({std::string(request.name) + "_dripped_endlessly",
                   [path = request.path](fault_matrix& t) {
                     response r{200, body_of(t, path), behaviour::drip};
                     r.piece = 1;
                     r.pause = std::chrono::milliseconds(100);
                     t.server.set(path, r);
                   },
                   1, request.shown + stalled, afterwards::old_release, 5});
  }

  const auto serve_version = [](std::string content) {
    return [content](fault_matrix& t) { t.server.set(version_path, {200, content}); };
  };
  const auto no_tag = [](std::size_t length) {
    return version_text::no_tag("VERSION.txt", length);
  };
  all.push_back({"version_empty", serve_version(""), 1, no_tag(0), afterwards::old_release});
  all.push_back(
      {"version_five_bytes", serve_version(bom + "12\n"), 1, no_tag(5), afterwards::old_release});
  // A short line without the byte order mark: its length counts all the same.
  all.push_back({"version_four_bytes_without_bom", serve_version("ab12\n"), 1, no_tag(4),
                 afterwards::old_release});
  all.push_back({"version_bom_alone", serve_version(bom), 1, no_tag(3), afterwards::old_release});
  all.push_back({"version_binary_garbage",
                 serve_version(std::string("\x00\xFF\x80\x01\xFE\x7F", 6) + random_bytes(4096, 3)),
                 1, update_text::announcement_start + std::string("?.\xFE.?"),
                 afterwards::old_release});
  const struct {
    const char* name;
    std::string tag;
    std::string shown;
  } tags[] = {{"slash", "1/0", "1./.0"},
              {"percent", "1%0", "1.%.0"},
              {"question_mark", "1?0", "1.?.0"},
              {"hash", "1#0", "1.#.0"},
              {"space", "1 0", "1. .0"},
              {"control_bytes", std::string("\x01\x1B\x7F"), "?.?.?"},
              {"non_ascii", std::string("\xC3\xA9") + "1", "\xC3.\xA9.1"}};
  for (const auto& tag : tags) {
    all.push_back({std::string("version_tag_") + tag.name,
                   [tag = tag.tag](fault_matrix& t) { publish_tag(t, tag); }, 0,
                   update_text::announcement(tag.shown), afterwards::new_release});
  }

  const auto signature_text = [](fault_matrix& t) { return read_file(t.work / "signed.minisig"); };
  const auto signature = [](std::function<std::string(fault_matrix&)> text) {
    return [text](fault_matrix& t) { t.server.set(signature_path, {200, text(t)}); };
  };
  all.push_back({"signature_missing", [](fault_matrix& t) { t.server.remove(signature_path); }, 1,
                 "ZUL.exe.minisig: " + transfer_text::http_status(404), afterwards::old_release});
  all.push_back({"signature_empty", signature([](fault_matrix&) { return std::string(); }), 2,
                 verify_text::missing_line(verify_text::untrusted_comment_line),
                 afterwards::old_release});
  const std::string signature_url =
      "http://127.0.0.1:" + std::to_string(ZUL_TEST_PORT) + signature_path;
  all.push_back({"signature_garbage", signature([](fault_matrix&) { return random_bytes(600, 4); }),
                 2, text_before(verify_text::signature_refused(signature_url, "WHY"), "WHY"),
                 afterwards::old_release});
  const std::string untrusted_key = text_before(verify_text::untrusted_key("ID", "IDS"), "ID");
  all.push_back({"signature_by_another_key", signature([](fault_matrix& t) {
                   const auto other = make_key(t.work.path(), "other");
                   return sign_file(t.work / "signed", other.secret_path);
                 }),
                 2, untrusted_key, afterwards::old_release});
  all.push_back({"signature_wrong_key_id",
                 signature([=](fault_matrix& t) { return with_wrong_key_id(signature_text(t)); }),
                 2, untrusted_key, afterwards::old_release});
  all.push_back({"signature_truncated", signature([=](fault_matrix& t) {
                   // Cut inside the trusted comment line.
                   const std::string text = signature_text(t);
                   return text.substr(0, text.find("\ntrusted comment: ") + 24);
                 }),
                 2, verify_text::line_unterminated(verify_text::trusted_comment_line),
                 afterwards::old_release});
  all.push_back({"signature_legacy", signature([](fault_matrix& t) {
                   return sign_file(t.work / "signed", ZUL_TEST_SECRET_KEY, legacy::yes,
                                    release_comment("120"));
                 }),
                 0, closing, afterwards::new_release});
  all.push_back({"signature_tampered_trusted_comment", signature([=](fault_matrix& t) {
                   std::string text = signature_text(t);
                   text.insert(text.find("\ntrusted comment: ") + 18, "x");
                   return text;
                 }),
                 2, verify_text::comment_not_signed, afterwards::old_release});
  // libsodium reads a byte above 0x7F in base64 as '/': a signature whose
  // global line has one in place of a '/' would still verify.
  all.push_back({"signature_non_ascii_in_base64", signature([](fault_matrix& t) {
                   for (int attempt = 0;; ++attempt) {
                     std::string text = sign_file(t.work / "signed", ZUL_TEST_SECRET_KEY,
                                                  legacy::no, "ZUL " + std::to_string(attempt));
                     const auto global = text.rfind('\n', text.size() - 2) + 1;
                     const auto slash = text.find('/', global);
                     if (slash == std::string::npos) continue;
                     text[slash] = '\x80';
                     return text;
                   }
                 }),
                 2, verify_text::fourth_line_not_signature, afterwards::old_release});
  all.push_back({"signature_names_another_release", signature([](fault_matrix& t) {
                   return sign_file(t.work / "signed", ZUL_TEST_SECRET_KEY, legacy::no,
                                    release_comment("100"));
                 }),
                 2, "(etiqueta 100), no de la 1.2.0 (etiqueta 120)", afterwards::old_release});
  all.push_back({"signature_over_a_tampered_release",
                 [](fault_matrix& t) {
                   std::string tampered = t.big_release;
                   tampered[tampered.size() / 2] ^= 0x01;
                   t.server.set(release_path, {200, tampered});
                 },
                 2, verify_text::file_not_signed, afterwards::old_release});

  all.push_back({"local_install_directory_read_only",
                 [](fault_matrix& t) {
                   // chmod does not stop root, a read-only file system does.
                   t.read_only = true;
                   if (::geteuid() != 0) {
                     ::chmod(t.install.c_str(), 0555);
                   } else if (t.mount_install("size=1m,mode=0755") &&
                              ::mount(nullptr, t.install.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                                      nullptr) != 0) {
                     t.skip_reason = "cannot remount the install directory read-only";
                   }
                 },
                 // The folder's lock file is the first thing a run creates.
                 1, text_before(platform_text::cannot_create("ZUL.exe.lock", "WHY"), "WHY"),
                 afterwards::old_release});
  // Another run holds the folder for longer than the run waits (2 s here).
  all.push_back({"local_folder_held_by_another_run", [](fault_matrix& t) { t.hold_folder(); }, 1,
                 "sigue en curso en esta carpeta despues de 2 segundos (ZUL.exe.lock sigue "
                 "bloqueado)",
                 afterwards::old_release, 4});
  all.push_back({"local_no_installed_application",
                 [](fault_matrix& t) { ::unlink((t.install + "/ZUL.exe").c_str()); }, 0, "",
                 afterwards::new_release});
  all.push_back({"local_application_is_a_directory",
                 [](fault_matrix& t) {
                   ::unlink((t.install + "/ZUL.exe").c_str());
                   ::mkdir((t.install + "/ZUL.exe").c_str(), 0755);
                 },
                 1, platform_text::cannot_replace("ZUL.exe", base_text::is_directory),
                 afterwards::nothing});
  // The release is in place, only its floor for later runs is missing.
  all.push_back({"local_kept_signature_is_a_directory",
                 [](fault_matrix& t) { ::mkdir((t.install + "/ZUL.exe.minisig").c_str(), 0755); },
                 1,
                 update_text::signature_not_kept(
                     "1.2.0", "ZUL.exe.minisig",
                     platform_text::cannot_replace("ZUL.exe.minisig", base_text::is_directory)),
                 afterwards::new_release});
  all.push_back({"local_version_copy_is_a_directory",
                 [](fault_matrix& t) { ::mkdir((t.install + "/VERSION.txt").c_str(), 0755); }, 1,
                 platform_text::cannot_replace("VERSION.txt", base_text::is_directory),
                 afterwards::old_release});
  // One page: the old release fills it, so not even the version copy fits.
  all.push_back({"local_disk_full", [](fault_matrix& t) { t.mount_install("size=4k,mode=0755"); },
                 1, base_text::disk_full, afterwards::old_release});
  // Room for the version copy, not for the release.
  all.push_back({"local_disk_full_during_release",
                 [](fault_matrix& t) { t.mount_install("size=64k,mode=0755"); }, 1,
                 base_text::disk_full, afterwards::old_release});
  return all;
}

TEST_P(fault_matrix, installs_the_new_release_or_keeps_the_old_one) {
  const row& r = GetParam();
  publish("120", big_release);
  r.setup(*this);
  if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;

  const auto result = run();
  EXPECT_EQ(result.status, r.status) << result.out;
  EXPECT_NE(result.out.find(r.message), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_LT(result.seconds, r.max_seconds);

  std::string ending;
  switch (r.after) {
    case afterwards::old_release:
      EXPECT_EQ(installed(), old_release);
      EXPECT_FALSE(file_exists(install + "/ZUL.exe.minisig"));
      ending = started("old");
      break;
    case afterwards::new_release:
      EXPECT_EQ(installed(), big_release);
      // minisign itself checks the kept signature against the installed file.
      if (r.status == 0) {
        EXPECT_EQ(run_command(std::string(ZUL_MINISIGN) + " -V -q -p " +
                              shell_quote(ZUL_TEST_PUBLIC_KEY_FILE) + " -m " +
                              shell_quote(install + "/ZUL.exe") + " -x " +
                              shell_quote(install + "/ZUL.exe.minisig") + " >/dev/null 2>&1"),
                  0);
      }
      ending = started("new");
      break;
    case afterwards::nothing:
      EXPECT_FALSE(std::filesystem::is_regular_file(install + "/ZUL.exe"));
      EXPECT_EQ(result.out.find("started]"), std::string::npos) << result.out;
      break;
  }
  if (!ending.empty()) {
    EXPECT_TRUE(ends_with(result.out, ending));
  }
  // Kept transfers are checked below; the lock file stays only when the
  // test itself holds it.
  for (const auto& entry : std::filesystem::directory_iterator(install)) {
    const std::string name = entry.path().filename().string();
    const bool may_stay = name == "ZUL.exe" || name == "ZUL.exe.minisig" || name == "VERSION.txt" ||
                          name == "updater.log" || name.find(".partial") != std::string::npos ||
                          (name == "ZUL.exe.lock" && holds_folder());
    EXPECT_TRUE(may_stay) << "left behind: " << entry.path();
  }
  EXPECT_EQ(file_exists(install + "/updater.log"), !read_only);
  const std::string kept = kept_transfer_names(install);
  if (!r.kept.empty()) {
    EXPECT_NE(kept.find("." + r.kept + ".partial "), std::string::npos) << kept;
    EXPECT_NE(kept.find("." + r.kept + ".partial.validator"), std::string::npos) << kept;
  } else {
    EXPECT_EQ(kept, "");
  }
}

INSTANTIATE_TEST_SUITE_P(rows, fault_matrix, testing::ValuesIn(rows()), case_name());

}  // namespace
}  // namespace zul::test
