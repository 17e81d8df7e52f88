/*
 * Checks the parsing of minisign public keys and signature files and the verification of a file
 * against them. The suite creates two key pairs and three signatures once and shares them as text;
 * the tests copy that text, damage one part and pass it through key parsing, signature parsing and
 * verification. Small helpers split the text into lines and decode base64, so that a single line
 * or byte can be changed while the rest stays valid. Expected error codes and message parts show
 * which check refused the input.
 */
#include "server/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/minisign_keys.h"

namespace fw {
namespace {

using test::MinisignForm;
using test::MinisignKeyPair;
using test::ReadWholeFile;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a further line break `end` is npos, and substr cuts the oversized count down to the
    // rest of the text. A final line break adds no empty line: "a\n\nb\n" gives "a", "" and "b". A
    // CR stays part of its line.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  // The last line gets a line break too, so joining the result of Lines restores a text that ended
  // with one.
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::vector<std::uint8_t> FromBase64(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t length = 0;
  // The output is as long as the input, more than base64 ever decodes to. No characters are
  // ignored and no end pointer is passed, so libsodium fails unless the whole text is valid; a
  // stray line break would already fail the test.
  EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(length);
  return bytes;
}

std::string ToBase64(const std::vector<std::uint8_t>& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a closing zero byte: 3 bytes need 5, of which 4 are text. It has to
  // go, or it would end up inside the signature line.
  text.resize(text.size() - 1);
  return text;
}

// Keys and signatures made once by the real minisign tool: a publisher key,
// a stranger's key, and signatures of one small file in both forms.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // sodium_init returns 1 when the library is already initialised and a negative value on
    // failure, so both 0 and 1 are fine.
    ASSERT_EQ(sodium_init() >= 0, true);
    scratch = new test::ScratchFolder("fw-minisign");
    folder = new std::filesystem::path(scratch->Path());
    publisher = new MinisignKeyPair(test::MakeMinisignKeyPair(*folder, "publisher"));
    stranger = new MinisignKeyPair(test::MakeMinisignKeyPair(*folder, "stranger"));
    const std::filesystem::path file = *folder / "1411.bin";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the file is signed.
    std::ofstream(file, std::ios::binary) << kContent;
    prehashed = new std::string(ReadWholeFile(test::SignWithMinisign(*publisher, file)));
    test::MinisignSignOptions legacyOptions;
    legacyOptions.form = MinisignForm::kLegacy;
    // A signature file of its own keeps this one apart from the others made for the same 1411.bin.
    legacyOptions.signatureFile = *folder / "legacy.minisig";
    legacy = new std::string(ReadWholeFile(test::SignWithMinisign(*publisher, file, legacyOptions)));
    test::MinisignSignOptions strangerOptions;
    strangerOptions.signatureFile = *folder / "stranger.minisig";
    byStranger = new std::string(ReadWholeFile(test::SignWithMinisign(*stranger, file, strangerOptions)));
  }

  static void TearDownTestSuite() {
    delete folder;
    delete scratch;
    delete publisher;
    delete stranger;
    delete prehashed;
    delete legacy;
    delete byStranger;
  }

  // Runs the three steps in the order a caller must and returns the first error, so a malformed
  // key or signature never reaches verification.
  static Result<void> Check(const std::string& publicKeyText, const std::string& signatureText,
                            const std::vector<std::uint8_t>& file) {
    auto key = ParseMinisignPublicKey(publicKeyText);
    if (!key) return Fail(key.error());
    auto signature = ParseMinisignSignature(signatureText);
    if (!signature) return Fail(signature.error());
    return VerifyMinisign(*key, *signature, file);
  }

  static constexpr std::string_view kContent = "#!/bin/sh\necho build 1411\n";
  // Shared by the whole suite, so tests work on copies. The pointers stay null if the setup stops
  // early, and deleting null does nothing.
  static inline test::ScratchFolder* scratch = nullptr;
  static inline std::filesystem::path* folder = nullptr;
  static inline MinisignKeyPair* publisher = nullptr;
  static inline MinisignKeyPair* stranger = nullptr;
  static inline std::string* prehashed = nullptr;
  static inline std::string* legacy = nullptr;
  static inline std::string* byStranger = nullptr;
};

