// pe-diff OLD NEW PATCH [--scan none|relocations,branches,rip] [--format 1|2|best]
//         [--report]
// Writes the PE patch (delta/pe/format.h) from the Windows program OLD to NEW,
// for scripts/publish: by default made in both formats and the smaller
// written. The patch is applied here once, as the updater will,
// before it is written. Exit status: 0 written; 3 a file is not a program
// this kind of patch handles (publish makes the other kinds only); 1 any
// other failure. --report prints what the patch is made of.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "delta/pe/apply.h"
#include "platform/platform.h"
#include "publisher/messages.h"
#include "publisher/pe/make.h"

namespace {

constexpr int exit_failure = 1;
constexpr int exit_not_pe = 3;

bool read_file(const std::string& path, std::vector<unsigned char>& content) {
  zul::file_handle file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  unsigned char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content.insert(content.end(), buffer, buffer + got);
  }
  return !std::ferror(file.get());
}

bool parse_scan(const std::string& text, std::uint8_t& kinds) {
  kinds = 0;
  if (text == "none") return true;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string word = text.substr(at, comma - at);
    if (word == "relocations") {
      kinds |= static_cast<std::uint8_t>(zul::pe::scan::relocations);
    } else if (word == "branches") {
      kinds |= static_cast<std::uint8_t>(zul::pe::scan::branches);
    } else if (word == "rip") {
      kinds |= static_cast<std::uint8_t>(zul::pe::scan::rip_relative);
    } else {
      return false;
    }
    at = comma + 1;
  }
  return true;
}

int usage() {
  std::fprintf(stderr, "%s\n", zul::publisher_text::pe_diff_usage);
  return 2;
}

void say(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
}

// Applies `patch` to `old_path` as the updater will; a failure is said.
bool applies(const std::vector<unsigned char>& patch, const std::string& old_path,
             const std::string& patch_path, std::uint64_t new_size) {
  zul::file_handle sink(std::tmpfile());
  if (!sink) return say(zul::publisher_text::cannot_check(patch_path)), false;
  const zul::patch_io io{patch_path, old_path, sink.get(), zul::publisher_text::the_check,
                         {},         new_size};
  auto check = zul::pe_kind_of(patch.data(), patch.size()).create(io);
  if (!check || !(*check)->feed(patch.data(), patch.size())) {
    return say(zul::publisher_text::cannot_check(patch_path)), false;
  }
  if (auto applied = (*check)->finish(); !applied) return say(applied.error().message), false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string old_path = argv[1], new_path = argv[2], patch_path = argv[3];
  std::uint8_t kinds = zul::pe::scan_all;
  bool report = false;
  auto format = zul::pe::pe_format::smaller;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scan") == 0 && i + 1 < argc) {
      if (!parse_scan(argv[++i], kinds)) return usage();
    } else if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
      const std::string word = argv[++i];
      if (word == "1") {
        format = zul::pe::pe_format::steps;
      } else if (word == "2") {
        format = zul::pe::pe_format::zstd;
      } else if (word != "best") {
        return usage();
      }
    } else if (std::strcmp(argv[i], "--report") == 0) {
      report = true;
    } else {
      return usage();
    }
  }
  std::vector<unsigned char> old, next;
  for (const auto& [path, content] : {std::pair{&old_path, &old}, std::pair{&new_path, &next}}) {
    if (!read_file(*path, *content)) {
      say(zul::publisher_text::cannot_read(*path, zul::describe_error(errno)));
      return exit_failure;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  zul::pe::make_report made;
  const std::uint64_t new_size = next.size();
  // Handed over: the maker works on the programs in place.
  auto patch = zul::pe::make_patch(std::move(old), std::move(next), kinds, &made, format);
  if (!patch) {
    say(zul::publisher_text::no_pe_patch(old_path, new_path, patch.error().message));
    return exit_not_pe;
  }
  const double made_in =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Applied once before it is written: a patch the updater would refuse is
  // never published.
  if (!applies(*patch, old_path, patch_path, new_size)) return exit_failure;
  zul::file_handle out(std::fopen(patch_path.c_str(), "wb"));
  if (!out || std::fwrite(patch->data(), 1, patch->size(), out.get()) != patch->size() ||
      std::fflush(out.get()) != 0) {
    say(zul::publisher_text::cannot_write_file(patch_path, zul::describe_error(errno)));
    return exit_failure;
  }
  if (report) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "bytes=%zu format=%u steps=%llu zstd=%llu refs_rel=%llu refs_abs=%llu votes=%llu "
        "runs=%llu control=%llu diff=%llu extra=%llu body=%llu seconds=%.2f peak_kib=%ld\n",
        patch->size(), static_cast<unsigned>(made.version),
        static_cast<unsigned long long>(made.steps_bytes),
        static_cast<unsigned long long>(made.zstd_bytes),
        static_cast<unsigned long long>(made.old_relative),
        static_cast<unsigned long long>(made.old_absolute),
        static_cast<unsigned long long>(made.votes), static_cast<unsigned long long>(made.runs),
        static_cast<unsigned long long>(made.control), static_cast<unsigned long long>(made.diff),
        static_cast<unsigned long long>(made.extra), static_cast<unsigned long long>(made.body),
        made_in, usage.ru_maxrss);
  }
  return 0;
}
