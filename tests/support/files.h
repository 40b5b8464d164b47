// Files for the tests: a fresh temporary directory per test, whole-file
// reads and writes, directory listings, and reproducible random contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zul::test {

// A fresh directory that is deleted with everything in it when dropped.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Names of the entries of a directory, sorted.
std::string list_directory(const std::string& path);
// `size` pseudo-random bytes, the same for the same seed.
std::string random_bytes(std::size_t size, std::uint32_t seed);
// `size` pseudo-random printable letters, so that a text release stays text
// and still compresses poorly.
std::string random_letters(std::size_t size, std::uint32_t seed);

}  // namespace zul::test
