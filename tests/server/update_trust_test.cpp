// The pieces the self-update decides trust with: the keyring of
// update_public_key, the claims of a release's signed comment against the
// floor, the publisher's key list, and what the program keeps of them
// between runs. Signatures come from the real minisign tool.

#include "server/update_trust.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/keyring.h"
#include "server/release_claims.h"
#include "tests/support/files.h"
#include "tests/support/minisign_keys.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_first = test::MakeMinisignKeyPair(m_scratch.Path(), "first");
    m_second = test::MakeMinisignKeyPair(m_scratch.Path(), "second");
    m_stranger = test::MakeMinisignKeyPair(m_scratch.Path(), "stranger");
    m_fourth = test::MakeMinisignKeyPair(m_scratch.Path(), "fourth");
  }

  std::string Id(const test::MinisignKeyPair& keys) {
    auto key = ParseMinisignPublicKey(keys.publicKeyLine);
    EXPECT_TRUE(key);
    return key ? FormatKeyId(key->keyId) : "";
  }

  test::ScratchFolder m_scratch{"fw-keyring"};
  test::MinisignKeyPair m_first, m_second, m_stranger, m_fourth;
};

TEST_F(KeyringTest, UpdatePublicKeyHoldsOneToThreeKeysApartByBlanks) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ErrorCode> error;
    std::vector<std::string> ids;  // when read
  };
  const std::string a = m_first.publicKeyLine, b = m_second.publicKeyLine, c = m_stranger.publicKeyLine;
  const Case cases[] = {
      {"one key, as always", a, std::nullopt, {Id(m_first)}},
      {"two keys, a blank between", a + " " + b, std::nullopt, {Id(m_first), Id(m_second)}},
      {"three keys, tabs and extra blanks", "  " + a + "\t" + b + "   " + c + " ", std::nullopt,
       {Id(m_first), Id(m_second), Id(m_stranger)}},
      {"four keys", a + " " + b + " " + c + " " + m_fourth.publicKeyLine, ErrorCode::kVerificationFailed, {}},
      {"one good, one broken", a + " RWQ-not-base64", ErrorCode::kVerificationFailed, {}},
      {"nothing", "  \t ", ErrorCode::kConfigMissing, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = ParseKeyring(c.text);
    ASSERT_EQ(keys.has_value(), !c.error.has_value());
    if (!keys) {
      EXPECT_EQ(keys.error().code, *c.error);
      continue;
    }
    std::vector<std::string> ids;
    for (const MinisignPublicKey& key : *keys) ids.push_back(FormatKeyId(key.keyId));
    EXPECT_EQ(ids, c.ids);
  }
  auto four = ParseKeyring(a + " " + b + " " + c + " " + m_fourth.publicKeyLine);
  ASSERT_FALSE(four);
  EXPECT_NE(four.error().message.find("höchstens 3"), std::string::npos) << four.error().message;
}

TEST_F(KeyringTest, ASignatureVerifiesWithTheListedKeyItsIdNames) {
  const fs::path file = m_scratch.Path() / "1411.bin";
  std::ofstream(file, std::ios::binary) << "program bytes";
  const std::string content = test::ReadWholeFile(file);
  auto keyring = ParseKeyring(m_first.publicKeyLine + " " + m_second.publicKeyLine);
  ASSERT_TRUE(keyring);

  struct Case {
    const char* name;
    const test::MinisignKeyPair* signer;
    std::string content;
    std::string error;  // part of the reason; empty: verifies
  };
  const Case cases[] = {
      {"signed by the first key", &m_first, content, ""},
      {"signed by the second key", &m_second, content, ""},
      {"signed by a key not listed", &m_stranger, content,
       "signiert mit Schlüssel " + Id(m_stranger) + ", vertraut werden nur die Schlüssel " + Id(m_first) + ", " +
           Id(m_second)},
      {"listed key, file changed", &m_second, content + "x", "die Signatur passt nicht zur Datei"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MinisignSignOptions options;
    options.signatureFile = m_scratch.Path() / (std::string(c.name) + ".minisig");
    auto signature = ParseMinisignSignature(test::ReadWholeFile(test::SignWithMinisign(*c.signer, file, options)));
    ASSERT_TRUE(signature);
    auto verified = VerifyWithKeyring(*keyring, *signature, Bytes(c.content));
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << verified.error().message;
    } else {
      ASSERT_FALSE(verified);
      EXPECT_NE(verified.error().message.find(c.error), std::string::npos) << verified.error().message;
    }
  }
}

