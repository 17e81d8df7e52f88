#include "outbox/outbox.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/append_file.h"
#include "core/cancel.h"
#include "core/file_io.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/conf_text.h"
#include "server/ftp_listing.h"
#include "server/history_upload.h"
#include "server/log_upload.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kItemFile = "item.json";
constexpr const char* kLogFolder = "logit";
constexpr const char* kLockFile = ".lock";
// An item being built, and one sent and being removed: hidden, so that
// reading the outbox passes them over, and the next send clears them away.
constexpr std::string_view kNewPrefix = ".new-";
constexpr std::string_view kSentPrefix = ".sent-";
// item.json is a few hundred bytes; a module file a few kilobytes.
constexpr std::size_t kMaxItemFileBytes = 1 << 20;
constexpr std::size_t kMaxQueuedFileBytes = std::size_t{256} << 20;
// Items queued in the same second for the same device: "_2" up to "_99".
constexpr int kMaxIdSuffix = 99;

std::string UtcId(std::chrono::system_clock::time_point now, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  char text[32] = {};
  std::strftime(text, sizeof text, format, &fields);
  return text;
}

Error FileError(std::string_view step, const fs::path& path, const std::error_code& error) {
  return Error{ErrorCode::kIoError,
               messages::FileStep(step, PathText(path)) + ": " + messages::SystemReason(error.value()), error.value()};
}

// The module files of a stamp folder, as the live upload would send them:
// regular files by name, without this program's temporaries.
Result<std::vector<fs::path>> FolderFiles(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return Fail(FileError(messages::kStepRead, folder, error));
  std::vector<fs::path> files;
  for (const auto& entry : entries) {
    std::error_code typeError;
    if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError)) continue;
    if (IsDurableTemporaryName(PathText(entry.path().filename()))) continue;
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& left, const fs::path& right) { return left.filename() < right.filename(); });
  return files;
}

