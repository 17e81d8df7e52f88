#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages.h"
#include "server/ftp_connection.h"

namespace fw::test {
namespace {

using messages::ServerFailure;

// Replies as the server programs word them. 550 alone stands for a missing
// file, a refused right and a name that is taken; the technician is told
// which the server said, and only an answer whose words say none of them
// keeps the broad reading of its code.
TEST(FtpReplyReading, TheServersWordsChooseTheCauseWhereTheCodeLeavesItOpen) {
  struct Case {
    const char* reply;
    ServerFailure cause;
  };
  const Case cases[] = {
      // pyftpdlib
      {"550 No such file or directory.", ServerFailure::kMissing},
      {"550 Not enough privileges.", ServerFailure::kNoRight},
      // a Windows server (IIS)
      {"550 Cannot create a file when that file already exists.", ServerFailure::kAlreadyExists},
      {"550 The system cannot find the file specified.", ServerFailure::kMissing},
      {"550 Access is denied.", ServerFailure::kNoRight},
      // proftpd
      {"550 logit: File exists", ServerFailure::kAlreadyExists},
      {"550 fw.bin: Permission denied", ServerFailure::kNoRight},
      // "does not exist" is no name that is taken
      {"550 Directory does not exist.", ServerFailure::kMissing},
      // pure-ftpd
      {"553 Can't open that file: Permission denied", ServerFailure::kNoRight},
      // vsftpd: words that say no cause keep the code's reading
      {"550 Failed to open file.", ServerFailure::kNoAccess},
      {"553 Could not create file.", ServerFailure::kNameRefused},
      // other codes are read by their code, whatever they say
      {"530 Login incorrect.", ServerFailure::kLoginRefused},
      {"421 Timeout.", ServerFailure::kServerBusy},
      {"552 File exists and quota exceeded", ServerFailure::kDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FtpReply reply;
    reply.code = std::stoi(std::string(c.reply).substr(0, 3));
    reply.lines = {c.reply};
    EXPECT_EQ(FailureForReply(reply), c.cause);
  }
}

// A reply over several lines is read as a whole.
TEST(FtpReplyReading, EveryLineOfAReplyCounts) {
  FtpReply reply;
  reply.code = 550;
  reply.lines = {"550-The rename was refused:", "550 Cannot create a file when that file already exists."};
  EXPECT_EQ(FailureForReply(reply), ServerFailure::kAlreadyExists);
}

}  // namespace
}  // namespace fw::test