TEST(ReleaseClaimsTest, TheSignedBuildMustBeTheNamesAndReachTheFloor) {
  struct Case {
    const char* name;
    const char* comment;
    const char* fileName;
    long floor;
    const char* refusal;  // part of the refusal; nullptr: allowed
  };
  const Case cases[] = {
      {"an old release, no floor yet", "timestamp:1\tfile:1411.bin\thashed", "1411.bin", 0, nullptr},
      {"an old release once a floor is set", "timestamp:1\tfile:1411.bin\thashed", "1411.bin", 1400,
       "keine Build-Nummer und gilt daher als älter als die mindestens verlangte Version (Build 1400)"},
      {"a newer build", "file:1411.bin\tbuild:1411", "1411.bin", 1400, nullptr},
      {"a rollback at the floor", "file:1400.bin build:1400", "1400.bin", 1400, nullptr},
      {"a replay below the floor", "timestamp:1\tfile:1300.bin\tbuild:1300", "1300.bin", 1400,
       "1300.bin (Build 1300) ist älter als die mindestens verlangte Version (Build 1400)"},
      {"signed build is not the name's", "file:1411.bin\tbuild:1300", "1411.bin", 0,
       "ist als Build 1300 signiert, der Dateiname nennt Build 1411"},
      {"a name without a number", "file:beta.bin\tbuild:1411", "beta.bin", 0, "der Dateiname nennt Build 0"},
      {"min-build at its own build", "file:1412.bin\tbuild:1412\tmin-build:1412", "1412.bin", 1400, nullptr},
      {"min-build above its own build", "file:1412.bin\tbuild:1412\tmin-build:1500", "1412.bin", 0,
       "verlangt aber mindestens Build 1500"},
      {"min-build without build", "file:1412.bin\tmin-build:1400", "1412.bin", 0, "aber keine Build-Nummer"},
      {"a field that only begins like build", "file:1411.bin\tbuilder:1300\tbuild:1411", "1411.bin", 1400, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto claims = ReadReleaseClaims(c.comment);
    ASSERT_TRUE(claims) << claims.error().message;
    auto allowed = CheckReleaseClaims(*claims, c.fileName, c.floor);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(allowed) << allowed.error().message;
    } else {
      ASSERT_FALSE(allowed);
      EXPECT_NE(allowed.error().message.find(c.refusal), std::string::npos) << allowed.error().message;
    }
  }
}

TEST(ReleaseClaimsTest, AMalformedBuildFieldIsRefusedNotIgnored) {
  // Taken as absent, a typo would let a replayed build pass a floor of 0
  // and, worse, never raise one.
  for (const char* comment : {"file:1411.bin\tbuild:", "file:1411.bin\tbuild:14x1", "file:1411.bin\tbuild:-1411",
                              "file:1411.bin\tbuild:1411\tmin-build:+1400", "build:1234567890"}) {
    SCOPED_TRACE(comment);
    auto claims = ReadReleaseClaims(comment);
    ASSERT_FALSE(claims);
    EXPECT_EQ(claims.error().code, ErrorCode::kVerificationFailed);
  }
}