Result<void> CopyInto(const fs::path& source, const fs::path& target) {
  auto bytes = ReadRegularFile(source, kMaxQueuedFileBytes);
  if (!bytes) return Fail(bytes.error());
  return WriteNewFileDurably(target, {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
}

// The names an item joins into local paths and sends to the server: a
// changed item.json must not reach outside its folder or the device's.
bool IsItemName(const std::string& name) { return IsPlainName(name); }

Result<OutboxItem> ReadItem(const fs::path& folder) {
  auto text = ReadBoundedFile(folder / kItemFile, kMaxItemFileBytes);
  if (!text) return Fail(text.error());
  const json item = json::parse(*text, nullptr, false);
  const auto unreadable = [&folder] {
    return Fail(ErrorCode::kInvalidArgument, messages::OutboxItemUnreadable(PathText(folder)));
  };
  if (!item.is_object()) return unreadable();
  OutboxItem read;
  read.folder = folder;
  read.id = PathText(folder.filename());
  try {
    read.created = item.at("created").get<std::string>();
    read.host = item.at("host").get<std::string>();
    read.port = item.at("port").get<int>();
    read.user = item.at("user").get<std::string>();
    read.deviceFolder = item.at("deviceFolder").get<std::string>();
    read.logName = item.value("log", std::string());
    read.backupName = item.value("backup", std::string());
    read.backupFiles = item.value("files", std::vector<std::string>());
    read.historyName = item.value("history", std::string());
  } catch (const json::exception&) {
    return unreadable();
  }
  std::vector<std::string> names = read.backupFiles;
  names.push_back(read.deviceFolder);
  if (!read.logName.empty()) names.push_back(read.logName);
  if (!read.backupName.empty()) names.push_back(read.backupName);
  if (!read.historyName.empty()) names.push_back(read.historyName);
  if (!std::all_of(names.begin(), names.end(), IsItemName)) return unreadable();
  if (read.logName.empty() && read.backupName.empty()) return unreadable();
  // Every file must be there: an item is renamed into place only whole.
  const fs::path device = folder / PathFromUtf8(read.deviceFolder);
  std::vector<fs::path> files;
  if (!read.logName.empty()) files.push_back(device / kLogFolder / PathFromUtf8(read.logName));
  for (const auto& name : read.backupFiles) files.push_back(device / PathFromUtf8(read.backupName) / PathFromUtf8(name));
  if (!read.historyName.empty()) files.push_back(device / kHistoryServerFolder / PathFromUtf8(read.historyName));
  for (const auto& file : files) {
    // Nothing is followed here either: a link or a folder in a file's place
    // keeps the item, and the send refuses it by name.
    std::error_code error;
    const fs::file_status status = fs::symlink_status(file, error);
    if (error || !fs::exists(status)) return unreadable();
    if (!fs::is_regular_file(status)) continue;
    const auto size = fs::file_size(file, error);
    if (error) return unreadable();
    read.bytes += size;
  }
  return read;
}

void ClearLeftovers(const fs::path& outbox) {
  std::error_code error;
  for (fs::directory_iterator entries(outbox, error), end; !error && entries != end; entries.increment(error)) {
    const std::string name = PathText(entries->path().filename());
    if (name.starts_with(kNewPrefix) || name.starts_with(kSentPrefix)) {
      std::error_code removeError;
      fs::remove_all(entries->path(), removeError);
    }
  }
}

// The item's own record of what it has sent: one line "<bytes> <folder>/<name>"
// for every file this item stored and then saw at its final name with that
// size, appended in one write that the system holds before the next file
// starts, so a kill costs at most the file in flight. The lines go to the
// disk once per folder, when its listing has confirmed them: a power loss
// costs at most the folder in flight, whose files are then sent again,
// since a lost line only ever loses a confirmation. A line
// "- <folder>/<name>" takes a confirmation back (the server no longer
// shows the file so); it reaches the disk at once, as does the name a log
// is given, since losing either could confirm what the server does not
// hold or store a log twice. A file the item did not confirm itself is sent
// again, whatever stands on the server under its name: two backups of one
// device in the same minute share every name.
//
// A log never replaces a log, so it may go under another name than the
// item's: a line "> logit/<item's name> <server name>" is written before
// its store starts. A send that finds such a line without a confirmation
// (killed between the store and the line after it) looks at that name on
// the server before choosing another, so the log is not stored twice.
constexpr const char* kJournalFile = "sent.log";
constexpr std::size_t kMaxJournalBytes = 1 << 20;

class ItemJournal {
 public:
  explicit ItemJournal(fs::path itemFolder) : m_file(std::move(itemFolder) / kJournalFile) {
    auto text = ReadBoundedFile(m_file, kMaxJournalBytes);
    if (!text) return;
    // A line cut short by a power loss ends without its line end and
    // confirms nothing; neither does any line that does not read.
    std::string_view rest = *text;
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      const std::size_t blank = line.find(' ');
      if (blank == std::string_view::npos || blank + 1 == line.size()) continue;
      const std::string key(line.substr(blank + 1));
      const std::string_view count = line.substr(0, blank);
      if (count == ">") {
        const std::size_t split = key.rfind(' ');
        if (split != std::string::npos && split > 0 && split + 1 < key.size()) {
          m_chosen[key.substr(0, split)] = key.substr(split + 1);
        }
        continue;
      }
      std::uint64_t bytes = 0;
      const auto [stop, error] = std::from_chars(count.data(), count.data() + count.size(), bytes);
      if (count == "-") {
        m_confirmed.erase(key);
      } else if (error == std::errc() && stop == count.data() + count.size()) {
        m_confirmed[key] = bytes;
      }
    }
  }

  bool Has(const std::string& key) const { return m_confirmed.count(key) != 0; }
  bool Confirms(const std::string& key, std::uint64_t bytes) const {
    const auto found = m_confirmed.find(key);
    return found != m_confirmed.end() && found->second == bytes;
  }

  Result<void> Confirm(const std::string& key, std::uint64_t bytes) {
    if (Confirms(key, bytes)) return {};
    if (auto written = Write(std::to_string(bytes) + " " + key + "\n", AppendFile::Flush::kToSystem); !written) {
      return written;
    }
    m_confirmed[key] = bytes;
    m_unflushed = true;
    return {};
  }

  // Puts the confirmations written since the last flush on the disk.
  Result<void> Flush() {
    if (!m_unflushed || !m_open) return {};
    if (auto flushed = m_open->FlushToDisk(); !flushed) return flushed;
    m_unflushed = false;
    return {};
  }

  // The server name a file of the item was last given ("logit/<name>").
  std::optional<std::string> Chosen(const std::string& key) const {
    const auto found = m_chosen.find(key);
    if (found == m_chosen.end()) return std::nullopt;
    return found->second;
  }
  Result<void> Choose(const std::string& key, const std::string& name) {
    const auto found = m_chosen.find(key);
    if (found != m_chosen.end() && found->second == name) return {};
    if (auto written = Write("> " + key + " " + name + "\n"); !written) return written;
    m_chosen[key] = name;
    return {};
  }

  Result<void> Withdraw(const std::string& key) {
    if (!Has(key)) return {};
    m_confirmed.erase(key);
    return Write("- " + key + "\n");
  }

 private:
  Result<void> Write(const std::string& line, AppendFile::Flush flush = AppendFile::Flush::kToDisk) {
    if (!m_open) {
      auto opened = AppendFile::Open(m_file);
      if (!opened) return Fail(opened.error());
      m_open.emplace(std::move(*opened));
    }
    if (auto written = m_open->Append({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}, flush);
        !written) {
      return written;
    }
    if (flush == AppendFile::Flush::kToDisk) m_unflushed = false;
    return {};
  }

  fs::path m_file;
  std::map<std::string, std::uint64_t> m_confirmed;
  std::map<std::string, std::string> m_chosen;
  std::optional<AppendFile> m_open;
  bool m_unflushed = false;
};

// kFreeName: a log, which never replaces a file standing under its name
// and goes under the next free one instead.
enum class NameRule { kItemName, kFreeName };

struct SendFile {
  std::string name;
  fs::path local;
  NameRule rule = NameRule::kItemName;
};

// One folder of an item on the server: `sub` below the device folder
// ("logit" or the stamp). `key` names a file in the journal.
struct SendPlan {
  std::string sub;
  std::vector<SendFile> files;
  std::string Key(const SendFile& file) const { return sub + "/" + file.name; }
  std::string Key(const std::string& name) const { return sub + "/" + name; }
};

struct ItemSend {
  FtpSession& session;
  const FtpAccount& account;
  const FtpTimeouts& timeouts;
  TraceLog* trace;
  const OutboxItem& item;
  ItemJournal journal;
  // Where a file of the item went under another name on the server (a log
  // beside one of the same minute): the item's name, the server's.
  std::map<std::string, std::string> renamed;
};

using ListedSizes = std::map<std::string, std::optional<std::uint64_t>>;

Result<ListedSizes> ListedFiles(FtpSession& session) {
  auto entries = session.ListContents();
  if (!entries) return Fail(entries.error());
  ListedSizes sizes;
  for (const FtpEntry& entry : *entries) {
    if (!entry.isFolder) sizes[entry.name] = entry.sizeBytes;
  }
  return sizes;
}

// Whether `name` in the current folder holds exactly `bytes`: a log this
// item stored before a kill took the journal line after it. Logs are a few
// kilobytes, so reading one back costs less than a copy too many.
Result<bool> HoldsOwnBytes(FtpSession& session, const std::string& name, std::span<const std::uint8_t> bytes) {
  auto there = session.Holds(name);
  if (!there) return Fail(there.error());
  if (!*there) return false;
  std::vector<std::uint8_t> buffer(bytes.size() + 1);
  auto read = session.Get(name, buffer);
  if (!read) {
    // Longer, shorter, or not to be read by this account (a drop box):
    // not known as the item's, so the log goes under the next free name,
    // a copy more at worst and never a log replaced.
    const ErrorCode code = read.error().code;
    if (code == ErrorCode::kTooLarge || code == ErrorCode::kTransferIncomplete ||
        code == ErrorCode::kServerRefused || code == ErrorCode::kNotFound) {
      return false;
    }
    return Fail(read.error());
  }
  return *read == bytes.size() && std::equal(bytes.begin(), bytes.end(), buffer.begin());
}

// Sends the files of `plan` this item has not confirmed yet, each followed
// by its entry in the journal, then lists the folder once more: the item's
// part there is done only when every file stands at its final name with
// the item's size (from the listing, or SIZE where the listing has none).
Result<void> SendFolder(ItemSend& send, const SendPlan& plan) {
  FtpSession& session = send.session;
  // The session stands in the device folder (SendItem).
  const std::vector<std::string> folders = {send.item.deviceFolder, plan.sub};
  if (auto entered = session.MakeAndEnterFolders({plan.sub}); !entered) return Fail(entered.error());
  // Each file's name on the server: the item's, or for a log the one its
  // journal chose on an earlier send.
  std::map<std::string, std::string> serverNames;
  for (const SendFile& file : plan.files) {
    const auto chosen = file.rule == NameRule::kFreeName ? send.journal.Chosen(plan.Key(file)) : std::nullopt;
    serverNames[file.name] = chosen ? *chosen : file.name;
  }
  // The listing before the sends only shows whether what the journal
  // confirmed still stands; a folder the item has not confirmed anything
  // in is not listed twice.
  const bool anyConfirmed = std::any_of(plan.files.begin(), plan.files.end(), [&](const SendFile& file) {
    return send.journal.Has(plan.Key(serverNames[file.name]));
  });
  ListedSizes before;
  if (anyConfirmed) {
    auto listed = ListedFiles(session);
    if (!listed) return Fail(listed.error());
    before = std::move(*listed);
  }
  std::map<std::string, std::uint64_t> sizes;
  for (const SendFile& file : plan.files) {
    // Read through nothing but a regular file: a link put in the item's
    // place would upload whatever it points to.
    auto bytes = ReadRegularFile(file.local, kMaxQueuedFileBytes);
    if (!bytes) {
      if (bytes.error().code == ErrorCode::kInvalidArgument) {
        return Fail(ErrorCode::kInvalidArgument, messages::OutboxFileNotRegular(PathText(file.local)));
      }
      return Fail(ErrorCode::kIoError, messages::FileStep(messages::kStepRead, PathText(file.local)) + ": " +
                                           bytes.error().message);
    }
    sizes[file.name] = bytes->size();
    std::string name = serverNames[file.name];
    const auto listed = before.find(name);
    if (send.journal.Confirms(plan.Key(name), bytes->size()) && listed != before.end() &&
        (!listed->second || *listed->second == bytes->size())) {
      continue;
    }
    if (auto withdrawn = send.journal.Withdraw(plan.Key(name)); !withdrawn) return Fail(withdrawn.error());
    const std::span<const std::uint8_t> data{reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()};
    Result<void> sent;
    if (file.rule == NameRule::kFreeName) {
      if (send.journal.Chosen(plan.Key(file))) {
        auto own = HoldsOwnBytes(session, name, data);
        if (!own) return Fail(own.error());
        if (*own) {
          if (auto written = send.journal.Confirm(plan.Key(name), bytes->size()); !written) {
            return Fail(written.error());
          }
          continue;
        }
      }
      auto stored = PutLogUnderFreeName(session, file.name, data, [&](const std::string& candidate) {
        name = candidate;
        return send.journal.Choose(plan.Key(file), candidate);
      });
      if (stored) serverNames[file.name] = name = *stored;
      sent = stored ? Result<void>{} : Result<void>(Fail(stored.error()));
    } else {
      sent = session.PutFromMemory(name, data);
    }
    if (!sent) {
      if (sent.error().code == ErrorCode::kCancelled && !session.StoresDirectly()) {
        session.Close();
        RemoveStoppedUpload(send.account, send.timeouts, send.trace, folders, name);
      }
      return Fail(sent.error());
    }
    // The store came back whole (226), its SIZE matched the bytes sent and
    // the rename onto the final name is done: confirmed at once where the
    // server answers SIZE, else by the listing below.
    const std::optional<std::uint64_t> stored = session.StoredSize();
    if (!stored) continue;
    if (*stored != bytes->size()) {
      return Fail(ErrorCode::kTransferIncomplete, messages::OutboxFileOtherSize(name, *stored, bytes->size()));
    }
    if (auto written = send.journal.Confirm(plan.Key(name), bytes->size()); !written) return Fail(written.error());
  }
  auto after = ListedFiles(session);
  if (!after) return Fail(after.error());
  for (const SendFile& file : plan.files) {
    const std::uint64_t bytes = sizes[file.name];
    const std::string& name = serverNames[file.name];
    const auto listed = after->find(name);
    if (listed == after->end()) {
      (void)send.journal.Withdraw(plan.Key(name));
      return Fail(ErrorCode::kTransferIncomplete, messages::OutboxFileNotConfirmed(name));
    }
    if (!listed->second) {
      // A listing without sizes: the journal holds what SIZE confirmed.
      if (send.journal.Confirms(plan.Key(name), bytes)) continue;
      return Fail(ErrorCode::kTransferIncomplete, messages::OutboxFileNotConfirmed(name));
    }
    if (*listed->second != bytes) {
      (void)send.journal.Withdraw(plan.Key(name));
      return Fail(ErrorCode::kTransferIncomplete, messages::OutboxFileOtherSize(name, *listed->second, bytes));
    }
    if (auto written = send.journal.Confirm(plan.Key(name), bytes); !written) return Fail(written.error());
  }
  if (auto flushed = send.journal.Flush(); !flushed) return Fail(flushed.error());
  // A send killed in the middle of a file left its ".part"; the file is
  // whole now, so the copy goes where the account may delete.
  for (const SendFile& file : plan.files) {
    const std::string& name = serverNames[file.name];
    if (after->count(name + ".part") != 0) (void)session.Remove(name + ".part");
    if (name != file.name) send.renamed[file.name] = name;
  }
  // Back to the device folder, for the item's next folder.
  return session.LeaveFolder();
}

// `logName` is set to the name the item's log stands under on the server.
Result<void> SendItem(FtpSession& session, const FtpAccount& account, const OutboxItem& item, TraceLog* trace,
                      const FtpTimeouts& timeouts, std::string& logName) {
  const fs::path device = item.folder / PathFromUtf8(item.deviceFolder);
  ItemSend send{session, account, timeouts, trace, item, ItemJournal(item.folder), {}};
  // An existing folder makes MKD fail, and that is fine; one that cannot be
  // entered is not.
  (void)session.MakeFolder(item.deviceFolder);
  if (auto entered = session.ChangeFolder(item.deviceFolder); !entered) return Fail(entered.error());
  // The log first, as the live run stores it before the backup.
  if (!item.logName.empty()) {
    const SendPlan log{kLogFolder,
                       {{item.logName, device / kLogFolder / PathFromUtf8(item.logName), NameRule::kFreeName}}};
    if (auto sent = SendFolder(send, log); !sent) return Fail(sent.error());
    const auto renamed = send.renamed.find(item.logName);
    logName = renamed == send.renamed.end() ? item.logName : renamed->second;
  }
  if (!item.backupName.empty()) {
    SendPlan backup{item.backupName, {}};
    for (const auto& name : item.backupFiles) {
      backup.files.push_back({name, device / PathFromUtf8(item.backupName) / PathFromUtf8(name)});
    }
    if (auto sent = SendFolder(send, backup); !sent) return Fail(sent.error());
  }
  if (!item.historyName.empty()) {
    const std::string folder(kHistoryServerFolder);
    const SendPlan record{folder, {{item.historyName, device / folder / PathFromUtf8(item.historyName)}}};
    if (auto sent = SendFolder(send, record); !sent) return Fail(sent.error());
  }
  // Back to where the login started, for the next item.
  return session.LeaveFolder();
}

}  // namespace

