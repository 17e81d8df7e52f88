#include "history/history_witness.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "core/messages.h"
#include "history/service_history.h"
#include "core/this_computer.h"
#include "server/history_upload.h"

namespace fw {
namespace {

// A record is one line of at most 16 MiB, and its copy holds a line end.
constexpr std::size_t kLargestCopy = 16u * 1024u * 1024u + 1u;

// A device's folder on the server: its number, ten hex digits.
bool IsDeviceFolder(const std::string& name) {
  return name.size() == 10 &&
         std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

struct LocalRecord {
  std::size_t line = 0;
  std::string sha256;  // of the line and its line end, as the copy holds it
};

std::string Sha256Of(std::string_view bytes) {
  return Sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace

Result<HistoryWitnessReport> CompareHistoryWithServer(const std::filesystem::path& file, const ServerSettings& settings,
                                                      TraceLog* trace, const FtpTimeouts& timeouts) {
  // Device -> copy name -> the local record it belongs to. The hash stands
  // in for the line, so a long history costs little memory.
  std::map<std::string, std::map<std::string, LocalRecord>> local;
  HistoryWitnessReport report;
  auto read = ForEachHistoryEntry(file, [&](const HistoryEntry& entry) {
    if (!entry.record.deviceNumber || !IsDeviceFolder(*entry.record.deviceNumber)) return;
    local[*entry.record.deviceNumber][HistoryServerFileName(entry.record)] =
        LocalRecord{entry.line, Sha256Of(entry.stored + "\n")};
    ++report.compared;
  });
  if (!read) return Fail(read.error());

  FtpSession session(UploadAccount(settings), timeouts, trace);
  if (auto connected = session.Connect(); !connected) return Fail(connected.error());
  auto top = session.ListContents();
  if (!top) return Fail(top.error());
  std::set<std::string> devices;
  for (const auto& [device, records] : local) devices.insert(device);
  for (const FtpEntry& entry : *top) {
    if (entry.isFolder && IsDeviceFolder(entry.name)) devices.insert(entry.name);
  }

  const std::string thisComputer = HistoryServerFileSuffix(ComputerName());
  std::vector<std::pair<std::size_t, std::string>> byLine;
  std::vector<std::string> missingHere;
  std::vector<std::uint8_t> copy;
  for (const std::string& device : devices) {
    const std::map<std::string, LocalRecord> none;
    const auto found = local.find(device);
    const std::map<std::string, LocalRecord>& records = found != local.end() ? found->second : none;
    const std::string folder = device + "/" + std::string(kHistoryServerFolder) + "/";
    // A device folder without a history folder holds no copies.
    std::map<std::string, std::optional<std::uint64_t>> copies;
    int depth = 0;
    // A folder that is not there answers 550; anything else (a lost
    // connection) must not pass for copies that are missing.
    const auto enter = [&session, &depth](const std::string& name) -> Result<bool> {
      auto entered = session.ChangeFolder(name);
      if (!entered && entered.error().code != ErrorCode::kNotFound) return Fail(entered.error());
      if (entered) ++depth;
      return entered.has_value();
    };
    auto inDevice = enter(device);
    if (!inDevice) return Fail(inDevice.error());
    auto inHistory = *inDevice ? enter(std::string(kHistoryServerFolder)) : Result<bool>(false);
    if (!inHistory) return Fail(inHistory.error());
    if (*inHistory) {
      auto listed = session.ListContents();
      if (!listed) return Fail(listed.error());
      for (const FtpEntry& entry : *listed) {
        if (!entry.isFolder) copies[entry.name] = entry.sizeBytes;
      }
    }
    for (const auto& [name, record] : records) {
      const auto onServer = copies.find(name);
      if (onServer == copies.end()) {
        byLine.emplace_back(record.line, messages::HistoryMissingOnServer(record.line, folder + name));
        continue;
      }
      if (copy.empty()) copy.resize(kLargestCopy);
      auto got = session.Get(name, copy, {}, DownloadExpectation{onServer->second, UnknownSize::kAccept});
      if (!got) return Fail(got.error());
      const std::string_view bytes(reinterpret_cast<const char*>(copy.data()), *got);
      if (Sha256Of(bytes) != record.sha256) {
        byLine.emplace_back(record.line, messages::HistoryDiffersFromServer(record.line, folder + name));
      }
    }
    for (const auto& [name, size] : copies) {
      if (records.count(name) == 0 && name.size() > thisComputer.size() && name.ends_with(thisComputer)) {
        missingHere.push_back(messages::HistoryMissingHere(folder + name));
      }
    }
    for (; depth > 0; --depth) {
      if (auto up = session.LeaveFolder(); !up) return Fail(up.error());
    }
  }
  std::sort(byLine.begin(), byLine.end());
  for (auto& [line, text] : byLine) report.differences.push_back(std::move(text));
  for (auto& text : missingHere) report.differences.push_back(std::move(text));
  return report;
}

}  // namespace fw
