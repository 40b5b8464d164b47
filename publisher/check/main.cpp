// zul-check SOURCE PUBLIC_KEY_FILE... [--from OLD_ZUL_EXE]... [--previous OLD_VERSION_FILE]
// zul-check --probe UPDATER_EXE SIGNATURE BUILD
// Checks a server folder (the folder that holds VERSION.txt, or its
// http(s) address ending in /ZUL/) as installations trusting the given
// minisign public keys would see it, for scripts/check; prints one line per
// finding and a summary. Exit status: 0 nothing an installation would
// refuse or pass over (warnings allowed), 1 a problem, 2 a usage error.
// --probe probes one signed build of the updater as installations do, for
// scripts/publish-updater: 0 it answers as BUILD trusting its signer (or it
// could not be run here, said as a warning), 1 it would be refused.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "base/file_handle.h"
#include "platform/platform.h"
#include "publisher/check/build_probe.h"
#include "publisher/check/check.h"
#include "publisher/check/messages.h"
#include "verify/minisign.h"
#include "verify/trusted_comment.h"

namespace {

using namespace zul;

constexpr int exit_clean = 0;
constexpr int exit_problem = 1;
constexpr int exit_usage = 2;

int usage(const std::string& why = {}) {
  if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
  std::fprintf(stderr, "%s\n", check_text::usage);
  return exit_usage;
}

void print(const check::finding& found) {
  std::printf("%s\n", check::finding_line(found).c_str());
}

outcome<std::string> read_text(const std::string& path, std::size_t max_bytes) {
  file_handle file(std::fopen(path.c_str(), "rb"));
  if (!file) return failure{cause::file, describe_error(errno)};
  std::string text(max_bytes, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file.get()));
  if (std::ferror(file.get())) return failure{cause::file, describe_error(errno)};
  return text;
}

// The keys of the .pub files `paths`, as one list an updater would be built with.
outcome<trusted_keys> read_keys(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) {
    auto text = read_text(path, 4096);
    if (!text)
      return failure{cause::file, check_text::not_a_public_key(path, text.error().message)};
    const std::size_t second = text->find('\n');
    const std::string line =
        second == std::string::npos
            ? ""
            : text->substr(second + 1, text->find('\n', second + 1) - second - 1);
    auto key = parse_public_key(line);
    if (!key) return failure{cause::file, check_text::not_a_public_key(path, key.error().message)};
    list += line + " ";
  }
  return trusted_keys::parse(list);
}

int probe_only(const std::string& build_path, const std::string& signature_path,
               const std::string& number_text) {
  std::uint64_t number = 0;
  if (number_text.empty() || number_text.size() > 18 ||
      number_text.find_first_not_of("0123456789") != std::string::npos ||
      (number = std::stoull(number_text)) == 0) {
    return usage();
  }
  auto text = read_text(signature_path, signature_max_bytes);
  if (!text) return usage(check_text::cannot_read(signature_path, text.error().message));
  auto sig = parse_signature(*text, signature_path);
  if (!sig) return usage(sig.error().message);
  auto folder = check::scratch_folder::create();
  if (!folder) return usage(folder.error().message);
  const std::string copy = folder->path() + "/" + updater_file;
  std::error_code error;
  if (!std::filesystem::copy_file(build_path, copy, error)) {
    return usage(check_text::cannot_read(build_path, error.message()));
  }
  // A Windows build finds the libraries it ships with beside it, as an
  // installation's updater puts its own beside a new build.
  const std::filesystem::path beside = std::filesystem::path(build_path).parent_path();
  for (const auto& entry :
       std::filesystem::directory_iterator(beside.empty() ? "." : beside, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.size() > 4 &&
        (name.compare(name.size() - 4, 4, ".dll") == 0 ||
         name.compare(name.size() - 4, 4, ".DLL") == 0)) {
      std::filesystem::copy_file(entry.path(), folder->path() + "/" + name, error);
    }
  }
  const check::build_probe probed = check::probe_published_build(
      {copy, build_path, number, key_id_text(sig->key_id), signature_id(*sig)}, *folder);
  switch (probed.how) {
    case check::probe_how::proven:
      std::printf("%s\n", check_text::probe_proven(build_path, number).c_str());
      return exit_clean;
    case check::probe_how::not_run:
      print({check::severity::warning, build_path, check_text::build_not_probed(probed.why)});
      return exit_clean;
    case check::probe_how::uncertain:
      print({check::severity::warning, build_path, check_text::build_probe_uncertain(probed.why)});
      return exit_clean;
    case check::probe_how::refused:
      break;
  }
  print(
      {check::severity::problem, build_path, check_text::build_probe_refused(number, probed.why)});
  return exit_problem;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--probe") {
    if (args.size() != 4) return usage();
    return probe_only(args[1], args[2], args[3]);
  }
  std::vector<std::string> positional;
  check::check_request request;
  std::string previous;
  for (std::size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (arg == "--from" || arg == "--previous") {
      if (at + 1 == args.size()) return usage();
      const std::string& value = args[++at];
      if (arg == "--from") {
        request.from.push_back(value);
      } else if (previous.empty()) {
        previous = value;
      } else {
        return usage();
      }
    } else if (arg.compare(0, 2, "--") == 0) {
      return usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return usage();
  auto files = check::server_files::open(positional[0]);
  if (!files) return usage(files.error().message);
  if (positional.size() < 2) return usage(check_text::no_key);
  auto keys = read_keys({positional.begin() + 1, positional.end()});
  if (!keys) return usage(keys.error().message);
  request.keys = *keys;
  for (const std::string& from : request.from) {
    // Read whole, in parallel with the rest, once the check starts.
    file_handle file(std::fopen(from.c_str(), "rb"));
    if (!file) return usage(check_text::from_unreadable(from, describe_error(errno)));
    if (!platform::regular_file_exists(from)) {
      return usage(check_text::from_unreadable(from, check_text::not_a_file));
    }
  }
  if (!previous.empty()) {
    auto before = check::read_previous(previous, request.keys);
    if (!before) return usage(before.error().message);
    request.previous = *before;
  }
  request.max_bytes = ZUL_CHECK_MAX_BYTES;
  const double clock = platform::now_seconds();
  request.now = clock > 0 ? static_cast<std::uint64_t>(clock) : 0;

  auto found = check::check_server_folder(*files, request);
  if (!found) {
    std::fprintf(stderr, "%s\n", found.error().message.c_str());
    return exit_problem;
  }
  std::size_t problems = 0;
  for (const check::finding& each : found->all()) {
    print(each);
    if (each.level == check::severity::problem) ++problems;
  }
  std::printf("%s\n",
              check_text::summary(positional[0], problems, found->all().size() - problems).c_str());
  return problems > 0 ? exit_problem : exit_clean;
}
