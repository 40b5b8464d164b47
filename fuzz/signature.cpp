// Signature files: parsing, and for whatever parses, the key id check, the
// verification against a fixed key and message (the seed corpus holds real
// signatures of that message by that key, so the fuzzer starts from files
// that pass every check) and the parsing of the trusted comment, as a
// release's and as a version file's statement.
#include <sodium.h>

#include <cstring>
#include <string_view>

#include "fuzz_support.h"
#include "verify/minisign.h"
#include "verify/trusted_comment.h"
#include "verify/version_statement.h"

namespace {

constexpr char seed_key[] = "RWTCR9Vd0nMK3V11m7pWUsJMBgu88qydjK1M1kSPAyjkwT322fpzpHiL";
constexpr char seed_message[] = "seed release\n";

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zul::fuzz::require;
  static zul::fuzz::memory_file message;
  static const zul::public_key key = [] {
    auto parsed = zul::parse_public_key(seed_key);
    require(static_cast<bool>(parsed), "the seed key parses");
    return *parsed;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto sig = zul::parse_signature(text, "fuzz.minisig");
  if (!sig) {
    require(sig.error().cause == zul::cause::signature, "a refusal is an authenticity failure");
    require(zul::fuzz::plain_ascii(sig.error().message), "the message is plain ASCII");
    return 0;
  }
  require(size <= zul::signature_max_bytes, "an oversized file is refused");
  require(sig->trusted_comment.find_first_of(std::string("\n\0", 2)) == std::string::npos,
          "the trusted comment is one line without NUL");

  // The second line decodes strictly, so it is exactly the canonical
  // encoding of what was parsed.
  unsigned char raw[2 + 8 + 64];
  raw[0] = 'E';
  raw[1] = sig->algorithm == zul::signature_algorithm::prehashed ? 'D' : 'd';
  std::memcpy(raw + 2, sig->key_id.data(), 8);
  std::memcpy(raw + 10, sig->file_signature.data(), 64);
  require(text.find("\n" + base64(raw, sizeof raw)) != std::string_view::npos,
          "the signature line is canonical base64");
  require(text.find("\n" + base64(sig->global_signature.data(), 64)) != std::string_view::npos,
          "the global signature line is canonical base64");

  const auto path =
      message.hold(reinterpret_cast<const std::uint8_t*>(seed_message), sizeof seed_message - 1);
  auto checked = zul::verify_file(key, *sig, path);
  if (!checked) {
    require(checked.error().cause == zul::cause::signature, "a refusal is an authenticity failure");
    require(zul::fuzz::plain_ascii(checked.error().message), "the message is plain ASCII");
  }
  auto same_key = zul::check_key_id(key, *sig, "fuzz.minisig");
  require(static_cast<bool>(same_key) == (sig->key_id == key.key_id), "key ids are compared");

  // The comment is parsed here whether or not it is signed, so that every
  // comment reaches the parser.
  const std::string& comment = sig->trusted_comment;
  const std::string fields = "\t" + comment + "\t";
  auto statement = zul::parse_statement_comment(comment, "fuzz.minisig");
  if (statement) {
    require(fields.find("\tfile:VERSION.txt\t") != std::string::npos, "a statement names its file");
    require(fields.find("\trelease:" + zul::digest_text(statement->release) + "\t") !=
                std::string::npos,
            "the release digest is a whole field");
    require(
        fields.find("\ttag:") == std::string::npos && fields.find("\tbuild:") == std::string::npos,
        "a statement names no release tag or build");
  } else {
    require(statement.error().cause == zul::cause::signature,
            "a refusal is an authenticity failure");
    require(zul::fuzz::plain_ascii(statement.error().message), "the message is plain ASCII");
  }
  auto claim = zul::parse_trusted_comment(comment, "fuzz.minisig");
  if (!claim) {
    require(claim.error().cause == zul::cause::signature, "a refusal is an authenticity failure");
    require(zul::fuzz::plain_ascii(claim.error().message), "the message is plain ASCII");
    return 0;
  }
  require(!statement, "no comment passes for both a release and a statement");
  require(!claim->tag.empty() && claim->tag.find('\t') == std::string::npos,
          "the tag is one non-empty field value");
  require(fields.find("\ttag:" + claim->tag + "\t") != std::string::npos,
          "the tag is a whole field of the comment");
  require(fields.find("\ttimestamp:") != std::string::npos, "a timestamp field is present");
  require(zul::fuzz::plain_ascii(zul::shown_tag(claim->tag)), "a tag is shown in plain ASCII");
  return 0;
}
