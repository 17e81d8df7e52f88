// The transfers of FtpSession: uploads that never leave a partial file under
// the final name, downloads checked against the size the server reports, and
// listings in whichever dialect the server speaks.

#include <cctype>
#include <charconv>
#include <optional>
#include <map>

#include "core/cancel.h"
#include "core/messages.h"
#include "server/ftp_listing.h"
#include "server/ftp_connection.h"

namespace fw {
namespace {

bool IsPositiveCompletion(int code) { return code >= 200 && code < 300; }

// "213 12345" -> 12345.
std::optional<std::uint64_t> SizeFromReply(const FtpReply& reply) {
  if (reply.code != 213 || reply.lines.empty()) return std::nullopt;
  const std::string& line = reply.lines.back();
  if (line.size() < 5) return std::nullopt;
  std::uint64_t size = 0;
  const char* begin = line.data() + 4;
  const char* end = line.data() + line.size();
  const auto [stop, error] = std::from_chars(begin, end, size);
  if (error != std::errc() || stop != end) return std::nullopt;
  return size;
}

}  // namespace

Result<void> FtpConnection::StoreOnce(const std::string& name, DataSource& source) {
  FtpRequest upload;
  upload.file = name;
  upload.transfer = true;
  upload.from = &source;
  auto done = Perform(upload, messages::FtpStepStore(name));
  m_storeTouchedFile = done || m_transferStarted;
  if (!done) return done;
  // A server that took fewer bytes than were sent (a full disk it did not
  // report, a broken proxy) shows it in the size; servers without SIZE
  // cannot be checked this way.
  auto size = Command("SIZE " + name);
  if (!size) return Fail(size.error());
  const auto stored = SizeFromReply(*size);
  m_storedSize = stored;
  if (stored && *stored != source.Size()) {
    return Fail(ErrorCode::kTransferIncomplete,
                messages::FtpStepStore(name) + ": " + messages::ServerHoldsBytes(*stored, source.Size()),
                CURLE_PARTIAL_FILE);
  }
  return {};
}

Result<void> FtpConnection::Store(const std::string& name, DataSource& source, const std::string& partialSuffix) {
  m_storedSize.reset();
  if (m_mayRename != false) {
    const std::string partial = name + partialSuffix;
    auto stored = StoreOnce(partial, source);
    if (!stored) {
      // After a stop the clean-up still has to reach the server.
      const CleanupScope cleanup;
      if (!m_lost) (void)Command("DELE " + partial);
      return stored;
    }
    auto from = Command("RNFR " + partial);
    if (!from) return Fail(from.error());
    if (from->code == 350) {
      m_mayRename = true;
      auto to = Command("RNTO " + name);
      if (!to) return Fail(to.error());
      if (IsPositiveCompletion(to->code)) return {};
      // Some servers will not rename onto an existing file (a second run in
      // the same minute gives the log the same name). The file already
      // there is complete and stays; this upload is the one that failed.
      const Error error = RefusedError(messages::FtpStepRename(name), *to);
      if (!m_lost) (void)Command("DELE " + partial);
      return Fail(error);
    }
    // A drop-box account: it may store but not rename. Everything from here
    // on goes to its final name directly; the copy just made is removed
    // where the account may delete.
    m_mayRename = false;
    (void)Command("DELE " + partial);
    if (!source.Rewind()) return Fail(ErrorCode::kIoError, messages::FtpStepStore(name) + ": " + std::string(messages::kDataNotReadAgain));
  }

  auto direct = StoreOnce(name, source);
  // Only what this upload wrote is taken away: a store the server refused
  // before the transfer began has not touched an earlier file of that name.
  if (!direct && m_storeTouchedFile && !m_lost) (void)Command("DELE " + name);
  return direct;
}

Result<std::optional<std::uint64_t>> FtpConnection::AskSize(const std::string& name) {
  FtpRequest ask;
  // SIZE in ASCII mode is refused by some servers (pyftpdlib) or counts
  // line ends; after a listing the connection is in ASCII mode. libcurl
  // sends its own TYPE I again before RETR, as it does not see this one.
  ask.quote = {"*TYPE I", "*SIZE " + name};
  auto done = Perform(ask, "SIZE " + name);
  if (!done) return Fail(done.error());
  if (!m_replyComplete) return std::optional<std::uint64_t>();
  return SizeFromReply(m_currentReply);
}

Result<std::optional<bool>> FtpConnection::Holds(const std::string& name) {
  FtpRequest ask;
  // In binary mode: pyftpdlib refuses SIZE in ASCII mode with a 550 that
  // would read as "not there".
  ask.quote = {"*TYPE I", "*SIZE " + name};
  auto done = Perform(ask, "SIZE " + name);
  if (!done) return Fail(done.error());
  if (!m_replyComplete) return std::optional<bool>();
  if (m_currentReply.code == 213) return std::optional<bool>(true);
  // 550 is also what some servers say for a folder of that name; a store
  // under it fails, and nothing is lost.
  if (m_currentReply.code == 550 || m_currentReply.code == 450) return std::optional<bool>(false);
  return std::optional<bool>();
}

Result<std::size_t> FtpConnection::Download(const std::string& name, std::span<std::uint8_t> buffer,
                                               const TransferProgress& progress, const DownloadExpectation& expected) {
  const std::string doing = messages::FtpStepDownload(name);
  DownloadSizes sizes;
  sizes.listed = expected.listedBytes;
  auto reported = AskSize(name);
  if (!reported) return Fail(reported.error());
  sizes.reported = *reported;
  auto holdTo = SizeToHoldTo(name, sizes, buffer.size(), expected.unknownSize);
  if (!holdTo) return Fail(holdTo.error());

  FtpRequest download;
  download.file = name;
  download.transfer = true;
  download.into = buffer;
  download.progress = &progress;
  download.expectedTotal = holdTo->value_or(0);
  auto done = Perform(download, doing);
  const std::string expectedText = *holdTo ? std::to_string(**holdTo) : std::string("?");
  if (!done) {
    Error error = done.error();
    if (m_overflow) {
      // The file is longer than any size the server gave would allow, or
      // there was none: either way more than the buffer holds.
      error = Error{ErrorCode::kTooLarge, messages::DownloadOverflowsBuffer(name, buffer.size()),
                    CURLE_FILESIZE_EXCEEDED};
    } else if (error.code == ErrorCode::kTransferIncomplete || (m_received > 0 && error.code == ErrorCode::kTimeout)) {
      error.code = ErrorCode::kTransferIncomplete;
      error.message = doing + ": " +
                      std::string(messages::ServerFailureText(messages::ServerFailure::kIncomplete)) + " " +
                      messages::BytesReceived(m_received, expectedText);
    }
    return Fail(error);
  }
  // A server may end the data connection early and still say 226, or send
  // more than SIZE said: only the sizes tell.
  if (auto whole = CheckDownloadedSize(name, m_received, sizes); !whole) return Fail(whole.error());
  return m_received;
}

const std::set<std::string>& FtpConnection::Features() {
  if (!m_features) {
    auto reply = Command("FEAT");
    m_features = reply && reply->code == 211 ? ParseFeatures(reply->lines) : std::set<std::string>();
  }
  return *m_features;
}

Result<std::string> FtpConnection::Transfer(const std::string& listCommand) {
  std::string text;
  FtpRequest listing;
  listing.transfer = true;
  listing.text = &text;
  listing.listCommand = listCommand;
  auto done = Perform(listing, messages::FtpStepList(listCommand.empty() ? std::string("LIST") : listCommand));
  if (!done) return Fail(done.error());
  return text;
}

// LIST is the listing: its order is the order a publisher sees in any FTP
// client, the order the firmware images are written in and the order the
// self-update takes its first entry from. The other commands add facts: MLSD
// exact times, types and sizes, MDTM exact times, NLST the bare names where
// LIST's format cannot be read.
Result<std::vector<FtpEntry>> FtpConnection::List() {
  // Connecting first keeps a failed login apart from a missing feature.
  if (!m_connected) {
    auto login = Perform(FtpRequest{}, messages::FtpStepLogin(m_account.user));
    if (!login) return Fail(login.error());
  }
  const auto& offered = Features();

  auto text = Transfer("");
  if (!text) {
    if (m_lost || m_lastCode < 500) return Fail(text.error());
    // LIST refused: NLST's order is the only order there is.
    return ListByNames();
  }
  std::vector<FtpEntry> entries;
  const auto now = std::chrono::system_clock::now();
  const std::vector<std::string> lines = SplitListingLines(*text);
  bool readable = true;
  for (const auto& line : lines) {
    bool ignorable = false;
    auto entry = ParseUnixListLine(line, now, ignorable);
    if (entry) {
      entries.push_back(std::move(*entry));
    } else if (!ignorable) {
      readable = false;
      break;
    }
  }
  if (!readable) {
    // Not the Unix format: the names come from NLST, put in the order in
    // which LIST's lines show them.
    auto names = NameList();
    if (!names) return Fail(names.error());
    entries.clear();
    for (auto& name : OrderLikeListing(lines, std::move(*names))) {
      FtpEntry entry;
      entry.name = std::move(name);
      entries.push_back(std::move(entry));
    }
  }

  if (offered.count("MLST") != 0) {
    auto added = AddFactsFromMlsd(entries);
    if (!added) return Fail(added.error());
    if (*added) return entries;
  }
  if (!readable) return ProbeEachEntry(std::move(entries));
  // LIST gives minutes at best, in whatever zone the server keeps; MDTM is UTC
  // to the second.
  if (offered.count("MDTM") != 0) AddTimes(entries);
  return entries;
}

Result<bool> FtpConnection::AddFactsFromMlsd(std::vector<FtpEntry>& entries) {
  auto text = Transfer("MLSD");
  if (!text) {
    if (m_lost || m_lastCode < 500) return Fail(text.error());
    return false;
  }
  std::map<std::string, FtpEntry> facts;
  for (const auto& line : SplitListingLines(*text)) {
    if (auto entry = ParseMlsdLine(line)) facts.emplace(entry->name, std::move(*entry));
  }
  for (auto& entry : entries) {
    const auto found = facts.find(entry.name);
    if (found == facts.end()) continue;
    entry.isFolder = found->second.isFolder;
    if (found->second.lastWrite) entry.lastWrite = found->second.lastWrite;
    if (found->second.sizeBytes) entry.sizeBytes = found->second.sizeBytes;
    if (entry.isFolder) entry.sizeBytes.reset();
  }
  return true;
}

void FtpConnection::AddTimes(std::vector<FtpEntry>& entries) {
  for (auto& entry : entries) {
    if (entry.isFolder || !IsPlainName(entry.name)) continue;
    auto reply = Command("MDTM " + entry.name);
    if (reply && reply->code == 213 && !reply->lines.empty() && reply->lines.back().size() > 4) {
      if (auto time = ParseFtpTime(reply->lines.back().substr(4))) entry.lastWrite = time;
    }
  }
}

Result<std::vector<std::string>> FtpConnection::NameList() {
  auto text = Transfer("NLST");
  if (!text) return Fail(text.error());
  std::vector<std::string> names;
  for (auto& line : SplitListingLines(*text)) {
    if (line != "." && line != "..") names.push_back(std::move(line));
  }
  return names;
}

Result<std::vector<FtpEntry>> FtpConnection::ListByNames() {
  auto names = NameList();
  if (!names) return Fail(names.error());
  std::vector<FtpEntry> entries;
  for (auto& name : *names) {
    FtpEntry entry;
    entry.name = std::move(name);
    entries.push_back(std::move(entry));
  }
  if (Features().count("MLST") != 0) {
    auto added = AddFactsFromMlsd(entries);
    if (!added) return Fail(added.error());
    if (*added) return entries;
  }
  return ProbeEachEntry(std::move(entries));
}

// Names alone: MDTM gives a file's time; an entry without one that can be
// entered is a folder.
Result<std::vector<FtpEntry>> FtpConnection::ProbeEachEntry(std::vector<FtpEntry> entries) {
  for (auto& entry : entries) {
    if (!IsPlainName(entry.name)) continue;
    auto modified = Command("MDTM " + entry.name);
    if (!modified) return Fail(modified.error());
    if (modified->code == 213 && !modified->lines.empty() && modified->lines.back().size() > 4) {
      entry.lastWrite = ParseFtpTime(modified->lines.back().substr(4));
      continue;
    }
    auto into = Command("CWD " + entry.name);
    if (!into) return Fail(into.error());
    if (IsPositiveCompletion(into->code)) {
      entry.isFolder = true;
      auto back = Command("CDUP");
      if (!back) return Fail(back.error());
      if (!IsPositiveCompletion(back->code)) {
        return Fail(RefusedError(messages::FtpStepBackFrom(entry.name), *back));
      }
    }
  }
  return entries;
}

// One listing command, for a folder whose files are checked rather than
// shown: MLSD where the server offers it (exact sizes and types), else LIST
// in the Unix or the MS-DOS form. Order is of no matter here. Windows
// servers answer LIST on an empty folder with "550 No files found".
Result<std::vector<FtpEntry>> FtpConnection::ListContents() {
  if (!m_connected) {
    auto login = Perform(FtpRequest{}, messages::FtpStepLogin(m_account.user));
    if (!login) return Fail(login.error());
  }
  const bool mlsd = Features().count("MLST") != 0;
  auto text = Transfer(mlsd ? "MLSD" : "");
  if (!text) {
    if (!m_lost && m_lastCode == 550) {
      std::string reply = m_currentReply.Text();
      for (char& c : reply) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (reply.find("no files found") != std::string::npos) return std::vector<FtpEntry>();
    }
    return Fail(text.error());
  }
  std::vector<FtpEntry> entries;
  const auto now = std::chrono::system_clock::now();
  for (const auto& line : SplitListingLines(*text)) {
    if (mlsd) {
      if (auto entry = ParseMlsdLine(line)) entries.push_back(std::move(*entry));
      continue;
    }
    bool ignorable = false;
    if (auto entry = ParseUnixListLine(line, now, ignorable)) {
      entries.push_back(std::move(*entry));
    } else if (auto dosEntry = ParseMsDosListLine(line)) {
      entries.push_back(std::move(*dosEntry));
    } else if (!ignorable) {
      // A format read neither way: the names alone, whose sizes the caller
      // asks with SIZE.
      auto names = NameList();
      if (!names) return Fail(names.error());
      entries.clear();
      for (auto& name : *names) {
        FtpEntry entry;
        entry.name = std::move(name);
        entries.push_back(std::move(entry));
      }
      return entries;
    }
  }
  return entries;
}

}  // namespace fw
