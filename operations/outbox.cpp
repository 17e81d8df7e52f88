#include "operations/outbox.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/append_file.h"
#include "core/cancel.h"
#include "core/file_io.h"
#include "core/messages.h"
#include "core/text.h"
#include "server/conf_text.h"
#include "server/ftp_listing.h"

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
    if (!entry.is_regular_file(typeError)) continue;
    if (IsDurableTemporaryName(PathText(entry.path().filename()))) continue;
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& left, const fs::path& right) { return left.filename() < right.filename(); });
  return files;
}

Result<void> CopyInto(const fs::path& source, const fs::path& target) {
  auto bytes = ReadBoundedFile(source, kMaxQueuedFileBytes);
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
  } catch (const json::exception&) {
    return unreadable();
  }
  std::vector<std::string> names = read.backupFiles;
  names.push_back(read.deviceFolder);
  if (!read.logName.empty()) names.push_back(read.logName);
  if (!read.backupName.empty()) names.push_back(read.backupName);
  if (!std::all_of(names.begin(), names.end(), IsItemName)) return unreadable();
  if (read.logName.empty() && read.backupName.empty()) return unreadable();
  // Every file must be there: an item is renamed into place only whole.
  const fs::path device = folder / PathFromUtf8(read.deviceFolder);
  std::vector<fs::path> files;
  if (!read.logName.empty()) files.push_back(device / kLogFolder / PathFromUtf8(read.logName));
  for (const auto& name : read.backupFiles) files.push_back(device / PathFromUtf8(read.backupName) / PathFromUtf8(name));
  for (const auto& file : files) {
    std::error_code error;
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

struct SendFile {
  std::string name;
  fs::path local;
};

// Sends `files` into `folders` on the server and checks that each is
// listed there with its size afterwards. A file listed already with its
// size was stored by an earlier send that was cut off before the item
// could be removed: it is not sent twice.
Result<void> SendFolder(const FtpAccount& account, const FtpTimeouts& timeouts, TraceLog* trace,
                        const std::vector<std::string>& folders, const std::vector<SendFile>& files) {
  FtpSession session(account, timeouts, trace);
  if (auto connected = session.Connect(); !connected) return Fail(connected.error());
  if (auto entered = session.MakeAndEnterFolders(folders); !entered) return Fail(entered.error());
  const auto listedSizes = [&session]() -> Result<std::map<std::string, std::optional<std::uint64_t>>> {
    auto entries = session.List();
    if (!entries) return Fail(entries.error());
    std::map<std::string, std::optional<std::uint64_t>> sizes;
    for (const FtpEntry& entry : *entries) {
      if (!entry.isFolder) sizes[entry.name] = entry.sizeBytes;
    }
    return sizes;
  };
  const auto listedWith = [](const auto& sizes, const std::string& name, std::uint64_t bytes) {
    const auto found = sizes.find(name);
    // A listing without sizes (NLST) can only show the name.
    return found != sizes.end() && (!found->second || *found->second == bytes);
  };
  auto before = listedSizes();
  if (!before) return Fail(before.error());
  std::map<std::string, std::uint64_t> localSizes;
  for (const SendFile& file : files) {
    std::error_code error;
    localSizes[file.name] = fs::file_size(file.local, error);
    if (error) return Fail(FileError(messages::kStepRead, file.local, error));
    if (listedWith(*before, file.name, localSizes[file.name])) continue;
    if (auto sent = session.PutFile(file.name, file.local); !sent) {
      if (sent.error().code == ErrorCode::kCancelled && !session.StoresDirectly()) {
        session.Close();
        RemoveStoppedUpload(account, timeouts, trace, folders, file.name);
      }
      return Fail(sent.error());
    }
  }
  auto after = listedSizes();
  if (!after) return Fail(after.error());
  for (const SendFile& file : files) {
    if (!listedWith(*after, file.name, localSizes[file.name])) {
      return Fail(ErrorCode::kTransferIncomplete, messages::OutboxFileNotConfirmed(file.name));
    }
  }
  // A send killed in the middle of a file left its ".part"; the file is
  // whole now, so the copy goes where the account may delete.
  for (const SendFile& file : files) {
    if (after->count(file.name + ".part") != 0) (void)session.Remove(file.name + ".part");
  }
  return {};
}

Result<void> SendItem(const OutboxItem& item, const ServerSettings& settings, TraceLog* trace,
                      const FtpTimeouts& timeouts) {
  const FtpAccount account = MakeAccount(settings, settings.uploadUser, settings.uploadPassword);
  const fs::path device = item.folder / PathFromUtf8(item.deviceFolder);
  // The log first, as the live run stores it before the backup.
  if (!item.logName.empty()) {
    const SendFile log{item.logName, device / kLogFolder / PathFromUtf8(item.logName)};
    if (auto sent = SendFolder(account, timeouts, trace, {item.deviceFolder, kLogFolder}, {log}); !sent) {
      return Fail(sent.error());
    }
  }
  if (!item.backupName.empty()) {
    std::vector<SendFile> files;
    for (const auto& name : item.backupFiles) {
      files.push_back({name, device / PathFromUtf8(item.backupName) / PathFromUtf8(name)});
    }
    if (auto sent = SendFolder(account, timeouts, trace, {item.deviceFolder, item.backupName}, files); !sent) {
      return Fail(sent.error());
    }
  }
  return {};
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
    if (auto sent = SendItem(item, settings, trace, timeouts); !sent) {
      result.problems.push_back(messages::OutboxItemNotSent(item.id, sent.error().message));
      result.serverUnreachable = sent.error().code == ErrorCode::kServerUnreachable;
      ++result.waiting;
      stopped = true;
      continue;
    }
    // Out of the way in one step first: a kill while the files are being
    // deleted must not leave a part of the item that looks like a whole one.
    const fs::path sentFolder = outbox / PathFromUtf8(std::string(kSentPrefix) + item.id);
    if (auto moved = MoveFolderDurably(item.folder, sentFolder); !moved) {
      result.problems.push_back(messages::OutboxItemNotSent(item.id, moved.error().message));
      ++result.waiting;
      continue;
    }
    fs::remove_all(sentFolder, error);
    ++result.sent;
    result.sentIds.push_back(item.id);
    feedback.Note(messages::OutboxItemSent(item.id));
  }
  result.waiting += contents->unreadable.size();
  return result;
}

std::size_t OutboxWaiting(const fs::path& outbox) {
  auto contents = ReadOutbox(outbox);
  return contents ? contents->items.size() + contents->unreadable.size() : 0;
}

}  // namespace fw
