#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "server/ftp_session.h"

namespace fw {

// The pieces of FTP replies and listings the session reads, as pure functions
// so every server's dialect can be tested without a server.

// FEAT reply lines (the lines between "211-" and "211 ") -> the feature
// names in upper case, e.g. "MLST", "MDTM", "SIZE".
std::set<std::string> ParseFeatures(const std::vector<std::string>& replyLines);

// One MLSD line: "type=file;size=3;modify=20240307090500; a.bin" (the size
// is kept for files). The
// folder's own entries (type cdir/pdir, "." and "..") give std::nullopt, as
// does a line without a name.
std::optional<FtpEntry> ParseMlsdLine(std::string_view line);

// One line of a Unix-style LIST:
// "-rw-r--r-- 1 owner group 3 Mar  7  2024 a.bin" or "... Mar  7 09:05 a.bin".
// A plain file keeps its size.
// A time without a year lies in the twelve months up to `now` (plus a day for
// clocks a little apart). Returns std::nullopt for lines it cannot read;
// `ignorable` is set for lines that carry no entry ("total 12", ".", "..").
std::optional<FtpEntry> ParseUnixListLine(std::string_view line, std::chrono::system_clock::time_point now,
                                          bool& ignorable);

// One line of an MS-DOS-style LIST, as Windows servers give it:
// "12-15-26  08:42AM       <DIR>          logit" or
// "12-15-26  08:42AM                 1000 1_Config.bin" (a four-digit year
// too). Servers that leave the size column empty give a file without a
// size. The time is taken as UTC, as LIST gives no zone. std::nullopt for a
// line of another form.
std::optional<FtpEntry> ParseMsDosListLine(std::string_view line);

// "YYYYMMDDHHMMSS[.fff]" (MLSD's modify fact, the MDTM reply) in UTC.
std::optional<std::chrono::system_clock::time_point> ParseFtpTime(std::string_view text);

// `names` (from NLST) in the order in which the `listLines` of a LIST in a
// format we do not read show them: a line shows the longest name it ends
// with, after a blank or as the whole line. Names no line shows follow in
// their own order.
std::vector<std::string> OrderLikeListing(const std::vector<std::string>& listLines, std::vector<std::string> names);

// Splits a listing transfer into lines at LF, each line without the CR of
// its CR LF; a CR anywhere else belongs to the name. Empty lines are dropped.
std::vector<std::string> SplitListingLines(std::string_view text);

// Whether `name` can go into one FTP command as a single path element and
// be shown as it is: not empty, not "." or "..", no path separator, no
// control character (below 0x20, DEL). A name the server lists with one is
// passed over: in a command it could end the line early or be refused by the
// client library, and on a terminal it would act instead of showing.
bool IsPlainName(std::string_view name);

// The sizes the server gave for a file before its download.
struct DownloadSizes {
  std::optional<std::uint64_t> listed;    // LIST's size column or MLSD's size fact
  std::optional<std::uint64_t> reported;  // the SIZE reply
};

// Before the download: the size it is held to (std::nullopt when the server
// gives none and `unknown` accepts that). kTooLarge when a known size exceeds
// `bufferBytes`; kTransferIncomplete when the listing and SIZE disagree, or
// when neither gives a size and `unknown` refuses it.
Result<std::optional<std::uint64_t>> SizeToHoldTo(std::string_view fileName, const DownloadSizes& sizes,
                                                  std::uint64_t bufferBytes, UnknownSize unknown);

// After the download: whole only when `receivedBytes` equals every size
// the server gave; kTransferIncomplete, naming the sizes, otherwise.
Result<void> CheckDownloadedSize(std::string_view fileName, std::uint64_t receivedBytes, const DownloadSizes& sizes);

}  // namespace fw