TEST_F(KeyringTest, AKeyListNamesAVersionAndOneToThreeKeys) {
  const std::string a = m_first.publicKeyLine, b = m_second.publicKeyLine;
  const std::string firstId = Id(m_first);
  struct Case {
    const char* name;
    std::string text;
    long version;     // 0: refused
    std::size_t keys;
    std::size_t retired;
  };
  const Case cases[] = {
      {"one key", "version:1\n" + a + "\n", 1, 1, 0},
      {"comments, blank lines, CR LF", "# rotated after the laptop was lost\r\n\r\nversion:7\r\n" + a + "\r\n" + b +
                                           "\r\nretire:" + firstId + "\r\n",
       7, 2, 1},
      {"retire in lower case with leading zeros", "version:2\n" + b + "\nretire:00" + Id(m_first) + "\n", 2, 1, 1},
      {"no version", a + "\n", 0, 0, 0},
      {"version 0", "version:0\n" + a + "\n", 0, 0, 0},
      {"two versions", "version:2\nversion:3\n" + a + "\n", 0, 0, 0},
      {"no key", "version:2\nretire:" + firstId + "\n", 0, 0, 0},
      {"four keys", "version:2\n" + a + "\n" + b + "\n" + m_stranger.publicKeyLine + "\n" + m_fourth.publicKeyLine + "\n",
       0, 0, 0},
      {"a retire that is no id", "version:2\n" + a + "\nretire:XYZ\n", 0, 0, 0},
      {"a line that is no key", "version:2\n" + a + "\nkey " + b + "\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = ParseKeyList(c.text);
    ASSERT_EQ(list.has_value(), c.version != 0) << (list ? "" : list.error().message);
    if (!list) continue;
    EXPECT_EQ(list->version, c.version);
    EXPECT_EQ(list->keys.size(), c.keys);
    EXPECT_EQ(list->retired.size(), c.retired);
  }
  // The retired id is the key's own, however it was spelled.
  auto list = ParseKeyList("version:2\n" + b + "\nretire:00" + [&] {
    std::string lower = firstId;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower;
  }() + "\n");
  ASSERT_TRUE(list);
  auto root = ParseKeyring(a);
  ASSERT_TRUE(root);
  EXPECT_EQ(list->retired[0], (*root)[0].keyId);
}

TEST_F(KeyringTest, TheRootKeysStayTrustedUnlessTheListRetiresThem) {
  auto root = ParseKeyring(m_first.publicKeyLine + " " + m_stranger.publicKeyLine);
  ASSERT_TRUE(root);
  const auto ids = [](const std::vector<MinisignPublicKey>& keys) { return KeyIdsText(keys); };

  EXPECT_EQ(ids(TrustedKeys(*root, KeyList{})), Id(m_first) + ", " + Id(m_stranger));
  auto added = ParseKeyList("version:1\n" + m_second.publicKeyLine + "\n");
  ASSERT_TRUE(added);
  EXPECT_EQ(ids(TrustedKeys(*root, *added)), Id(m_first) + ", " + Id(m_stranger) + ", " + Id(m_second));
  auto retiring = ParseKeyList("version:2\n" + m_second.publicKeyLine + "\nretire:" + Id(m_first) + "\n");
  ASSERT_TRUE(retiring);
  EXPECT_EQ(ids(TrustedKeys(*root, *retiring)), Id(m_stranger) + ", " + Id(m_second));
}

TEST_F(KeyringTest, TheFloorOnlyRisesAndOutlivesTheProgram) {
  const fs::path folder = m_scratch.Path() / "state" / "ferrowick";
  {
    const UpdateTrustStore store(folder);
    EXPECT_EQ(store.Floor().value(), 0);
    ASSERT_TRUE(store.RaiseFloor(1400));
    ASSERT_TRUE(store.RaiseFloor(1300));  // a lower min-build leaves it
    EXPECT_EQ(store.Floor().value(), 1400);
  }
  // A new run, a new store object: the same floor, from the disk.
  const UpdateTrustStore restarted(folder);
  EXPECT_EQ(restarted.Floor().value(), 1400);
  ASSERT_TRUE(restarted.RaiseFloor(1412));
  EXPECT_EQ(UpdateTrustStore(folder).Floor().value(), 1412);
  EXPECT_EQ(test::ReadWholeFile(restarted.FloorFile()), "min-build:1412\n");
  EXPECT_EQ(test::FileNames(folder), (std::set<std::string>{"update-floor"}));

  // A damaged floor is no floor of 0: the self-update refuses on it.
  for (const char* damaged : {"", "min-build:", "min-build:14x0\n", "1400\n"}) {
    SCOPED_TRACE(damaged);
    std::ofstream(restarted.FloorFile(), std::ios::binary | std::ios::trunc) << damaged;
    auto floor = restarted.Floor();
    ASSERT_FALSE(floor);
    EXPECT_NE(floor.error().message.find(restarted.FloorFile().string()), std::string::npos);
    EXPECT_FALSE(restarted.RaiseFloor(1500)) << "a damaged floor is not written over unseen";
  }
}

TEST_F(KeyringTest, TheStoredKeyListIsTheAcceptedTextAndADamagedOneIsRefused) {
  const fs::path folder = m_scratch.Path() / "state";
  const UpdateTrustStore store(folder);
  EXPECT_EQ(store.StoredKeyList().value().version, 0);
  const std::string text = "version:3\n" + m_second.publicKeyLine + "\n";
  ASSERT_TRUE(store.StoreKeyList(text));
  auto stored = UpdateTrustStore(folder).StoredKeyList();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->version, 3);
  EXPECT_EQ(KeyIdsText(stored->keys), Id(m_second));

  std::ofstream(store.KeyListFile(), std::ios::binary | std::ios::trunc) << "version:3\n" << m_second.publicKeyLine.substr(0, 20);
  EXPECT_FALSE(store.StoredKeyList());

  // Without any folder nothing can be kept, and saying so beats forgetting.
  const UpdateTrustStore nowhere{fs::path()};
  EXPECT_EQ(nowhere.Floor().value(), 0);
  EXPECT_FALSE(nowhere.RaiseFloor(1400));
  EXPECT_FALSE(nowhere.StoreKeyList(text));
}

}  // namespace
}  // namespace fw
