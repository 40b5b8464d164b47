#include "delta/kinds.h"

#include "delta/bsdiff/bsdiff.h"
#include "delta/pe/apply.h"
#include "delta/zstd/patch.h"

namespace zul {
namespace {

// A new kind is one more line here.
const patch_kind* const kinds[] = {
    &bsdiff_patch_kind,
    &pe_zstd_patch_kind,  // before version 1, which answers for every other version
    &pe_patch_kind,
    &zstd_patch_kind,
};

}  // namespace

recognition recognise_patch(const unsigned char* head, std::size_t size, const patch_kind*& found) {
  for (const patch_kind* kind : kinds) {
    const recognition said = kind->recognise(head, size);
    if (said == recognition::no) continue;
    // On need_more `found` is left as it was, and later kinds are not asked: an earlier one may
    // still claim the patch.
    if (said == recognition::yes) found = kind;
    return said;
  }
  return recognition::no;
}

}  // namespace zul
