// Interoperability of the minisign verifier with the real minisign CLI: keys
// and signatures are made by minisign, and every malformed file this verifier
// refuses is checked to be refused by minisign as well.
#include "verify/messages.h"
#include "verify/minisign.h"
#include "verify/trust_chain.h"
#include "verify/trusted_comment.h"
#include "verify/trusted_keys.h"

#include <algorithm>
#include <array>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/shell.h"
#include "support/signing.h"
#include "support/texts.h"

namespace {

namespace verify_text = zul::verify_text;

using zul::signature_algorithm;
using zul::test::legacy;
using zul::test::read_file;
using zul::test::shell_quote;
using zul::test::write_file;

std::string to_base64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::vector<unsigned char> from_base64(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  std::size_t size = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(size);
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

template <typename T>
T must(zul::outcome<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().message;
    return T{};
  }
  return std::move(result.value());
}

// A fresh directory per test for minisign key pairs, files and signatures.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(sodium_init(), -1); }

  std::string path(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& content) const {
    write_file(path(name), content);
  }
  std::string read(const std::string& name) const { return read_file(path(name)); }

  // Makes the key pair `name`.pub / `name`.key and returns its parsed key.
  zul::public_key generate(const std::string& name) {
    public_lines_[name] = zul::test::make_key(dir_.path(), name).public_line;
    return must(zul::parse_public_key(public_lines_[name]));
  }

  // Signs `file` with the key pair `key` into `file`.minisig, parsed.
  zul::signature sign(const std::string& key, const std::string& file,
                      signature_algorithm algorithm, const std::string& trusted_comment) const {
    const std::string text = zul::test::sign_file(
        path(file), path(key + ".key"),
        algorithm == signature_algorithm::legacy ? legacy::yes : legacy::no, trusted_comment);
    return must(zul::parse_signature(text, path(file + ".minisig")));
  }

  zul::signature parsed(const std::string& name) const {
    return must(zul::parse_signature(read(name), path(name)));
  }

  // The trust chain over the signature file `name`, with the key `key`
  // trusted, read as a `kind` signature.
  zul::outcome<zul::trusted_signature> chain(const std::string& name, const std::string& key,
                                             zul::signed_kind kind = zul::signed_kind::release) {
    zul::trust_terms terms;
    terms.kind = kind;
    return zul::trust_signature(read(name), name, zul::trusted_keys::parse(public_lines_[key]),
                                terms);
  }

  // What minisign itself says of `file` with signature file `sig`, given
  // the public key as a base64 line.
  bool minisign_accepts(const std::string& public_line, const std::string& file,
                        const std::string& sig) const {
    return zul::test::run_command(std::string(ZUL_MINISIGN) + " -V -q -P " +
                                  shell_quote(public_line) + " -m " + shell_quote(path(file)) +
                                  " -x " + shell_quote(path(sig)) + " >/dev/null 2>&1") == 0;
  }

  zul::test::temp_dir dir_;
  std::map<std::string, std::string> public_lines_;
};

// Content that crosses the verifier's 64 KiB read buffer several times.
std::string large_content() {
  return zul::test::random_bytes(200'001, 7);
}

TEST_F(MinisignTest, SignaturesMadeByMinisignVerify) {
  const zul::public_key key = generate("a");
  struct {
    const char* name;
    signature_algorithm algorithm;
    std::string content;
  } cases[] = {
      {"prehashed-empty", signature_algorithm::prehashed, ""},
      {"prehashed-large", signature_algorithm::prehashed, large_content()},
      {"legacy-small", signature_algorithm::legacy, "ZUL 1.2.3\n"},
      {"legacy-large", signature_algorithm::legacy, large_content()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.content);
    const zul::signature sig = sign("a", c.name, c.algorithm, "version 1.2.3 \ttab");
    EXPECT_EQ(sig.algorithm, c.algorithm);
    EXPECT_EQ(sig.key_id, key.key_id);
    EXPECT_EQ(sig.trusted_comment, "version 1.2.3 \ttab");

    const zul::outcome<void> whole = zul::verify_file(key, sig, path(c.name));
    EXPECT_TRUE(whole) << whole.error().message;

    // Feed the digest in uneven pieces, as a download arrives.
    zul::file_digest digest;
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.content.data());
    for (std::size_t at = 0; at < c.content.size(); at += 4093) {
      digest.update(bytes + at, std::min<std::size_t>(4093, c.content.size() - at));
    }
    const zul::outcome<void> streamed = zul::verify_digest(key, sig, digest.finish(), c.name);
    if (c.algorithm == signature_algorithm::prehashed) {
      EXPECT_TRUE(streamed) << streamed.error().message;
    } else {
      // The legacy algorithm signs the file itself, never its digest.
      ASSERT_FALSE(streamed);
      EXPECT_EQ(streamed.error().cause, zul::cause::signature);
      EXPECT_NE(streamed.error().message.find(verify_text::legacy_not_prehashed),
                std::string::npos);
    }
  }
}

