/*
 * Makes key pairs and signatures by running the minisign tool as a child process and checking its
 * exit status. A key pair comes first, since signing takes its secret key file; a signed release
 * writes the content, signs it and reads the signature back. Failures are reported with EXPECT, so
 * the helpers still return and the test runs on with whatever was produced.
 */
#include "tests/support/minisign_keys.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace fw::test {
namespace {

constexpr const char* kMinisign = "/usr/bin/minisign";

// Runs minisign with its output kept out of the test log and stdin closed,
// so a key that unexpectedly wants a password fails instead of waiting.
int RunMinisign(const std::vector<std::string>& arguments) {
  // Built before the fork; the pointers refer to the caller's strings, which outlive the child's
  // start. execv takes non-const pointers but does not change the text.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kMinisign));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::execv(kMinisign, argv.data());
    ::_exit(127);
  }
  int status = 0;
  // -1 covers a failed fork, a failed wait and death by a signal, so 0 can only mean that minisign
  // itself ended well.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

MinisignKeyPair MakeMinisignKeyPair(const std::filesystem::path& folder, const std::string& name) {
  MinisignKeyPair keys;
  keys.publicKeyFile = folder / (name + ".pub");
  keys.secretKeyFile = folder / (name + ".key");
  EXPECT_EQ(RunMinisign({"-G", "-W", "-p", keys.publicKeyFile.string(), "-s", keys.secretKeyFile.string()}), 0)
      << "minisign -G failed; is the minisign package installed?";
  keys.publicKeyFileText = ReadWholeFile(keys.publicKeyFile);
  std::istringstream lines(keys.publicKeyFileText);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind from position 0 is a starts-with test. Comment and blank lines are passed over; if
    // several lines remain, the last one wins.
    if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) keys.publicKeyLine = line;
  }
  EXPECT_FALSE(keys.publicKeyLine.empty()) << "no key line in " << keys.publicKeyFile;
  return keys;
}

std::filesystem::path SignWithMinisign(const MinisignKeyPair& keys, const std::filesystem::path& file,
                                       const MinisignSignOptions& options) {
  // The suffix is appended, not swapped for the extension: fw.bin gives fw.bin.minisig.
  const std::filesystem::path signature =
      options.signatureFile.value_or(std::filesystem::path(file.string() + ".minisig"));
  std::vector<std::string> arguments = {"-S", "-s", keys.secretKeyFile.string(), "-m", file.string(), "-x",
                                        signature.string()};
  if (options.form == MinisignForm::kLegacy) arguments.push_back("-l");
  // Tests for presence, not for text: an empty comment that was set is still passed on.
  if (options.trustedComment) {
    arguments.push_back("-t");
    arguments.push_back(*options.trustedComment);
  }
  EXPECT_EQ(RunMinisign(arguments), 0) << "minisign -S failed for " << file;
  return signature;
}

std::vector<FtpTestFile> SignedRelease(const MinisignKeyPair& keys, const std::filesystem::path& folder,
                                       const std::string& name, const std::string& content,
                                       const MinisignSignOptions& options) {
  const std::filesystem::path file = folder / name;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  const std::filesystem::path signature = SignWithMinisign(keys, file, options);
  // The signature is offered as <name>.minisig even when options.signatureFile put it elsewhere on
  // disk.
  return {{name, content}, {name + ".minisig", ReadWholeFile(signature)}};
}

}  // namespace fw::test
