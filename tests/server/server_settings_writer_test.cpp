/*
 * Checks writing server settings to a configuration file by reading the result back with the
 * loader, so writer and loader are held to the same format. Accepted settings make a round trip
 * through a scratch folder; refused ones must produce an error and leave no file behind. Further
 * tests cover saving over an existing file, the per-user path taken from the environment, and the
 * form's check, which must agree with the writer on both verdict and message text.
 */
#include "server/server_settings_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/messages.h"
#include "tests/support/files.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

class ServerSettingsWriterTest : public ::testing::Test {
 protected:
  // A complete draft with no update account. Tests change single fields of it, so a refusal can be
  // traced to that change.
  static ServerSettings Site() {
    ServerSettings settings;
    settings.host = "ftp.example.com";
    settings.port = 990;
    settings.tls = TlsMode::kRequired;
    settings.uploadUser = "technik";
    settings.uploadPassword = "pw";
    return settings;
  }

  test::ScratchFolder m_scratch{"ferrowick-writer"};
  // Initialised from m_scratch, so it must stay declared after it: members are initialised in
  // declaration order.
  const fs::path m_folder = m_scratch.Path();
};

// Values the loader would cut at a comment or trim come back unchanged.
TEST_F(ServerSettingsWriterTest, AwkwardValuesReadBackUnchanged) {
  // The values cover comment signs at the start, after a blank and after a tab, blanks at either
  // end, a quote in the middle, and non-ASCII text.
  const std::string passwords[] = {"plain", "a #comment-like", "#starts", ";starts", " leading", "trailing ",
                                   "semi ;colon", "quote\"inside", "tab\t#x", "ä-ö-ü"};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    ServerSettings settings = Site();
    settings.uploadPassword = password;
    // The same file is used in each round, so from the second password on the writer also has to
    // replace an earlier value.
    const fs::path file = m_folder / "ferrowick.conf";
    ASSERT_TRUE(WriteServerSettings(file, settings).has_value());
    auto loaded = LoadServerSettings(file);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded->uploadPassword, password);
    EXPECT_EQ(loaded->port, 990);
    EXPECT_EQ(loaded->tls, TlsMode::kRequired);
  }
}

TEST_F(ServerSettingsWriterTest, ValuesTheFileCannotHoldAreRefusedAndNothingIsWritten) {
  // A line end is refused anywhere. A quote is refused at the start, or together with a leading
  // blank; the test above shows that a quote in the middle or a leading blank alone is accepted.
  const std::string values[] = {"line\nbreak", "carriage\rreturn", "\"quoted start", " blank and \"quote"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // The predicate and the writer are checked with the same value, so they cannot drift apart
    // unnoticed.
    EXPECT_FALSE(IsWritableSettingsValue(value));
    ServerSettings settings = Site();
    settings.uploadPassword = value;
    const fs::path file = m_folder / "refused.conf";
    auto written = WriteServerSettings(file, settings);
    ASSERT_FALSE(written.has_value());
    // The message names the key, never the password.
    EXPECT_NE(written.error().message.find("upload_password"), std::string::npos);
    EXPECT_EQ(written.error().message.find(value), std::string::npos);
    EXPECT_FALSE(fs::exists(file));
  }
}

// Saving over an earlier file keeps the [server] keys the form does not
// show and the [site] section, and replaces the ones it does.
TEST_F(ServerSettingsWriterTest, KeysTheFormDoesNotShowAreKept) {
  const fs::path file = m_folder / "ferrowick.conf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the writer opens it.
  std::ofstream(file) << "# old\n[site]\noffline = queue\n[server]\nhost = old.example.com\ntls_ca_file = site-ca.pem\n"
                         "upload_user = alt\nupload_password = alt\nupdate_user = u\nupdate_password = p\n"
                         "update_public_key = k\n";
  ASSERT_TRUE(WriteServerSettings(file, Site()).has_value());
  auto loaded = LoadServerSettings(file);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->host, "ftp.example.com");
  EXPECT_EQ(loaded->uploadUser, "technik");
  // The relative name in the file comes back resolved against the folder of the configuration
  // file.
  EXPECT_EQ(loaded->tlsCaFile, m_folder / "site-ca.pem");
  // How the site works is no part of the form, and stays.
  EXPECT_TRUE(loaded->queueWhenOffline);
  // The form left the update account empty: it is gone, not half kept.
  EXPECT_TRUE(loaded->updateUser.empty());
  EXPECT_TRUE(loaded->updatePublicKey.empty());
}

TEST_F(ServerSettingsWriterTest, PartOfTheUpdateAccountIsRefused) {
  ServerSettings settings = Site();
  // User and password are set but the public key stays empty; the account counts as complete only
  // with all three.
  settings.updateUser = "programm";
  settings.updatePassword = "pw";
  EXPECT_FALSE(WriteServerSettings(m_folder / "ferrowick.conf", settings).has_value());
  EXPECT_FALSE(fs::exists(m_folder / "ferrowick.conf"));
}