TEST_F(MinisignTest, TamperedFileIsRefused) {
  const zul::public_key key = generate("a");
  const std::string original = large_content();
  std::string flipped = original;
  flipped[123'456] ^= 1;
  for (signature_algorithm algorithm :
       {signature_algorithm::prehashed, signature_algorithm::legacy}) {
    write("release", original);
    const zul::signature sig = sign("a", "release", algorithm, "version 1.2.3");
    for (const std::string& content : {flipped, original + "x", original.substr(1)}) {
      write("release", content);
      const zul::outcome<void> result = zul::verify_file(key, sig, path("release"));
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().cause, zul::cause::signature);
      EXPECT_EQ(result.error().message,
                verify_text::signature_refused(path("release"), verify_text::file_not_signed));
    }
  }
}

// A build may trust several keys: a signature is checked against the one its
// key id names, and one naming no trusted key is refused with its id.
TEST_F(MinisignTest, TrustedKeysChooseTheKeyBySignatureKeyId) {
  generate("old");
  generate("next");
  generate("stranger");
  write("release", "ZUL");
  const auto pub_id = [&](const std::string& name) {
    const std::string comment = split_lines(read(name + ".pub"))[0];
    return comment.substr(comment.rfind(' ') + 1);
  };
  const std::string& old_line = public_lines_["old"];
  const std::string& next_line = public_lines_["next"];
  struct row {
    const char* name;
    std::string list;
    const char* signer;
    bool accepted;
  };
  for (const row& r : {
           row{"one key, its signature", old_line, "old", true},
           row{"one key, another key's signature", old_line, "next", false},
           row{"two keys, the first signs", old_line + " " + next_line, "old", true},
           row{"two keys, the second signs", old_line + "," + next_line, "next", true},
           row{"two keys, newline between", " " + old_line + "\n" + next_line + " ", "next", true},
           row{"two keys, a stranger signs", old_line + " " + next_line, "stranger", false},
       }) {
    SCOPED_TRACE(r.name);
    const auto keys = zul::trusted_keys::parse(r.list);
    ASSERT_TRUE(keys) << keys.error().message;
    const zul::signature sig = sign(r.signer, "release", signature_algorithm::prehashed, "c");
    const auto key = keys->for_signature(sig, "release.minisig");
    ASSERT_EQ(static_cast<bool>(key), r.accepted);
    if (r.accepted) {
      EXPECT_TRUE(zul::verify_file(*key, sig, path("release")));
    } else {
      EXPECT_EQ(key.error().cause, zul::cause::signature);
      EXPECT_EQ(key.error().message,
                verify_text::signature_refused(
                    "release.minisig", verify_text::untrusted_key(pub_id(r.signer), keys->ids())));
    }
  }
  EXPECT_EQ(zul::trusted_keys::parse(old_line + " " + next_line)->ids(),
            pub_id("old") + ", " + pub_id("next"));
}

TEST_F(MinisignTest, TrustedKeyListsAreParsedStrictly) {
  generate("a");
  const std::string& line = public_lines_["a"];
  EXPECT_TRUE(zul::trusted_keys::parse("")->empty());
  EXPECT_TRUE(zul::trusted_keys::parse(" , \n")->empty());
  for (const std::string& bad : {line + " " + line, line + " notakey", line + ";" + line}) {
    const auto keys = zul::trusted_keys::parse(bad);
    ASSERT_FALSE(keys) << bad;
    EXPECT_EQ(keys.error().cause, zul::cause::signature);
  }
}

