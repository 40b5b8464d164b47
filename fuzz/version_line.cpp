// The version file: its first line, the release tag in it, the release URL
// and displayed version made from the tag, and where its statement starts
// (which a key the fuzzer cannot sign with then refuses).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "fuzz_support.h"
#include "update/version/addresses.h"
#include "update/version/lines.h"
#include "verify/version_statement.h"

namespace {

const std::string base = "http://127.0.0.1/ZUL/";

bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || std::strchr("-._~", c) != nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zul::fuzz::require;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = "fuzz/VERSION.txt";

  const std::string line = zul::first_line(bytes);
  require(line.find('\n') == std::string::npos, "the line holds no line feed");
  require(bytes.compare(0, line.size(), line) == 0, "the line starts the file");
  require(line.size() == bytes.size() || bytes[line.size()] == '\n',
          "the line ends at the first line feed or the end of the file");

  // Whatever the later lines hold, a share is a percentage and a build a
  // number the second line spells.
  for (const auto what : {zul::rollout_of::release, zul::rollout_of::updater}) {
    const int share = zul::rollout_share(bytes, what);
    require(share >= 0 && share <= 100, "a share is 0 to 100");
  }
  if (const auto build = zul::announced_updater_build(bytes)) {
    // The second line is the word and decimal digits alone (leading zeros
    // and a CR before the line feed allowed) whose value is the build.
    const std::string word = "\nupdater ";
    require(bytes.compare(line.size(), word.size(), word) == 0,
            "the build is announced on the second line");
    std::string digits = bytes.substr(line.size() + word.size());
    digits = digits.substr(0, digits.find('\n'));
    if (!digits.empty() && digits.back() == '\r') digits.pop_back();
    require(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos,
            "the build is decimal digits");
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    require(digits.substr(first) == std::to_string(*build), "the digits spell the build");
  }

  static const zul::trusted_keys keys = [] {
    auto parsed =
        zul::trusted_keys::parse("RWTCR9Vd0nMK3V11m7pWUsJMBgu88qydjK1M1kSPAyjkwT322fpzpHiL");
    require(static_cast<bool>(parsed), "the key parses");
    return *parsed;
  }();
  const std::size_t at = zul::find_statement(bytes);
  if (at != std::string::npos) {
    require(at > line.size() && bytes[at - 1] == '\n', "a statement starts a later line");
    require(bytes.compare(at, 19, "untrusted comment: ") == 0, "a statement starts as minisign's");
    auto statement = zul::verify_statement(keys, bytes, at, "fuzz/VERSION.txt");
    require(!statement, "nothing the fuzzer made verifies");
    require(zul::fuzz::plain_ascii(statement.error().message), "the message is plain ASCII");
  }

  auto tag = zul::release_tag(line, path);
  if (!tag) {
    require(line.size() < 6, "a line of six bytes or more holds a tag");
    require(zul::fuzz::plain_ascii(tag.error().message), "the message is plain ASCII");
    return 0;
  }
  require(*tag == line.substr(3, 3), "the tag is bytes 3 to 5");

  // The URL keeps the tag as one path segment that decodes back to it.
  const std::string url = zul::release_url(base, *tag);
  const std::string tail = "/ZUL.exe";
  require(url.compare(0, base.size(), base) == 0, "the URL starts with the base");
  require(url.size() >= base.size() + tail.size() &&
              url.compare(url.size() - tail.size(), tail.size(), tail) == 0,
          "the URL ends in /ZUL.exe");
  const std::string segment = url.substr(base.size(), url.size() - base.size() - tail.size());
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const auto c = static_cast<unsigned char>(segment[i]);
    if (c == '%') {
      require(i + 2 < segment.size(), "a percent sign is followed by two digits");
      const int high = hex_value(segment[i + 1]);
      const int low = hex_value(segment[i + 2]);
      require(high >= 0 && low >= 0, "percent-encoding uses upper-case hex");
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      require(unreserved(c), "only unreserved bytes stay unencoded");
      decoded += static_cast<char>(c);
    }
  }
  require(decoded == *tag, "the segment decodes to the tag");

  const std::string shown = zul::dotted_version(*tag);
  require(shown.size() == 5 && shown[1] == '.' && shown[3] == '.', "the version reads a.b.c");
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 && byte != 0x7F, "no control byte is shown");
  }
  return 0;
}
