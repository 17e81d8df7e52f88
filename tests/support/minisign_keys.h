#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/ftp_server.h"

namespace fw::test {

// A throw-away minisign key pair made by the minisign tool itself, so the
// tests check the program against the signatures publishers really make.
struct MinisignKeyPair {
  std::filesystem::path publicKeyFile;
  std::filesystem::path secretKeyFile;
  std::string publicKeyFileText;  // the whole .pub file
  std::string publicKeyLine;      // its base64 key line, as ferrowick.conf holds it
};

enum class MinisignForm {
  kPrehashed,  // minisign's default since 0.10
  kLegacy,     // `minisign -S -l`
};

// Runs `minisign -G -W` (no password) into `folder`/<name>.pub and .key.
// Fails the current test when the tool is missing or fails.
MinisignKeyPair MakeMinisignKeyPair(const std::filesystem::path& folder, const std::string& name = "publisher");

struct MinisignSignOptions {
  MinisignForm form = MinisignForm::kPrehashed;
  // `-t`: replaces the default "timestamp:<seconds>\tfile:<name>[\thashed]".
  std::optional<std::string> trustedComment;
  // `-x`: where the signature goes; default <file>.minisig.
  std::optional<std::filesystem::path> signatureFile;
};

// Runs `minisign -S` on `file` and returns the signature file's path.
std::filesystem::path SignWithMinisign(const MinisignKeyPair& keys, const std::filesystem::path& file,
                                       const MinisignSignOptions& options = {});

// The program file `name` as a publisher releases it: `content` written
// into `folder` and signed there; returns the file and its .minisig as an
// FTP account offers them.
std::vector<FtpTestFile> SignedRelease(const MinisignKeyPair& keys, const std::filesystem::path& folder,
                                       const std::string& name, const std::string& content,
                                       const MinisignSignOptions& options = {});

}  // namespace fw::test
