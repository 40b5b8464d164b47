#include "publisher/check/build_check.h"

#include <cerrno>

#include "base/error_text.h"
#include "base/file_handle.h"
#include "publisher/check/messages.h"
#include "update/version/addresses.h"
#include "verify/minisign.h"
#include "verify/trusted_comment.h"

namespace zul::check {

announced_build check_build_signature(file_reader& reader, std::uint64_t number,
                                      const trusted_keys& keys, findings& found) {
  announced_build build;
  build.number = number;
  build.name = updater_url("", number);
  build.signature_name = build.name + ".minisig";
  build.file = body(build.name);
  const std::string& signature_name = build.signature_name;
  auto text = reader.read(signature_name, signature_max_bytes);
  if (!text) {
    found.problem(signature_name,
                  check_text::build_signature_unfetched(number, text.error().message,
                                                        fix_for(text.error(), signature_name)));
    return build;
  }
  const auto announced = [&](const signed_claim& claim) -> outcome<void> {
    if (claim.build == number) return {};
    return failure{cause::signature,
                   check_text::signature_of_other_build(signature_name, claim.build, number)};
  };
  const outcome<trusted_keys> trusted = keys;
  auto signature = trust_signature(*text, signature_name, trusted,
                                   {signed_kind::updater, announced, nullptr, nullptr, {}});
  if (!signature) {
    found.problem(signature_name,
                  check_text::build_signature_refused(number, signature.error().message));
    return build;
  }
  build.signature = std::move(*signature);
  return build;
}

void fetch_and_probe(file_reader& reader, announced_build& build, std::uint64_t max_bytes) {
  auto folder = scratch_folder::create();
  if (!folder) {
    build.file.fetched = folder.error();
    return;
  }
  const std::string path = folder->path() + "/" + updater_file;
  file_handle copy(std::fopen(path.c_str(), "wb"));
  if (!copy) {
    build.file.fetched =
        failure{cause::file, check_text::cannot_write(path, describe_error(errno))};
    return;
  }
  build.file = fetch_whole(reader, build.name, max_bytes, copy.get());
  if (std::fclose(copy.release()) != 0 && build.file.fetched) {
    build.file.fetched =
        failure{cause::file, check_text::cannot_write(path, describe_error(errno))};
  }
  if (!build.file.fetched || !build.signature) return;
  if (!verify_digest(build.signature->key, build.signature->sig, *build.file.result, build.name)) {
    return;
  }
  build.probed = probe_published_build(
      {path, build.name, build.number, key_id_text(build.signature->key.key_id),
       signature_id(build.signature->sig)},
      *folder);
}

void judge_build(const announced_build& build, const std::optional<version_statement>& statement,
                 findings& found) {
  if (!build.file.fetched) {
    found.problem(build.name,
                  check_text::build_unfetched(build.number, build.file.fetched.error().message,
                                              fix_for(build.file.fetched.error(), build.name)));
    return;
  }
  if (statement && statement->updater && *statement->updater != *build.file.result) {
    found.problem(version_file_name,
                  check_text::stated_build_differs(build.number, shown(*statement->updater),
                                                   build.name, shown(*build.file.result)));
  }
  if (!build.signature) return;
  if (auto verified =
          verify_digest(build.signature->key, build.signature->sig, *build.file.result, build.name);
      !verified) {
    found.problem(build.name, check_text::build_refused(build.number, verified.error().message));
    return;
  }
  if (!build.probed) return;
  switch (build.probed->how) {
    case probe_how::not_run:
      found.warning(build.name, check_text::build_not_probed(build.probed->why));
      return;
    case probe_how::uncertain:
      found.warning(build.name, check_text::build_probe_uncertain(build.probed->why));
      return;
    case probe_how::refused:
      found.problem(build.name, check_text::build_probe_refused(build.number, build.probed->why));
      return;
    case probe_how::proven:
      return;
  }
}

}  // namespace zul::check