TEST_F(MinisignTest, SignatureByAnotherKeyIsRefusedByKeyId) {
  const zul::public_key key_a = generate("a");
  const zul::public_key key_b = generate("b");
  write("release", "ZUL");
  const zul::signature sig = sign("b", "release", signature_algorithm::prehashed, "version 1.2.3");

  EXPECT_TRUE(zul::check_key_id(key_b, sig, "release"));
  const zul::outcome<void> by_id = zul::check_key_id(key_a, sig, "release");
  ASSERT_FALSE(by_id);
  EXPECT_EQ(by_id.error().cause, zul::cause::signature);
  // The ids are shown as minisign writes them in the .pub comment.
  const auto pub_id = [&](const std::string& name) {
    const std::string comment = split_lines(read(name))[0];
    return comment.substr(comment.rfind(' ') + 1);
  };
  const std::string id_a = pub_id("a.pub");
  const std::string id_b = pub_id("b.pub");
  EXPECT_EQ(by_id.error().message,
            verify_text::signature_refused("release", verify_text::other_key(id_b, id_a)));

  // The key id is checked before anything else: the digest, or the file.
  const zul::outcome<void> digest = zul::verify_digest(key_a, sig, {}, "release");
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().message, by_id.error().message);
  const zul::outcome<void> file = zul::verify_file(key_a, sig, path("missing"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().cause, zul::cause::signature);
  EXPECT_EQ(file.error().message,
            verify_text::signature_refused(path("missing"), verify_text::other_key(id_b, id_a)));
}

TEST_F(MinisignTest, TamperedTrustedCommentIsRefused) {
  const zul::public_key key = generate("a");
  write("release", "ZUL");
  sign("a", "release", signature_algorithm::prehashed, "version 1.2.3");
  write("other", "other");
  sign("a", "other", signature_algorithm::prehashed, "version 1.2.3");
  const std::vector<std::string> good = split_lines(read("release.minisig"));
  const std::vector<std::string> other = split_lines(read("other.minisig"));
  ASSERT_EQ(good.size(), 4u);
  ASSERT_EQ(other.size(), 4u);

  const std::string tampered[] = {
      good[0] + "\n" + good[1] + "\ntrusted comment: version 9.9.9\n" + good[3] + "\n",
      // A comment the parser would take, but not the signed one.
      good[0] + "\n" + good[1] + "\ntrusted comment: timestamp:1\ttag:120\n" + good[3] + "\n",
      good[0] + "\n" + good[1] + "\n" + good[2] + " \n" + good[3] + "\n",
      // A valid global signature, but over another file's signature.
      good[0] + "\n" + good[1] + "\n" + good[2] + "\n" + other[3] + "\n",
  };
  for (const std::string& text : tampered) {
    SCOPED_TRACE(text);
    write("tampered.minisig", text);
    const zul::outcome<void> result =
        zul::verify_file(key, parsed("tampered.minisig"), path("release"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().cause, zul::cause::signature);
    EXPECT_NE(result.error().message.find(verify_text::comment_not_signed), std::string::npos)
        << result.error().message;
    EXPECT_FALSE(minisign_accepts(public_lines_["a"], "release", "tampered.minisig"));
    const auto claim = chain("tampered.minisig", "a");
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().message.find(verify_text::comment_not_signed), std::string::npos)
        << claim.error().message;
  }
}

TEST_F(MinisignTest, SignedClaimReadsTheCommentScriptsPublishWrites) {
  const zul::public_key key = generate("a");
  write("release", "ZUL");
  const zul::signature sig = sign("a", "release", signature_algorithm::prehashed,
                                  zul::test::release_comment("120", 1765800000));
  const auto trusted = chain("release.minisig", "a");
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted->claim.timestamp, 1765800000u);
  EXPECT_EQ(trusted->claim.tag, "120");
  EXPECT_EQ(trusted->key.key_id, key.key_id);
  EXPECT_EQ(trusted->sig.file_signature, sig.file_signature);

  // By another key: refused on the key id, the comment is not read.
  const zul::public_key other = generate("b");
  const auto foreign = zul::verify_trusted_comment(
      key, sign("b", "release", signature_algorithm::prehashed, "tag:120"), "release.minisig");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message,
            verify_text::signature_refused("release.minisig",
                                           verify_text::other_key(zul::key_id_text(other.key_id),
                                                                  zul::key_id_text(key.key_id))));
}

