// The updater build VERSION.txt announces, as installations take it: its
// signature trusted as that build's, its file verified and of the digest
// the statement names, and its probe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "publisher/check/build_probe.h"
#include "publisher/check/findings.h"
#include "publisher/check/server_files.h"
#include "publisher/check/ways.h"
#include "verify/trust_chain.h"
#include "verify/trusted_keys.h"
#include "verify/version_statement.h"

namespace zul::check {

struct announced_build {
  std::uint64_t number = 0;
  std::string name;            // "updater/N/updater.exe"
  std::string signature_name;  // its signature's
  std::optional<trusted_signature> signature;
  body file;
  std::optional<build_probe> probed;
};

// Build `number` with its signature read and trusted as installations
// trusting `keys` trust it; a signature they would not take is a problem.
announced_build check_build_signature(file_reader& reader, std::uint64_t number,
                                      const trusted_keys& keys, findings& found);

// Fetches the build into a scratch folder, verifies it and probes it.
void fetch_and_probe(file_reader& reader, announced_build& build, std::uint64_t max_bytes);

// The problems of the fetched and probed build, and of the digest
// `statement` gives it.
void judge_build(const announced_build& build, const std::optional<version_statement>& statement,
                 findings& found);

}  // namespace zul::check
