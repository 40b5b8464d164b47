/*
 * Gives tests scratch directories and whole-file helpers that treat contents as plain byte
 * strings. A temp_dir owns its directory from mkdtemp until its destructor, which first restores
 * permissions and then deletes the tree. Reads and writes throw on failure, so a broken fixture
 * stops the test at its cause.
 */
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zul::test {
namespace fs = std::filesystem;

temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X in place, so the buffer must be writable and afterwards holds the
  // real path. An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zul-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  // Tests make directories read-only; give the owner back write access first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator yields a directory before descending into it, so the mode changes in time for
    // the next increment to open it.
    if (it->is_directory(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link still counts as existing.
  return fs::exists(fs::symlink_status(path, ignored));
}

std::string list_directory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string random_letters(std::size_t size, std::uint32_t seed) {
  std::string text = random_bytes(size, seed);
  // The remainder 0 to 57 maps to 'A' through 'z', including the six punctuation marks between the
  // cases: byte 200 gives 26, which is '['. The unsigned cast prevents negative remainders.
  for (char& c : text) c = static_cast<char>('A' + static_cast<unsigned char>(c) % 58);
  return text;
}

}  // namespace zul::test