TEST_F(MinisignTest, VerifiesWhatTheToolSignsAndRefusesEveryAlteration) {
  const std::vector<std::uint8_t> original = Bytes(kContent);
  std::vector<std::uint8_t> tampered = original;
  // Index 12 is the "h" of "echo"; flipping its lowest bit makes it "i". The length stays the
  // same, so only the signature can reveal the change.
  tampered[12] ^= 0x01;
  std::vector<std::uint8_t> truncated(original.begin(), original.end() - 1);

  // The trusted comment edited without the publisher's key.
  std::vector<std::string> commentLines = Lines(*prehashed);
  // The third line is the trusted comment, which the global signature on the fourth line covers.
  // The signature of the file itself still fits, hence the separate error expected below.
  commentLines[2] += "\tbuild:9999";
  // The algorithm bytes flipped: a legacy signature read as prehashed and
  // the other way round. Base64 "RW" is "Ed", "RU" is "ED".
  std::vector<std::string> legacyAsPrehashed = Lines(*legacy);
  // One character is enough: "d" (0x64) and "D" (0x44) differ in a single bit, and base64 puts
  // that bit into the second character, "W" or "U".
  legacyAsPrehashed[1][1] = 'U';
  std::vector<std::string> prehashedAsLegacy = Lines(*prehashed);
  prehashedAsLegacy[1][1] = 'W';
  // The stranger's signature relabelled with the publisher's key id.
  std::vector<std::string> relabelled = Lines(*byStranger);
  std::vector<std::uint8_t> relabelledBytes = FromBase64(relabelled[1]);
  const std::vector<std::uint8_t> publisherKey = FromBase64(publisher->publicKeyLine);
  // Key and signature both start with 2 algorithm bytes and an 8-byte key id. With the publisher's
  // id copied in, the id comparison passes and the signature itself has to be what fails.
  std::copy_n(publisherKey.begin() + 2, 8, relabelledBytes.begin() + 2);
  relabelled[1] = ToBase64(relabelledBytes);

  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::vector<std::uint8_t> file;
    bool valid;
    std::string reason;  // part of the error message
  };
  // The reasons tell the checks apart. A foreign key id is reported as the wrong key; a matching
  // id with a signature that does not fit is reported as not belonging to the file. The two
  // relabelled algorithms fall into the second group, because their key id is still the
  // publisher's.
  const std::vector<Case> cases = {
      {"prehashed ED, key line", publisher->publicKeyLine, *prehashed, original, true, ""},
      {"prehashed ED, whole .pub file", publisher->publicKeyFileText, *prehashed, original, true, ""},
      {"legacy Ed", publisher->publicKeyLine, *legacy, original, true, ""},
      {"prehashed, tampered file", publisher->publicKeyLine, *prehashed, tampered, false, "passt nicht zur Datei"},
      {"legacy, tampered file", publisher->publicKeyLine, *legacy, tampered, false, "passt nicht zur Datei"},
      {"prehashed, truncated file", publisher->publicKeyLine, *prehashed, truncated, false, "passt nicht zur Datei"},
      {"signed by another key", publisher->publicKeyLine, *byStranger, original, false, "erwartet Schlüssel"},
      {"another key under the publisher's id", publisher->publicKeyLine, JoinLines(relabelled), original, false,
       "passt nicht zur Datei"},
      {"the right signature, the wrong key", stranger->publicKeyLine, *prehashed, original, false, "erwartet Schlüssel"},
      {"edited trusted comment", publisher->publicKeyLine, JoinLines(commentLines), original, false,
       "trusted comment"},
      {"legacy signature labelled prehashed", publisher->publicKeyLine, JoinLines(legacyAsPrehashed), original,
       false, "passt nicht zur Datei"},
      {"prehashed signature labelled legacy", publisher->publicKeyLine, JoinLines(prehashedAsLegacy), original,
       false, "passt nicht zur Datei"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<void> result = Check(c.key, c.signature, c.file);
    EXPECT_EQ(result.has_value(), c.valid);
    // An error may be read only when there is one; a mismatch with the expected outcome has
    // already been reported above.
    if (!c.valid && !result) {
      EXPECT_EQ(result.error().code, ErrorCode::kVerificationFailed);
      EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
    }
  }
}

TEST_F(MinisignTest, ParsesTheSignatureFileTheToolWrites) {
  auto signature = ParseMinisignSignature(*prehashed);
  ASSERT_TRUE(signature) << signature.error().message;
  EXPECT_EQ(signature->algorithm, MinisignAlgorithm::kPrehashed);
  EXPECT_TRUE(signature->trustedComment.starts_with("timestamp:")) << signature->trustedComment;
  EXPECT_TRUE(TrustedCommentNamesFile(signature->trustedComment, "1411.bin")) << signature->trustedComment;

  auto legacySignature = ParseMinisignSignature(*legacy);
  ASSERT_TRUE(legacySignature) << legacySignature.error().message;
  EXPECT_EQ(legacySignature->algorithm, MinisignAlgorithm::kLegacy);

  // Lines ending in CR LF, as after a copy through a Windows machine.
  std::string crlf;
  for (const auto& line : Lines(*prehashed)) crlf += line + "\r\n";
  auto crlfSignature = ParseMinisignSignature(crlf);
  ASSERT_TRUE(crlfSignature) << crlfSignature.error().message;
  // The CR must not become part of the trusted comment: the global signature covers that comment,
  // so one extra byte would make the verification below fail.
  EXPECT_EQ(crlfSignature->trustedComment, signature->trustedComment);
  EXPECT_TRUE(VerifyMinisign(*ParseMinisignPublicKey(publisher->publicKeyLine), *crlfSignature, Bytes(kContent)));
}