TEST_F(ServerSettingsWriterTest, UserFileFollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied before the first setenv, because changing the environment may invalidate the pointer
  // getenv returned.
  const std::string previous = saved == nullptr ? std::string() : saved;
  ::setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
  EXPECT_EQ(UserServerSettingsPath(), m_folder / "ferrowick" / "ferrowick.conf");
  // A relative value is not a configuration home; the loader ignores it too.
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // Going up two levels from .config/ferrowick/ferrowick.conf leaves .config, so the check does
  // not depend on where the home directory is.
  EXPECT_EQ(UserServerSettingsPath().parent_path().parent_path().filename(), ".config");
  // Only the null test of the old pointer is used here, which tells an unset variable from an
  // empty one. The checks above are EXPECT, not ASSERT, so a failure still reaches this restore.
  if (saved == nullptr) {
    ::unsetenv("XDG_CONFIG_HOME");
  } else {
    ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
  }
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// What both dialogs' forms refuse before saving, with the text their status
// line shows; the first problem wins, and a whole draft passes. The writer
// holds every draft to the same check: it refuses each with the form's text
// and writes nothing, and it writes every draft the form lets through.
TEST(ServerSettingsProblemTest, FormAndWriterRefuseTheSameDraftsWithTheSameText) {
  test::ScratchFolder scratch{"ferrowick-draft"};
  ServerSettings whole;
  whole.host = "ftp.example.com";
  whole.uploadUser = "fkupload";
  whole.uploadPassword = "secret";
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*change)(ServerSettings&);
    // The expected message, or nullopt when the draft must pass and be written.
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"whole", [](ServerSettings&) {}, std::nullopt},
      {"whole with the update account",
       [](ServerSettings& s) {
         s.updateUser = "fkupdate";
         s.updatePassword = "u";
         s.updatePublicKey = "RWQkey";
       },
       std::nullopt},
      {"no host", [](ServerSettings& s) { s.host.clear(); }, std::string(messages::kServerFormHostMissing)},
      {"no host before no upload password",
       [](ServerSettings& s) {
         // Both fields are missing, yet the host's message is expected: this pins the order of the
         // checks.
         s.host.clear();
         s.uploadPassword.clear();
       },
       std::string(messages::kServerFormHostMissing)},
      {"no upload user", [](ServerSettings& s) { s.uploadUser.clear(); },
       std::string(messages::kServerFormUploadMissing)},
      {"no upload password", [](ServerSettings& s) { s.uploadPassword.clear(); },
       std::string(messages::kServerFormUploadMissing)},
      {"update user alone", [](ServerSettings& s) { s.updateUser = "fkupdate"; },
       std::string(messages::kServerFormUpdateIncomplete)},
      {"update account without key",
       [](ServerSettings& s) {
         s.updateUser = "fkupdate";
         s.updatePassword = "u";
       },
       std::string(messages::kServerFormUpdateIncomplete)},
      {"port 1", [](ServerSettings& s) { s.port = 1; }, std::nullopt},
      {"port 65535", [](ServerSettings& s) { s.port = 65535; }, std::nullopt},
      {"port 0", [](ServerSettings& s) { s.port = 0; }, std::string(messages::kServerFormPortOutOfRange)},
      {"port 65536", [](ServerSettings& s) { s.port = 65536; }, std::string(messages::kServerFormPortOutOfRange)},
      {"line end in a password", [](ServerSettings& s) { s.uploadPassword = "a\nb"; },
       messages::ServerFormValueNotWritable("upload_password")},
      {"unquotable quote in the update key", [](ServerSettings& s) {
         // User and password are filled in so that the draft is not refused as incomplete before
         // the key's opening quote is looked at.
         s.updateUser = "fkupdate";
         s.updatePassword = "u";
         s.updatePublicKey = "\"RWQ";
       },
       messages::ServerFormValueNotWritable("update_public_key")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so changes do not add up.
    ServerSettings draft = whole;
    c.change(draft);
    EXPECT_EQ(ServerSettingsProblem(draft), c.problem);

    const fs::path file = scratch.Path() / "ferrowick.conf";
    // An accepted case leaves its file behind, which would make the next refused case fail its
    // check that no file exists. Removing a file that is not there is no error.
    fs::remove(file);
    auto written = WriteServerSettings(file, draft);
    if (c.problem) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().message, *c.problem);
      EXPECT_FALSE(fs::exists(file));
    } else {
      ASSERT_TRUE(written.has_value()) << written.error().message;
      auto loaded = LoadServerSettings(file);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      EXPECT_EQ(loaded->port, draft.port);
      // Without an update account both sides are empty; with one, "RWQkey" must come back.
      EXPECT_EQ(loaded->updatePublicKey, draft.updatePublicKey);
    }
  }
}

}  // namespace
}  // namespace fw
