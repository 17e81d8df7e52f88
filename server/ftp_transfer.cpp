// The transfers of FtpSession: uploads that never leave a partial file under
// the final name, downloads checked against the size the server reports, and
// listings in whichever dialect the server speaks.

#include <charconv>

#include "server/ftp_listing.h"
#include "server/ftp_session_impl.h"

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
  auto done = Perform(upload, "store " + name);
  if (!done) return done;
  // A server that took fewer bytes than were sent (a full disk it did not
  // report, a broken proxy) shows it in the size; servers without SIZE
  // cannot be checked this way.
  auto size = Command("SIZE " + name);
  if (!size) return Fail(size.error());
  const auto stored = SizeFromReply(*size);
  if (stored && *stored != source.Size()) {
    return Fail(ErrorCode::kTransferIncomplete,
                "store " + name + ": the server holds " + std::to_string(*stored) + " of " +
                    std::to_string(source.Size()) + " bytes",
                CURLE_PARTIAL_FILE);
  }
  return {};
}

Result<void> FtpConnection::Store(const std::string& name, DataSource& source, const std::string& partialSuffix) {
  const std::string partial = name + partialSuffix;
  auto stored = StoreOnce(partial, source);
  if (!stored) {
    if (!lost) (void)Command("DELE " + partial);
    return stored;
  }

  auto from = Command("RNFR " + partial);
  if (!from) return Fail(from.error());
  if (from->code == 350) {
    auto to = Command("RNTO " + name);
    if (!to) return Fail(to.error());
    if (IsPositiveCompletion(to->code)) return {};
    // Some servers will not rename onto an existing file: a second run in
    // the same minute stores its log under the same name again.
    auto removed = Command("DELE " + name);
    if (removed && IsPositiveCompletion(removed->code)) {
      from = Command("RNFR " + partial);
      if (from && from->code == 350) {
        to = Command("RNTO " + name);
        if (to && IsPositiveCompletion(to->code)) return {};
      }
    }
    const Error error = to ? RefusedError("store " + name + ": rename", *to) : to.error();
    if (!lost) (void)Command("DELE " + partial);
    return Fail(error);
  }

  // The server does not rename at all: store under the final name and take
  // the remains away again when that fails.
  (void)Command("DELE " + partial);
  if (!source.Rewind()) return Fail(ErrorCode::kIoError, "store " + name + ": cannot read the data again");
  auto direct = StoreOnce(name, source);
  if (!direct && !lost) (void)Command("DELE " + name);
  return direct;
}

Result<std::size_t> FtpConnection::Download(const std::string& name, std::span<std::uint8_t> buffer,
                                               const TransferProgress& progress) {
  FtpRequest download;
  download.file = name;
  download.transfer = true;
  download.into = buffer;
  download.progress = &progress;
  const std::string doing = "download " + name;
  auto done = Perform(download, doing);
  // libcurl asks for the SIZE before RETR; the reply is the size we hold the
  // transfer to.
  curl_off_t reported = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reported);
  const std::string limit = std::to_string(buffer.size());
  if (!done) {
    Error error = done.error();
    if (overflow) {
      error = Error{ErrorCode::kTooLarge, doing + ": more than the " + limit + " bytes of the transfer buffer",
                    CURLE_FILESIZE_EXCEEDED};
    } else if (error.code == ErrorCode::kTooLarge) {
      error.message = doing + ": the server reports " +
                      (reported >= 0 ? std::to_string(reported) : std::string("more")) + " bytes, the transfer buffer holds " +
                      limit;
    } else if (error.code == ErrorCode::kTransferIncomplete || (received > 0 && error.code == ErrorCode::kTimeout)) {
      error.code = ErrorCode::kTransferIncomplete;
      error.message += " (" + std::to_string(received) + " of " +
                       (reported >= 0 ? std::to_string(reported) : std::string("?")) + " bytes)";
    }
    return Fail(error);
  }
  if (reported >= 0 && static_cast<std::uint64_t>(reported) != received) {
    return Fail(ErrorCode::kTransferIncomplete,
                doing + ": received " + std::to_string(received) + " of " + std::to_string(reported) + " bytes",
                CURLE_PARTIAL_FILE);
  }
  return received;
}

const std::set<std::string>& FtpConnection::Features() {
  if (!features) {
    auto reply = Command("FEAT");
    features = reply && reply->code == 211 ? ParseFeatures(reply->lines) : std::set<std::string>();
  }
  return *features;
}

Result<std::vector<FtpEntry>> FtpConnection::List() {
  // Connecting first keeps a failed login apart from a missing feature.
  if (!connected) {
    auto login = Perform(FtpRequest{}, "log in as " + account.user);
    if (!login) return Fail(login.error());
  }
  const auto& offered = Features();
  std::string text;
  FtpRequest listing;
  listing.transfer = true;
  listing.text = &text;

  // MLSD: exact UTC times and an explicit type, in one transfer.
  if (offered.count("MLST") != 0) {
    listing.listCommand = "MLSD";
    auto done = Perform(listing, "list the folder (MLSD)");
    if (done) {
      std::vector<FtpEntry> entries;
      for (const auto& line : SplitListingLines(text)) {
        if (auto entry = ParseMlsdLine(line)) entries.push_back(std::move(*entry));
      }
      return entries;
    }
    if (lost || lastCode < 500) return Fail(done.error());
    text.clear();
  }

  listing.listCommand.clear();
  auto done = Perform(listing, "list the folder (LIST)");
  if (!done) {
    if (lost || lastCode < 500) return Fail(done.error());
    return ListByNames();
  }
  std::vector<FtpEntry> entries;
  const auto now = std::chrono::system_clock::now();
  for (const auto& line : SplitListingLines(text)) {
    bool ignorable = false;
    auto entry = ParseUnixListLine(line, now, ignorable);
    if (entry) {
      entries.push_back(std::move(*entry));
    } else if (!ignorable) {
      // Not the Unix format: names from NLST, the rest asked per entry.
      return ListByNames();
    }
  }
  // LIST gives minutes at best, in whatever zone the server keeps; MDTM is UTC
  // to the second.
  if (offered.count("MDTM") != 0) AddTimes(entries);
  return entries;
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

Result<std::vector<FtpEntry>> FtpConnection::ListByNames() {
  std::string text;
  FtpRequest listing;
  listing.transfer = true;
  listing.text = &text;
  listing.listCommand = "NLST";
  auto done = Perform(listing, "list the folder (NLST)");
  if (!done) return Fail(done.error());
  std::vector<FtpEntry> entries;
  for (const auto& line : SplitListingLines(text)) {
    if (line == "." || line == "..") continue;
    FtpEntry entry;
    entry.name = line;
    if (IsPlainName(entry.name)) {
      auto modified = Command("MDTM " + entry.name);
      if (!modified) return Fail(modified.error());
      if (modified->code == 213 && !modified->lines.empty() && modified->lines.back().size() > 4) {
        entry.lastWrite = ParseFtpTime(modified->lines.back().substr(4));
      } else {
        // No time: a folder, when the server lets us step into it.
        auto into = Command("CWD " + entry.name);
        if (!into) return Fail(into.error());
        if (IsPositiveCompletion(into->code)) {
          entry.isFolder = true;
          auto back = Command("CDUP");
          if (!back) return Fail(back.error());
          if (!IsPositiveCompletion(back->code)) {
            return Fail(RefusedError("list the folder: back from " + entry.name, *back));
          }
        }
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace fw