TEST(TrustedComment, FieldsAreParsedStrictly) {
  const struct {
    std::string comment;
    std::uint64_t timestamp;  // when accepted
    std::string tag;          // when accepted; "" when refused
    std::string reason;       // the refusal's reason
  } cases[] = {
      {"timestamp:1765800000\tfile:ZUL.exe\ttag:120\thashed", 1765800000, "120", ""},
      {"tag:1 0\ttimestamp:0", 0, "1 0", ""},
      {"timestamp:18446744073709551615\ttag:A/B\tnote:a:b\tx", 18446744073709551615u, "A/B", ""},
      {"timestamp:0012\ttag:120", 12, "120", ""},
      {"timestamp:1765800000\tfile:ZUL.exe\thashed", 0, "", verify_text::no_tag},
      {"file:ZUL.exe\ttag:120\thashed", 0, "", verify_text::no_timestamp},
      {"ZUL 120", 0, "", verify_text::no_timestamp},
      {"", 0, "", verify_text::empty_field},
      {"timestamp:1\t\ttag:120", 0, "", verify_text::empty_field},
      {"timestamp:1\ttag:120\t", 0, "", verify_text::empty_field},
      {"timestamp:1\ttag:", 0, "", verify_text::empty_tag},
      {"timestamp:1\ttag:120\ttag:100", 0, "", verify_text::repeated_field("tag")},
      {"timestamp:1\ttimestamp:2\ttag:120", 0, "", verify_text::repeated_field("timestamp")},
      {"timestamp:1\t:x\ttag:120", 0, "", verify_text::unnamed_field},
      {"timestamp:\ttag:120", 0, "", verify_text::timestamp_not_decimal},
      {"timestamp:-1\ttag:120", 0, "", verify_text::timestamp_not_decimal},
      {"timestamp:+1\ttag:120", 0, "", verify_text::timestamp_not_decimal},
      {"timestamp: 1\ttag:120", 0, "", verify_text::timestamp_not_decimal},
      {"timestamp:1.5\ttag:120", 0, "", verify_text::timestamp_not_decimal},
      {"timestamp:18446744073709551616\ttag:120", 0, "", verify_text::timestamp_not_decimal},
      {"Timestamp:1\tTAG:120", 0, "", verify_text::no_timestamp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const auto claim = zul::parse_trusted_comment(c.comment, "r.minisig");
    if (c.reason.empty()) {
      ASSERT_TRUE(claim) << claim.error().message;
      EXPECT_EQ(claim.value().timestamp, c.timestamp);
      EXPECT_EQ(claim.value().tag, c.tag);
    } else {
      ASSERT_FALSE(claim);
      EXPECT_EQ(claim.error().cause, zul::cause::signature);
      EXPECT_EQ(claim.error().message, verify_text::comment_refused("r.minisig", c.reason));
    }
  }
}

// An application release and an updater build are signed by the same keys:
// what each signature says it is must keep one from passing for the other.
TEST_F(MinisignTest, ReleaseAndUpdaterSignaturesNeverPassForEachOther) {
  generate("a");
  write("release", "ZUL");
  // The refusals of an updater's comment read as a release's, and of a
  // release's read as an updater's.
  const std::string updaters = verify_text::updater_signature_as_release(zul::application_file);
  const std::string releases = verify_text::release_signature_as_updater(zul::application_file);
  const struct {
    std::string comment;
    std::string as_release;  // "" when accepted, else the refusal's reason
    std::string as_updater;  // the same, read as an updater build's
  } cases[] = {
      {"timestamp:5\tfile:ZUL.exe\ttag:120\thashed", "", releases},
      {"timestamp:5\tfile:updater.exe\tbuild:7\thashed", updaters, ""},
      {"timestamp:5\tfile:updater.exe\ttag:120\tbuild:7", updaters, releases},
      {"timestamp:5\tbuild:7", updaters, verify_text::names_no_file(zul::updater_file)},
      {"timestamp:5\tfile:ZUL.exe\tbuild:7", updaters,
       verify_text::names_other_file("ZUL.exe", zul::updater_file)},
      {"timestamp:5\tfile:updater.exe\tbuild:7\tbuild:8", verify_text::repeated_field("build"),
       verify_text::repeated_field("build")},
      {"timestamp:5\tfile:updater.exe", verify_text::no_tag, verify_text::no_build},
      {"timestamp:5\tfile:updater.exe\tbuild:+7", updaters, verify_text::build_not_decimal},
      {"timestamp:5\tfile:updater.exe\tbuild:", updaters, verify_text::build_not_decimal},
      {"file:updater.exe\tbuild:7", updaters, verify_text::no_timestamp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    sign("a", "release", signature_algorithm::prehashed, c.comment);
    write("r.minisig", read("release.minisig"));
    const auto release = chain("r.minisig", "a", zul::signed_kind::release);
    const auto updater = chain("r.minisig", "a", zul::signed_kind::updater);
    EXPECT_EQ(static_cast<bool>(release), c.as_release.empty());
    EXPECT_EQ(static_cast<bool>(updater), c.as_updater.empty());
    if (!release) {
      EXPECT_EQ(release.error().message, verify_text::comment_refused("r.minisig", c.as_release));
    }
    if (updater) {
      EXPECT_EQ(updater->claim.build, 7u);
      EXPECT_EQ(updater->claim.timestamp, 5u);
    } else {
      EXPECT_EQ(updater.error().cause, zul::cause::signature);
      EXPECT_EQ(updater.error().message, verify_text::comment_refused("r.minisig", c.as_updater));
    }
  }
}

// The one chain every signature the updater trusts goes through: what each
// check refuses, in minisign's order (the file's own signature before the
// comment is read), what the caller's terms add, and what the run log is
// told of each check.
TEST_F(MinisignTest, TheTrustChainChecksInMinisignsOrder) {
  generate("a");
  const zul::public_key stranger = generate("b");
  const std::string release = zul::test::release_comment("120", 5);
  const std::string build = "timestamp:5\tfile:updater.exe\tbuild:7\thashed";
  const std::string source = "r.minisig";
  enum class file_is { not_at_hand, genuine, changed };
  struct row {
    const char* name;
    std::string keys;  // the trusted list, by key pair name; "bad" for one that does not parse
    const char* signer;
    std::string comment;
    zul::signed_kind kind;
    file_is file;
    std::string wanted;   // the tag or build the caller asks for
    std::string told;     // what the observer hears
    std::string refusal;  // "" when trusted
  };
  const auto comment_refused = [&](const char* why) {
    return verify_text::comment_refused(source, why);
  };
  const std::string asked_otherwise = "not what was asked for";
  const auto release_kind = zul::signed_kind::release;
  const auto updater_kind = zul::signed_kind::updater;
  for (const row& r : {
           row{"a release, its file still to be fetched", "a", "a", release, release_kind,
               file_is::not_at_hand, "120", "signature_file ok, signer ok, claim ok", ""},
           row{"a release with its file", "a", "a", release, release_kind, file_is::genuine, "120",
               "signature_file ok, signer ok, claim ok", ""},
           row{"an updater build with its file", "a", "a", build, updater_kind, file_is::genuine,
               "7", "signature_file ok, signer ok, claim ok", ""},
           row{"not a signature file", "a", nullptr, "", release_kind, file_is::not_at_hand, "120",
               "signature_file failed",
               verify_text::signature_refused(
                   source, verify_text::missing_line(verify_text::signature_line))},
           row{"a key not trusted", "a", "b", release, release_kind, file_is::not_at_hand, "120",
               "signature_file ok, signer failed", "untrusted"},
           row{"a list of keys that did not parse", "bad", "a", release, release_kind,
               file_is::not_at_hand, "120", "signature_file ok, signer failed", "bad keys"},
           // The file is checked before the comment, which says nothing of it.
           row{"a changed file, whatever its comment", "a", "a", "timestamp:5", release_kind,
               file_is::changed, "120", "signature_file ok, signer ok, claim failed", "changed"},
           // What the comment names is asked only once its form holds.
           row{"a comment without its tag", "a", "a", "timestamp:5", release_kind, file_is::genuine,
               "120", "signature_file ok, signer ok, claim failed",
               comment_refused(verify_text::no_tag)},
           row{"a release's comment read as a build's", "a", "a", release, updater_kind,
               file_is::not_at_hand, "7", "signature_file ok, signer ok, claim failed",
               comment_refused(
                   verify_text::release_signature_as_updater(zul::application_file).c_str())},
           row{"another tag than asked for", "a", "a", release, release_kind, file_is::genuine,
               "121", "signature_file ok, signer ok, claim failed", asked_otherwise},
           row{"another build than asked for", "a", "a", build, updater_kind, file_is::not_at_hand,
               "8", "signature_file ok, signer ok, claim failed", asked_otherwise},
       }) {
    SCOPED_TRACE(r.name);
    write("release", "ZUL");
    std::string text = "untrusted comment: not a signature\n";
    if (r.signer) {
      sign(r.signer, "release", signature_algorithm::prehashed, r.comment);
      text = read("release.minisig");
    }
    if (r.file == file_is::changed) write("release", "ZUL!");
    const auto keys = zul::trusted_keys::parse(r.keys == "bad" ? "notakey" : public_lines_[r.keys]);

    int asked = 0;
    const auto names = [&](const zul::signed_claim& claim) -> zul::outcome<void> {
      ++asked;
      const std::string named = r.kind == release_kind ? claim.tag : std::to_string(claim.build);
      if (named == r.wanted) return {};
      return zul::failure{zul::cause::signature, asked_otherwise};
    };
    std::string told;
    const char* check_names[] = {"signature_file", "signer", "claim"};
    const auto tell = [&](zul::trust_check check, const zul::outcome<void>& result) {
      told += std::string(told.empty() ? "" : ", ") + check_names[static_cast<int>(check)] +
              (result ? " ok" : " failed");
    };
    zul::file_check file(path("release"));
    const std::vector<std::string> publishers;
    zul::trust_terms terms{r.kind, names, nullptr, nullptr, tell};
    if (r.file != file_is::not_at_hand) {
      terms.file = &file;
      terms.publishers = &publishers;
    }
    const auto trusted = zul::trust_signature(text, source, keys, terms);

    EXPECT_EQ(told, r.told);
    ASSERT_EQ(static_cast<bool>(trusted), r.refusal.empty())
        << (trusted ? "" : trusted.error().message);
    if (trusted) {
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(trusted->key.key_id, must(zul::parse_public_key(public_lines_["a"])).key_id);
      EXPECT_EQ(trusted->claim.timestamp, 5u);
      EXPECT_EQ(r.kind == release_kind ? trusted->claim.tag : std::to_string(trusted->claim.build),
                r.wanted);
      continue;
    }
    EXPECT_EQ(trusted.error().cause, zul::cause::signature);
    std::string refusal = r.refusal;
    if (refusal == "untrusted") {
      refusal = verify_text::signature_refused(
          source, verify_text::untrusted_key(zul::key_id_text(stranger.key_id), keys->ids()));
    } else if (refusal == "bad keys") {
      refusal = keys.error().message;
    } else if (refusal == "changed") {
      refusal = verify_text::signature_refused(path("release"), verify_text::file_not_signed);
    }
    EXPECT_EQ(trusted.error().message, refusal);
    EXPECT_EQ(asked, refusal == asked_otherwise ? 1 : 0) << "what is named is asked last";
  }
}

TEST_F(MinisignTest, LayoutsMinisignAcceptsVerify) {
  const zul::public_key key = generate("a");
  write("release", "ZUL");
  sign("a", "release", signature_algorithm::prehashed, "version 1.2.3");
  const std::vector<std::string> l = split_lines(read("release.minisig"));
  ASSERT_EQ(l.size(), 4u);

  const std::string layouts[] = {
      l[0] + "\r\n" + l[1] + "\r\n" + l[2] + "\r\n" + l[3] + "\r\n",
      l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3],
      // minisign never reads past the fourth line.
      l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\nanything\n" + std::string("\0\xff", 2),
      "untrusted comment: \n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n",
  };
  for (const std::string& text : layouts) {
    SCOPED_TRACE(text);
    write("layout.minisig", text);
    ASSERT_TRUE(minisign_accepts(public_lines_["a"], "release", "layout.minisig"));
    const zul::signature sig = parsed("layout.minisig");
    EXPECT_EQ(sig.trusted_comment, "version 1.2.3");
    const zul::outcome<void> result = zul::verify_file(key, sig, path("release"));
    EXPECT_TRUE(result) << result.error().message;
  }
}

TEST_F(MinisignTest, MalformedSignatureFilesAreRefused) {
  generate("a");
  write("release", "ZUL");
  sign("a", "release", signature_algorithm::prehashed, "version 1.2.3");
  const std::vector<std::string> l = split_lines(read("release.minisig"));
  ASSERT_EQ(l.size(), 4u);
  const std::vector<unsigned char> sig_bytes = from_base64(l[1]);
  const std::vector<unsigned char> global_bytes = from_base64(l[3]);
  ASSERT_EQ(sig_bytes.size(), 74u);
  ASSERT_EQ(global_bytes.size(), 64u);

  const auto file = [](const std::string& a, const std::string& b, const std::string& c,
                       const std::string& d) { return a + "\n" + b + "\n" + c + "\n" + d + "\n"; };
  const auto with_algorithm = [&](const char* algorithm) {
    std::vector<unsigned char> bytes = sig_bytes;
    bytes[0] = algorithm[0];
    bytes[1] = algorithm[1];
    return to_base64(bytes);
  };
  const auto resized = [](std::vector<unsigned char> bytes, std::size_t size) {
    bytes.resize(size, 0);
    return to_base64(bytes);
  };
  std::string bad_char = l[1];
  bad_char[10] = '*';
  std::string url_safe = l[3];
  url_safe[0] = '-';
  const std::string padless = l[1].substr(0, l[1].find('='));

  struct {
    const char* name;
    std::string text;
    bool minisign_refuses;  // false where this verifier is deliberately stricter
  } cases[] = {
      {"empty", "", true},
      {"only the first line", l[0] + "\n", true},
      {"first line without LF", l[0], true},
      {"no global signature", l[0] + "\n" + l[1] + "\n" + l[2] + "\n", true},
      {"global signature cut", l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3].substr(0, 40), true},
      {"lines ended by CR", l[0] + "\r" + l[1] + "\r" + l[2] + "\r" + l[3] + "\r", true},
      {"no untrusted comment", l[1] + "\n" + l[2] + "\n" + l[3] + "\n", true},
      {"untrusted prefix in capitals", file("U" + l[0].substr(1), l[1], l[2], l[3]), true},
      {"untrusted prefix without space", file("untrusted comment:x", l[1], l[2], l[3]), true},
      {"untrusted comment too long",
       file("untrusted comment: " + std::string(1004, 'x'), l[1], l[2], l[3]), true},
      {"signature with a bad character", file(l[0], bad_char, l[2], l[3]), true},
      {"signature without padding", file(l[0], padless, l[2], l[3]), true},
      {"signature with a leading space", file(l[0], " " + l[1], l[2], l[3]), true},
      {"signature with a trailing space", file(l[0], l[1] + " ", l[2], l[3]), true},
      {"signature of 73 bytes", file(l[0], resized(sig_bytes, 73), l[2], l[3]), true},
      {"signature of 75 bytes", file(l[0], resized(sig_bytes, 75), l[2], l[3]), true},
      {"algorithm ed", file(l[0], with_algorithm("ed"), l[2], l[3]), true},
      {"algorithm EE", file(l[0], with_algorithm("EE"), l[2], l[3]), true},
      {"signature line empty", file(l[0], "", l[2], l[3]), true},
      {"no trusted comment", l[0] + "\n" + l[1] + "\n" + l[3] + "\n", true},
      {"trusted prefix in capitals", file(l[0], l[1], "T" + l[2].substr(1), l[3]), true},
      {"trusted prefix without space", file(l[0], l[1], "trusted comment:version 1.2.3", l[3]),
       true},
      {"trusted comment too long",
       file(l[0], l[1], "trusted comment: " + std::string(8200, 'x'), l[3]), true},
      {"NUL in trusted comment", file(l[0], l[1], l[2] + std::string(1, '\0') + "x", l[3]), true},
      {"global signature url-safe", file(l[0], l[1], l[2], url_safe), true},
      {"global signature of 63 bytes", file(l[0], l[1], l[2], resized(global_bytes, 63)), true},
      {"global signature of 65 bytes", file(l[0], l[1], l[2], resized(global_bytes, 65)), true},
      {"global signature line empty", file(l[0], l[1], l[2], ""), true},
      {"global signature twice on its line", file(l[0], l[1], l[2], l[3] + l[3]), true},
      {"file over 16 KiB", file(l[0], l[1], l[2], l[3]) + std::string(16 << 10, '\n'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = path("case.minisig");
    const zul::outcome<zul::signature> result = zul::parse_signature(c.text, source);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().cause, zul::cause::signature);
    // Whichever line gives it away, the refusal names the signature.
    EXPECT_EQ(result.error().message.rfind(
                  zul::test::text_before(verify_text::signature_refused(source, "WHY"), "WHY"), 0),
              0u)
        << result.error().message;
    if (c.minisign_refuses) {
      write("case.minisig", c.text);
      EXPECT_FALSE(minisign_accepts(public_lines_["a"], "release", "case.minisig"));
    }
  }
}

// minisign signs trusted comments only up to about 4 KiB but reads lines up
// to its buffer sizes, so the limits are probed with signatures made here.
TEST_F(MinisignTest, LongestCommentLinesMinisignReadsAreAccepted) {
  std::array<unsigned char, 32> key_bytes{};
  std::array<unsigned char, 64> secret{};
  crypto_sign_keypair(key_bytes.data(), secret.data());
  const std::vector<unsigned char> key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<unsigned char> public_raw = {'E', 'd'};
  public_raw.insert(public_raw.end(), key_id.begin(), key_id.end());
  public_raw.insert(public_raw.end(), key_bytes.begin(), key_bytes.end());
  const std::string public_line = to_base64(public_raw);
  const zul::public_key key = must(zul::parse_public_key(public_line));

  write("release", "ZUL");
  zul::file_digest digest;
  digest.update(reinterpret_cast<const unsigned char*>("ZUL"), 3);
  const std::array<unsigned char, 64> hash = digest.finish();
  std::array<unsigned char, 64> file_signature{};
  crypto_sign_detached(file_signature.data(), nullptr, hash.data(), hash.size(), secret.data());
  std::vector<unsigned char> signature_raw = {'E', 'D'};
  signature_raw.insert(signature_raw.end(), key_id.begin(), key_id.end());
  signature_raw.insert(signature_raw.end(), file_signature.begin(), file_signature.end());

  struct {
    std::size_t untrusted_size;
    std::size_t trusted_size;
    std::string refusal;  // "" when accepted
  } cases[] = {{1003, 8173, ""},
               {1004, 8173, verify_text::line_too_long(verify_text::untrusted_comment_line, 1023)},
               {1003, 8174, verify_text::line_too_long(verify_text::trusted_comment_line, 8191)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.untrusted_size) + "/" + std::to_string(c.trusted_size));
    const std::string comment(c.trusted_size, 'y');
    std::vector<unsigned char> global(file_signature.begin(), file_signature.end());
    global.insert(global.end(), comment.begin(), comment.end());
    std::array<unsigned char, 64> global_signature{};
    crypto_sign_detached(global_signature.data(), nullptr, global.data(), global.size(),
                         secret.data());
    const std::string text = "untrusted comment: " + std::string(c.untrusted_size, 'x') + "\n" +
                             to_base64(signature_raw) + "\ntrusted comment: " + comment + "\n" +
                             to_base64({global_signature.begin(), global_signature.end()}) + "\n";
    write("crafted.minisig", text);
    EXPECT_EQ(minisign_accepts(public_line, "release", "crafted.minisig"), c.refusal.empty());

    const zul::outcome<zul::signature> result = zul::parse_signature(text, "crafted");
    ASSERT_EQ(static_cast<bool>(result), c.refusal.empty());
    if (result) {
      EXPECT_TRUE(zul::verify_file(key, result.value(), path("release")));
    } else {
      EXPECT_EQ(result.error().message, verify_text::signature_refused("crafted", c.refusal));
    }
  }
}

