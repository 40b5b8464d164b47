// pe-diff OLD NEW PATCH [--scan none|relocations,branches,rip] [--report]
// Writes the PE patch (delta/pe/patch.h) from the Windows program OLD to NEW,
// for scripts/publish. The patch is applied here once, as the updater will,
// before it is written. Exit status: 0 written; 3 a file is not a program
// this kind of patch handles (publish makes the other kinds only); 1 any
// other failure. --report prints what the patch is made of.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "delta/pe/make.h"
#include "delta/pe/patch.h"
#include "platform/platform.h"

namespace {

// Only a refusal from make_patch ends in exit_not_pe; an unreadable input, a failed trial run and
// a failed write all share exit_failure. A bad command line ends in 2, from usage().
constexpr int exit_failure = 1;
constexpr int exit_not_pe = 3;

// Appends the file to `content` in 64 KiB pieces. fread returns 0 both at the end and on an error,
// so ferror decides the result; an empty file succeeds and adds nothing.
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

// Turns a comma-separated list into scan flags: "branches,rip" gives 2 | 4 = 6. "none" counts only
// on its own, and a repeated word changes nothing. On false, `kinds` may hold the flags read so
// far.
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
    // The last word takes `at` to size + 1, which ends the loop. After a trailing comma `at`
    // equals the size, so one more pass sees an empty word and refuses it.
    at = comma + 1;
  }
  return true;
}

int usage() {
  std::fputs(
      "uso: pe-diff ANTERIOR NUEVO PARCHE [--scan none|relocations,branches,rip] [--report]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string old_path = argv[1], new_path = argv[2], patch_path = argv[3];
  std::uint8_t kinds = zul::pe::scan_all;
  bool report = false;
  for (int i = 4; i < argc; ++i) {
    // A --scan with no value after it falls through to usage(). When it is given twice the last
    // one wins, since parse_scan starts from zero.
    if (std::strcmp(argv[i], "--scan") == 0 && i + 1 < argc) {
      if (!parse_scan(argv[++i], kinds)) return usage();
    } else if (std::strcmp(argv[i], "--report") == 0) {
      report = true;
    } else {
      return usage();
    }
  }
  std::vector<unsigned char> old, next;
  // The pairs hold pointers, so the loop fills `old` and `next` themselves and not copies of them.
  for (const auto& [path, content] : {std::pair{&old_path, &old}, std::pair{&new_path, &next}}) {
    if (!read_file(*path, *content)) {
      std::fprintf(stderr, "No se pudo leer %s: %s.\n", path->c_str(),
                   zul::describe_error(errno).c_str());
      return exit_failure;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  zul::pe::make_report made;
  auto patch = zul::pe::make_patch(old, next, kinds, &made);
  if (!patch) {
    std::fprintf(stderr, "Sin parche PE de %s a %s: %s\n", old_path.c_str(), new_path.c_str(),
                 patch.error().message.c_str());
    return exit_not_pe;
  }
  // Taken before the trial run, so the reported seconds cover make_patch alone.
  const double made_in =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Applied once before it is written: a patch the updater would refuse is
  // never published.
  zul::pe_patch_decoder check(patch_path, next.size());
  // The rebuilt program goes to a temporary file that disappears when closed; only the success of
  // apply() matters here.
  zul::file_handle sink(std::tmpfile());
  if (!sink || !check.feed(patch->data(), patch->size())) {
    std::fprintf(stderr, "No se pudo comprobar el parche %s.\n", patch_path.c_str());
    return exit_failure;
  }
  // The old program is read again from its path, as the updater reads it, and not from `old`.
  if (auto applied = check.apply(old_path, sink.get(), "la comprobacion", {}); !applied) {
    std::fprintf(stderr, "%s\n", applied.error().message.c_str());
    return exit_failure;
  }
  zul::file_handle out(std::fopen(patch_path.c_str(), "wb"));
  // The flush brings out write errors still hidden in the stream's buffer, such as a full disk,
  // before success is reported.
  if (!out || std::fwrite(patch->data(), 1, patch->size(), out.get()) != patch->size() ||
      std::fflush(out.get()) != 0) {
    std::fprintf(stderr, "No se pudo escribir %s: %s.\n", patch_path.c_str(),
                 zul::describe_error(errno).c_str());
    return exit_failure;
  }
  if (report) {
    // The peak is that of the whole process, so it includes both programs held in memory and the
    // trial run.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "bytes=%zu refs_rel=%llu refs_abs=%llu votes=%llu runs=%llu control=%llu diff=%llu "
        "extra=%llu seconds=%.2f peak_kib=%ld\n",
        patch->size(), static_cast<unsigned long long>(made.old_relative),
        static_cast<unsigned long long>(made.old_absolute),
        static_cast<unsigned long long>(made.votes), static_cast<unsigned long long>(made.runs),
        static_cast<unsigned long long>(made.control), static_cast<unsigned long long>(made.diff),
        static_cast<unsigned long long>(made.extra), made_in, usage.ru_maxrss);
  }
  return 0;
}