fs::path OutboxFolder() {
  if (fs::path named = conf_text::PathFromEnvironment("FERROWICK_OUTBOX"); !named.empty()) return named;
  const fs::path data = conf_text::DataFolder();
  return data.empty() ? fs::path() : data / "outbox";
}

Result<OutboxItem> QueueUpload(const fs::path& outbox, const QueuedUpload& upload, const ServerSettings& settings,
                               std::chrono::system_clock::time_point now) {
  if (outbox.empty()) return Fail(ErrorCode::kNotFound, std::string(messages::kOutboxFolderUnknown));
  if (auto made = MakePrivateFolders(outbox); !made) return Fail(made.error());
  // A send clears away half-built items: it must not meet this one.
  auto lock = AppendFile::Open(outbox / kLockFile);
  if (!lock) return Fail(lock.error());

  const std::string base = UtcId(now, "%Y%m%dT%H%M%SZ") + "_" + upload.deviceFolder;
  std::string id = base;
  for (int suffix = 2; fs::exists(outbox / PathFromUtf8(id)) && suffix <= kMaxIdSuffix; ++suffix) {
    id = base + "_" + std::to_string(suffix);
  }
  const fs::path building = outbox / PathFromUtf8(std::string(kNewPrefix) + id);
  std::error_code error;
  fs::remove_all(building, error);
  const fs::path device = building / PathFromUtf8(upload.deviceFolder);

  json item = {{"created", UtcId(now, "%Y-%m-%dT%H:%M:%SZ")},
               {"host", settings.host},
               {"port", settings.port},
               {"user", settings.uploadUser},
               {"deviceFolder", upload.deviceFolder}};
  const auto fail = [&building](Error failure) {
    std::error_code removeError;
    fs::remove_all(building, removeError);
    return Fail(std::move(failure));
  };
  if (!upload.logName.empty()) {
    if (auto made = MakePrivateFolders(device / kLogFolder); !made) return fail(made.error());
    if (auto written = WriteNewFileDurably(device / kLogFolder / PathFromUtf8(upload.logName), upload.log); !written) {
      return fail(written.error());
    }
    item["log"] = upload.logName;
  }
  if (!upload.backupName.empty()) {
    auto files = FolderFiles(upload.backupFolder);
    if (!files) return fail(files.error());
    const fs::path target = device / PathFromUtf8(upload.backupName);
    if (auto made = MakePrivateFolders(target); !made) return fail(made.error());
    std::vector<std::string> names;
    for (const fs::path& file : *files) {
      if (auto copied = CopyInto(file, target / file.filename()); !copied) return fail(copied.error());
      names.push_back(PathText(file.filename()));
    }
    item["backup"] = upload.backupName;
    item["files"] = names;
  }
  // The journal is made with the item, empty, so that a send only appends.
  if (auto written = WriteNewFileDurably(building / kJournalFile, {}); !written) return fail(written.error());
  const std::string text = item.dump(2) + "\n";
  if (auto written = WriteNewFileDurably(building / kItemFile, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      !written) {
    return fail(written.error());
  }
  // On the disk under its final name before the backup calls it queued: a
  // power loss must not take the rename back and leave a hidden folder that
  // the next send clears away.
  const fs::path placed = outbox / PathFromUtf8(id);
  if (auto moved = MoveFolderDurably(building, placed); !moved) return fail(moved.error());
  return ReadItem(placed);
}

Result<void> AddHistoryRecord(const fs::path& itemFolder, const std::string& fileName, std::string_view line) {
  if (!IsItemName(fileName)) return Fail(ErrorCode::kInvalidArgument, messages::NotAPlainFileName(fileName));
  // A send must not take the item away, nor meet it half changed.
  auto lock = AppendFile::Open(itemFolder.parent_path() / kLockFile);
  if (!lock) return Fail(lock.error());
  auto item = ReadItem(itemFolder);
  if (!item) return Fail(ErrorCode::kNotFound, item.error().message);
  auto text = ReadBoundedFile(itemFolder / kItemFile, kMaxItemFileBytes);
  if (!text) return Fail(text.error());
  json described = json::parse(*text, nullptr, false);
  if (!described.is_object()) return Fail(ErrorCode::kNotFound, messages::OutboxItemUnreadable(item->id));

  const fs::path folder = itemFolder / PathFromUtf8(item->deviceFolder) / kHistoryServerFolder;
  if (auto made = MakePrivateFolders(folder); !made) return Fail(made.error());
  const std::string bytes = std::string(line) + "\n";
  // The file first, then the item names it: a kill between the two leaves
  // a file no send looks at, never a name without its file.
  if (auto written = WriteNewFileDurably(folder / PathFromUtf8(fileName),
                                         {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      !written) {
    return Fail(written.error());
  }
  described["history"] = fileName;
  const std::string updated = described.dump(2) + "\n";
  return ReplaceFileDurably(itemFolder / kItemFile,
                            {reinterpret_cast<const std::uint8_t*>(updated.data()), updated.size()},
                            FileReaders::kOwnerOnly);
}

Result<OutboxContents> ReadOutbox(const fs::path& outbox) {
  OutboxContents contents;
  if (outbox.empty()) return Fail(ErrorCode::kNotFound, std::string(messages::kOutboxFolderUnknown));
  std::error_code error;
  if (!fs::exists(outbox, error)) return contents;
  fs::directory_iterator entries(outbox, error);
  if (error) return Fail(FileError(messages::kStepRead, outbox, error));
  for (const auto& entry : entries) {
    const std::string name = PathText(entry.path().filename());
    std::error_code typeError;
    if (name.starts_with(".") || !entry.is_directory(typeError)) continue;
    if (auto item = ReadItem(entry.path())) {
      contents.items.push_back(std::move(*item));
    } else {
      contents.unreadable.push_back(name);
    }
  }
  std::sort(contents.items.begin(), contents.items.end(),
            [](const OutboxItem& left, const OutboxItem& right) { return left.id < right.id; });
  std::sort(contents.unreadable.begin(), contents.unreadable.end());
  return contents;
}

bool SameServer(const OutboxItem& item, const ServerSettings& settings) {
  return conf_text::Lower(item.host) == conf_text::Lower(settings.host) && item.port == settings.port &&
         item.user == settings.uploadUser;
}

OutboxSent SendOutbox(const fs::path& outbox, const ServerSettings& settings, Feedback& feedback, TraceLog* trace,
                      const FtpTimeouts& timeouts) {
  OutboxSent result;
  std::error_code error;
  if (outbox.empty() || !fs::exists(outbox, error)) return result;
  auto lock = AppendFile::Open(outbox / kLockFile);
  if (!lock) {
    result.problems.push_back(lock.error().message);
    result.waiting = OutboxWaiting(outbox);
    return result;
  }
  ClearLeftovers(outbox);
  auto contents = ReadOutbox(outbox);
  if (!contents) {
    result.problems.push_back(contents.error().message);
    return result;
  }
  for (const auto& name : contents->unreadable) result.problems.push_back(messages::OutboxItemUnreadable(name));
  // One login for every item: the items of this send all go to one server
  // and account.
  const FtpAccount account = UploadAccount(settings);
  std::unique_ptr<FtpSession> session;
  std::future<void> removing;
  bool stopped = false;
  for (const OutboxItem& item : contents->items) {
    if (!SameServer(item, settings)) {
      ++result.otherServer;
      ++result.waiting;
      continue;
    }
    if (stopped || OperationCancel().IsRequested()) {
      ++result.waiting;
      continue;
    }
    if (!session) {
      session = std::make_unique<FtpSession>(account, timeouts, trace, &feedback);
      if (auto connected = session->Connect(); !connected) {
        result.problems.push_back(messages::OutboxItemNotSent(item.id, connected.error().message));
        result.serverUnreachable = connected.error().code == ErrorCode::kServerUnreachable;
        ++result.waiting;
        stopped = true;
        continue;
      }
    }
    std::string logName;
    if (auto sent = SendItem(*session, account, item, trace, timeouts, logName); !sent) {
      result.problems.push_back(messages::OutboxItemNotSent(item.id, sent.error().message));
      result.serverUnreachable = sent.error().code == ErrorCode::kServerUnreachable;
      ++result.waiting;
      stopped = true;
      continue;
    }
    // Out of the way in one step first: a kill while the files are being
    // deleted must not leave a part of the item that looks like a whole one.
    // The rename need not be on the disk before the next item: should a
    // power loss take it back, the item's journal confirms every file and
    // the next send only lists them.
    const fs::path sentFolder = outbox / PathFromUtf8(std::string(kSentPrefix) + item.id);
    std::error_code moveError;
    fs::rename(item.folder, sentFolder, moveError);
    if (moveError) {
      result.problems.push_back(messages::OutboxItemNotSent(item.id, FileError(messages::kStepRename, item.folder, moveError).message));
      ++result.waiting;
      continue;
    }
    // The deleting goes on beside the next item's transfers; one at a time.
    if (removing.valid()) removing.wait();
    removing = std::async(std::launch::async, [sentFolder] {
      std::error_code removeError;
      fs::remove_all(sentFolder, removeError);
    });
    ++result.sent;
    result.sentIds.push_back(item.id);
    if (!logName.empty()) result.logs.push_back({item.id, item.deviceFolder, item.logName, logName});
    feedback.Note(messages::OutboxItemSent(item.id));
  }
  result.waiting += contents->unreadable.size();
  if (removing.valid()) removing.wait();
  return result;
}

std::size_t OutboxWaiting(const fs::path& outbox) {
  auto contents = ReadOutbox(outbox);
  return contents ? contents->items.size() + contents->unreadable.size() : 0;
}

}  // namespace fw