TEST_F(MinisignTest, PublicKeysAreParsedStrictly) {
  const zul::public_key key = generate("a");
  write("release", "ZUL");
  sign("a", "release", signature_algorithm::prehashed, "version 1.2.3");
  const std::string line = public_lines_["a"];
  const std::vector<unsigned char> bytes = from_base64(line);
  ASSERT_EQ(bytes.size(), 42u);
  EXPECT_TRUE(std::equal(key.key_id.begin(), key.key_id.end(), bytes.begin() + 2));
  EXPECT_TRUE(std::equal(key.key.begin(), key.key.end(), bytes.begin() + 10));
  for (const std::string& padded : {" " + line + "\r\n", "\t" + line + "\n"}) {
    const zul::public_key same = must(zul::parse_public_key(padded));
    EXPECT_EQ(same.key_id, key.key_id);
    EXPECT_EQ(same.key, key.key);
  }

  const auto with_algorithm = [&](const char* algorithm) {
    std::vector<unsigned char> changed = bytes;
    changed[0] = algorithm[0];
    changed[1] = algorithm[1];
    return to_base64(changed);
  };
  const auto resized = [&](std::size_t size) {
    std::vector<unsigned char> changed = bytes;
    changed.resize(size, 0);
    return to_base64(changed);
  };
  std::string bad_char = line;
  bad_char[20] = '.';
  const std::string refused[] = {
      "",
      "   ",
      line.substr(0, line.size() - 1),
      line + "A",
      line + "=",
      bad_char,
      line.substr(0, 28) + " " + line.substr(28),
      resized(41),
      resized(43),
      with_algorithm("ED"),
      with_algorithm("ed"),
      read("release.minisig"),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    const zul::outcome<zul::public_key> result = zul::parse_public_key(text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().cause, zul::cause::signature);
    EXPECT_EQ(result.error().message.rfind(
                  zul::test::text_before(verify_text::public_key_refused("KEY", ""), "KEY"), 0),
              0u);
    EXPECT_FALSE(minisign_accepts(text, "release", "release.minisig"));
  }
}

TEST_F(MinisignTest, FilesThatCannotBeCheckedAreRefused) {
  const zul::public_key key = generate("a");
  write("release", std::string(1000, 'z'));
  const zul::signature old = sign("a", "release", signature_algorithm::legacy, "version 1.2.3");

  const zul::outcome<void> missing = zul::verify_file(key, old, path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().cause, zul::cause::file);
  EXPECT_EQ(missing.error().message, verify_text::cannot_open_signed(path("missing")));

  // The legacy algorithm holds the whole file, so its size is bounded.
  EXPECT_TRUE(zul::verify_file(key, old, path("release"), 1000));
  const zul::outcome<void> too_big = zul::verify_file(key, old, path("release"), 999);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().cause, zul::cause::signature);
  EXPECT_EQ(too_big.error().message,
            verify_text::signature_refused(path("release"), verify_text::legacy_too_large(999)));

  // The prehashed one streams the file and has no such bound.
  const zul::signature hashed =
      sign("a", "release", signature_algorithm::prehashed, "version 1.2.3");
  EXPECT_TRUE(zul::verify_file(key, hashed, path("release"), 0));
}

}  // namespace
