// progress_cost URL ROUNDS LINES_FILE: what the live progress line costs a
// download. Fetches URL through the library, hashing it in stream as the
// updater does, ROUNDS times with the progress line on and ROUNDS times with
// it off, alternating so that both see the same cache and load. Standard
// output, where the lines go, is sent to LINES_FILE. Prints on standard error
// the medians of both, their difference, and the direct cost: the lines
// printed per download times the measured cost of printing one.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "transfer/download.h"
#include "transfer/progress.h"
#include "verify/minisign.h"

namespace {

struct sample {
  double wall = 0;
  double cpu = 0;
};

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

sample medians(const std::vector<sample>& samples) {
  std::vector<double> wall, cpu;
  for (const auto& s : samples) {
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
  }
  return {median(wall), median(cpu)};
}

// The body goes to /dev/null: the disk's share of a download varies far more
// from run to run than the progress line costs, and the line does not touch it.
bool download_once(const std::string& url, zul::progress shown, sample& taken) {
  const char* sink_path = "/dev/null";
  zul::file_handle sink(std::fopen(sink_path, "wb"));
  if (!sink) {
    std::fprintf(stderr, "No se pudo abrir %s\n", sink_path);
    return false;
  }
  zul::file_digest digest;
  const zul::chunk_observer observer{
      zul::chunk_observer::bytes::member<&zul::file_digest::update>(digest), {}};
  const zul::transfer_limits limits{UINT64_MAX, 30, 60};
  auto session = zul::transfer_session::open();
  if (!session) return false;
  zul::wait_bounds waits;
  const double wall_start = wall_seconds();
  const double cpu_start = cpu_seconds();
  auto done = zul::download_into(*session, url, "bench", sink.get(), sink_path, {limits, waits},
                                 shown, observer);
  taken = {wall_seconds() - wall_start, cpu_seconds() - cpu_start};
  if (!done) std::fprintf(stderr, "%s\n", done.error().message.c_str());
  return static_cast<bool>(done);
}

// Wall time of one printed line, from many in a row (as a download's would
// be, each formatted, written and flushed).
double seconds_per_line() {
  constexpr int lines = 20000;
  const std::int64_t total = std::int64_t{1} << 30;
  zul::transfer_start = zul::now_seconds();
  const double start = wall_seconds();
  for (int i = 1; i <= lines; ++i) zul::report_progress(nullptr, total, total / lines * i, 0, 0);
  return (wall_seconds() - start) / lines;
}

long count_lines(const char* path) {
  zul::file_handle file(std::fopen(path, "rb"));
  if (!file) return -1;
  long lines = 0;
  for (int c; (c = std::fgetc(file.get())) != EOF;) lines += c == '\r';
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[2]) < 1) {
    std::fprintf(stderr, "uso: %s URL RONDAS ARCHIVO_DE_LINEAS\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const int rounds = std::atoi(argv[2]);
  const char* lines_path = argv[3];
  if (!std::freopen(lines_path, "wb", stdout)) {
    std::fprintf(stderr, "No se pudo escribir %s\n", lines_path);
    return 1;
  }
  std::vector<sample> on, off;
  for (int round = 0; round < rounds; ++round) {
    // Alternate which goes first, so that neither always follows the other.
    for (int turn = 0; turn < 2; ++turn) {
      const bool shown = (round + turn) % 2 == 0;
      sample taken;
      if (!download_once(url, shown ? zul::progress::on : zul::progress::off, taken)) return 1;
      (shown ? on : off).push_back(taken);
    }
  }
  std::fflush(stdout);
  const double lines_per_download = static_cast<double>(count_lines(lines_path)) / rounds;
  const double per_line = seconds_per_line();
  std::fflush(stdout);

  const sample with = medians(on);
  const sample without = medians(off);
  const double wall_cost = with.wall - without.wall;
  const double cpu_cost = with.cpu - without.cpu;
  const double direct = lines_per_download * per_line;
  std::fprintf(stderr, "coste de la linea de progreso, %d descargas de cada tipo (medianas):\n",
               rounds);
  std::fprintf(stderr, "  con progreso  real %7.3f s   CPU %7.3f s\n", with.wall, with.cpu);
  std::fprintf(stderr, "  sin progreso  real %7.3f s   CPU %7.3f s\n", without.wall, without.cpu);
  std::fprintf(stderr, "  diferencia    real %+7.3f s (%+.1f%%)   CPU %+7.3f s (%+.1f%%)\n",
               wall_cost, 100 * wall_cost / with.wall, cpu_cost, 100 * cpu_cost / with.cpu);
  std::fprintf(stderr,
               "  directo       %.0f lineas por descarga x %.2f us por linea = %.3f ms "
               "(%.3f%% de la descarga; objetivo: < 2%%)\n",
               lines_per_download, per_line * 1e6, direct * 1e3, 100 * direct / with.wall);
  return 0;
}
