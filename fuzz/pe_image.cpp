// Windows programs as the updater reads an installed one for a PE patch:
// headers, section table, base relocation table, the reference scan and the
// prediction built on them, with an address map that shifts everything.
#include <vector>

#include "delta/pe/image.h"
#include "delta/pe/prediction.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zul::fuzz::require;
  zul::memory_source file(data, size);
  auto program = zul::pe::read_image(file, "ZUL.exe");
  if (!program) {
    require(program.error().cause == zul::cause::decode, "a refused program is a decode failure");
    require(zul::fuzz::plain_ascii(program.error().message), "the message is plain ASCII");
    return 0;
  }
  for (const zul::pe::section& s : program->sections) {
    require(std::uint64_t{s.file_at} + s.file_size <= size, "every section lies in the file");
  }
  auto found = zul::pe::find_references(file, *program, zul::pe::scan_all, "ZUL.exe");
  if (!found) return 0;
  zul::pe::address_map map;
  map.runs = {{0x1000, 0x40}, {0x2000, 0xFFFFFFF0u}};
  auto predicted = zul::pe::predict_tables(file, *program, map);
  require(static_cast<bool>(predicted), "a program whose references were found has its tables");
  const zul::pe::predicted_tables& tables = *predicted;
  for (const zul::pe::predicted_table& table : tables) {
    require(table.bytes.empty() || table.at + table.bytes.size() <= size,
            "a predicted table lies where the old one does");
  }
  // The whole file predicted in one go and in small pieces gives the same.
  std::vector<unsigned char> whole(size), pieces(size);
  if (size > 0) zul::pe::predict(*program, *found, map, tables, data, 0, 0, size, whole.data());
  for (std::size_t at = 0; at < size; at += 61) {
    const std::size_t piece = std::min<std::size_t>(61, size - at);
    zul::pe::predict(*program, *found, map, tables, data, 0, at, piece, pieces.data() + at);
  }
  require(whole == pieces, "the prediction does not depend on how the file is read");
  return 0;
}