TEST_F(MinisignTest, RefusesMalformedSignatureFiles) {
  const std::vector<std::string> good = Lines(*prehashed);
  // Starts from the intact lines each time, so a case built with it differs from a good file in
  // exactly one line.
  auto with = [&](std::size_t index, std::string replacement) {
    std::vector<std::string> lines = good;
    lines[index] = std::move(replacement);
    return JoinLines(lines);
  };
  struct Case {
    const char* name;
    std::string text;
  };
  // Most rows are built to reach one particular check. The signature line holds 74 bytes as 100
  // characters ending in "="; removing two and adding "=" leaves 99, which is no whole number of
  // base64 groups. Forty characters of the global signature decode without error, but to 30 bytes
  // instead of 64. "Rx" keeps length and base64 valid, so only the unknown algorithm is left to
  // refuse.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"three lines", JoinLines({good[0], good[1], good[2]})},
      {"no untrusted comment", with(0, "signature from minisign secret key")},
      {"no trusted comment prefix", with(2, "comment: timestamp:1\tfile:1411.bin")},
      {"signature line with a foreign character", with(1, good[1].substr(0, 10) + "*" + good[1].substr(11))},
      {"signature line one character short", with(1, good[1].substr(0, good[1].size() - 2) + "=")},
      {"signature line cut in half", with(1, good[1].substr(0, good[1].size() / 2))},
      {"signature line with trailing text", with(1, good[1] + "AAAA")},
      {"global signature too short", with(3, good[3].substr(0, 40))},
      {"unknown algorithm", with(1, "Rx" + good[1].substr(2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ParseMinisignSignature(c.text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::kVerificationFailed);
  }
}

TEST_F(MinisignTest, ReadsThePublicKeyInEitherFormAndRefusesOthers) {
  const std::string keyLine = publisher->publicKeyLine;
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    // Compared only for refused texts; the valid rows carry kInternal as a filler.
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {"key line", keyLine, true, ErrorCode::kInternal},
      {"key line with blanks around it", "  " + keyLine + " \n", true, ErrorCode::kInternal},
      {"whole .pub file", publisher->publicKeyFileText, true, ErrorCode::kInternal},
      {"whole .pub file with CR LF", "untrusted comment: minisign public key\r\n" + keyLine + "\r\n", true,
       ErrorCode::kInternal},
      {"empty", "", false, ErrorCode::kConfigMissing},
      {"only the comment", "untrusted comment: minisign public key\n", false, ErrorCode::kConfigMissing},
      {"not base64", "not a key at all", false, ErrorCode::kVerificationFailed},
      {"cut short", keyLine.substr(0, 20), false, ErrorCode::kVerificationFailed},
      {"a signature line instead of a key", Lines(*prehashed)[1], false, ErrorCode::kVerificationFailed},
      {"wrong algorithm", "RU" + keyLine.substr(2), false, ErrorCode::kVerificationFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = ParseMinisignPublicKey(c.text);
    EXPECT_EQ(key.has_value(), c.valid);
    if (c.valid && key) {
      // The tool ends the comment line of the .pub file with the key id, which makes it an
      // independent check of the id's byte order and formatting.
      const std::string comment = publisher->publicKeyFileText.substr(0, publisher->publicKeyFileText.find('\n'));
      EXPECT_TRUE(comment.ends_with(FormatKeyId(key->keyId))) << comment;
    }
    if (!c.valid && !key) {
      EXPECT_EQ(key.error().code, c.code);
    }
  }
}

TEST(TrustedCommentTest, NamesTheFileOnlyAsAWholeField) {
  struct Case {
    std::string comment;
    std::string fileName;
    bool names;
  };
  // The field must start at the beginning of the comment or after a blank or tab, and end at a
  // blank, a tab or the end. So "1411.bin.old", "x1411.bin" and "myfile:1411.bin" do not name
  // 1411.bin. An empty file name matches nothing, not even an empty "file:" field.
  const std::vector<Case> cases = {
      {"timestamp:1797231516\tfile:1411.bin\thashed", "1411.bin", true},
      {"timestamp:1797231516\tfile:1411.bin", "1411.bin", true},
      {"file:1411.bin", "1411.bin", true},
      {"release file:1411.bin by the publisher", "1411.bin", true},
      {"timestamp:1797231516\tfile:1410.bin\thashed", "1411.bin", false},
      {"timestamp:1797231516\tfile:1411.bin.old", "1411.bin", false},
      {"timestamp:1797231516\tfile:x1411.bin", "1411.bin", false},
      {"timestamp:1797231516\tmyfile:1411.bin", "1411.bin", false},
      {"timestamp:1797231516\tfile:1411.bin", "411.bin", false},
      {"timestamp:1797231516\tfile:1411.bin", "1411.bi", false},
      {"timestamp:1797231516\t1411.bin", "1411.bin", false},
      {"file:", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment + " / " + c.fileName);
    EXPECT_EQ(TrustedCommentNamesFile(c.comment, c.fileName), c.names);
  }
}

}  // namespace
}  // namespace fw
