// The bench driver behind bench/run: runs one transfer through the program's
// own device and server code and prints what it cost as one JSON object.
//
//   fw_bench serial-log PORT            ReadDeviceLog from the device on PORT
//   fw_bench serial-image PORT FILE     SendImage of the framed image FILE
//   fw_bench ftp-get CONFIG NAME [--used-buffer]
//                                       download NAME with the upload account,
//                                       into a transfer buffer that has carried
//                                       an earlier transfer with --used-buffer
//   fw_bench ftp-put-log CONFIG BYTES ROUND
//                                       UploadLog of a log of BYTES bytes, named
//                                       as if ROUND minutes later, so that every
//                                       round stores a new file as in the field
//   fw_bench first-touch                the cost of writing a new transfer
//                                       buffer for the first time
//   fw_bench outbox-vs-live CONFIG WORK ITEMS FILES BYTES ROUND
//                                       ITEMS backups of FILES files of BYTES
//                                       bytes each, uploaded live one backup
//                                       at a time, and sent from the outbox
//                                       in one send; ROUND picks which goes
//                                       first and keeps the names apart
//
// CONFIG is a ferrowick.conf, so that no password is on a command line.
// FW_BENCH_TRACE=FILE in the environment writes the FTP conversation there,
// with times, to see where an FTP figure's time goes.
//
// The serial figures cover the exchange alone (after the identification that
// every device operation starts with): wall time, this process's CPU time,
// the system calls on the port (in all, and from the start of the data phase,
// which the progress range marks) and the progress updates that reached the
// front end.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/counting_feedback.h"
#include "core/clock.h"
#include "core/progress.h"
#include "core/state.h"
#include "core/trace.h"
#include "device/device_commands.h"
#include "device/serial_link.h"
#include "device/serial_port_posix.h"
#include "outbox/outbox.h"
#include "server/backup_upload.h"
#include "server/ftp_session.h"
#include "server/log_upload.h"
#include "server/server_settings.h"

namespace fw::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& value) { return static_cast<double>(value.tv_sec) + value.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double SecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

int Usage() {
  std::fprintf(stderr,
               "usage: fw_bench serial-log PORT | serial-image PORT FILE | ftp-get CONFIG NAME [--used-buffer] | "
               "ftp-put-log CONFIG BYTES ROUND | first-touch | outbox-vs-live CONFIG WORK ITEMS FILES BYTES ROUND\n");
  return 2;
}

int Failed(const std::string& what) {
  std::fprintf(stderr, "fw_bench: %s\n", what.c_str());
  return 1;
}

// What one measured stretch cost; the port's call counter is read by the
// caller, which owns the port.
struct Meter {
  SteadyClock::time_point start = SteadyClock::now();
  double cpuStart = CpuSeconds();

  nlohmann::json Read(std::uint64_t bytes, const CountingFeedback& feedback) const {
    return {{"bytes", bytes},
            {"seconds", SecondsSince(start)},
            {"cpu_seconds", CpuSeconds() - cpuStart},
            {"progress_updates", feedback.Updates()},
            {"progress_peak_per_second", feedback.PeakPerSecond()}};
  }
};

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int RunSerial(const std::string& portName, const std::string& imageFile) {
  TransferBuffers buffers;
  std::size_t imageLength = 0;
  if (!imageFile.empty()) {
    auto image = ReadWholeFile(imageFile);
    if (!image || image->size() > kTransferBufferSize) return Failed("cannot use " + imageFile);
    std::copy(image->begin(), image->end(), buffers.Transfer().begin());
    imageLength = image->size();
  }

  PosixSerialPort port;
  SystemClock clock;
  CountingFeedback feedback;
  SerialLink link(port, feedback, clock);
  if (!link.OpenPort(portName)) return Failed("cannot open " + portName);
  if (!IdentifyDevice(link)) return Failed("the device did not identify itself");

  feedback.Reset();
  const std::uint64_t callsBefore = port.CallCount();
  std::uint64_t callsAtDataPhase = 0;
  feedback.OnRange([&] { callsAtDataPhase = port.CallCount(); });
  const Meter meter;
  nlohmann::json result;
  if (imageFile.empty()) {
    auto read = ReadDeviceLog(link, buffers.Transfer());
    if (!read) return Failed(read.error().message);
    result = meter.Read(read->bytes.size(), feedback);
  } else {
    const auto image = buffers.Transfer().first(imageLength);
    if (!SendImage(link, image, "bench.bin", clock.WallNow()).Taken()) return Failed("the device did not take the image");
    result = meter.Read(imageLength, feedback);
    result["blocks"] = imageLength / protocol::kFramedGroupSize + 1;
  }
  result["port_calls"] = port.CallCount() - callsBefore;
  result["data_phase_port_calls"] = port.CallCount() - callsAtDataPhase;
  link.ClosePort();
  std::printf("%s\n", result.dump().c_str());
  return 0;
}

Result<ServerSettings> Settings(const std::string& path) { return LoadServerSettings(std::filesystem::path(path)); }

// libcurl's one-time start-up (OpenSSL reads its configuration) takes a few
// milliseconds; curl's --write-out time leaves its own out, so ours is done
// before the clock starts too.
void StartLibcurl() { FtpSession unused(FtpAccount{}); }

std::unique_ptr<TraceLog> TraceFromEnvironment() {
  const char* path = std::getenv("FW_BENCH_TRACE");
  return path != nullptr ? std::make_unique<TraceLog>(path) : nullptr;
}

enum class BufferUse { kFresh, kUsed };

int RunFtpGet(const std::string& configPath, const std::string& name, BufferUse use) {
  auto settings = Settings(configPath);
  if (!settings) return Failed(settings.error().message);
  TransferBuffers buffers;
  if (use == BufferUse::kUsed) std::fill_n(buffers.Transfer().begin(), kTransferBufferSize, 0);
  StartLibcurl();
  SystemClock clock;
  CountingFeedback feedback;
  const Meter meter;
  // Progress goes the way the firmware download passes it on.
  std::optional<ProgressReporter> progress;
  const auto trace = TraceFromEnvironment();
  FtpSession session(UploadAccount(*settings), {}, trace.get());
  if (auto connected = session.Connect(); !connected) return Failed(connected.error().message);
  auto got = session.Get(name, buffers.Transfer(), [&](std::uint64_t done, std::uint64_t total) {
    if (!progress && total > 0) progress.emplace(feedback, clock, total);
    if (progress) progress->Update(done);
  });
  if (progress) progress->Finish();
  session.Close();
  if (!got) return Failed(got.error().message);
  std::printf("%s\n", meter.Read(*got, feedback).dump().c_str());
  return 0;
}

// The system clock, `offset` ahead: the log's name is the minute it was read.
class ShiftedClock final : public Clock {
 public:
  explicit ShiftedClock(std::chrono::minutes offset) : m_offset(offset) {}
  std::chrono::steady_clock::time_point Now() override { return m_clock.Now(); }
  std::chrono::system_clock::time_point WallNow() override { return m_clock.WallNow() + m_offset; }
  void Sleep(std::chrono::milliseconds duration) override { m_clock.Sleep(duration); }

 private:
  SystemClock m_clock;
  std::chrono::minutes m_offset;
};

int RunFtpPutLog(const std::string& configPath, const std::string& bytesText, const std::string& roundText) {
  auto settings = Settings(configPath);
  if (!settings) return Failed(settings.error().message);
  const std::size_t length = std::strtoull(bytesText.c_str(), nullptr, 10);
  if (length == 0 || length > kTransferBufferSize) return Failed("a log of 1 to 16777216 bytes");
  TransferBuffers buffers;
  const std::span<std::uint8_t> log = buffers.Transfer().first(length);
  // Lines of text, as a log holds them.
  static constexpr char kLine[] = "0123456789\r\n";
  for (std::size_t i = 0; i < length; ++i) log[i] = static_cast<std::uint8_t>(kLine[i % 12]);
  const std::string deviceFolder = "BENCH00001";
  StartLibcurl();
  ShiftedClock clock(std::chrono::minutes(std::strtol(roundText.c_str(), nullptr, 10)));
  CountingFeedback feedback;
  const Meter meter;
  const auto trace = TraceFromEnvironment();
  std::string logName = LogFileName(clock.WallNow());
  if (UploadLog(log, deviceFolder, logName, *settings, feedback, trace.get()) != LogUpload::kStored) {
    return Failed("the log was not stored");
  }
  auto result = meter.Read(length, feedback);
  result["file"] = deviceFolder + "/logit/" + logName;
  std::printf("%s\n", result.dump().c_str());
  return 0;
}

// The outbox's send against the live backup upload of the same files: the
// per-file cost of the journal, the listings before and after, and the
// login it shares over every item.
int RunOutboxVersusLive(const std::vector<std::string>& arguments) {
  auto settings = Settings(arguments[1]);
  if (!settings) return Failed(settings.error().message);
  const std::filesystem::path work = arguments[2];
  const int items = std::atoi(arguments[3].c_str());
  const int files = std::atoi(arguments[4].c_str());
  const std::size_t bytes = std::strtoull(arguments[5].c_str(), nullptr, 10);
  const int round = std::atoi(arguments[6].c_str());
  if (items < 1 || files < 1 || bytes < 1) return Failed("ITEMS, FILES and BYTES must be at least 1");
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  std::vector<std::pair<std::string, std::filesystem::path>> backups;
  for (int item = 0; item < items; ++item) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026.12.%02d_%02d.%02d", 1 + round % 28, item / 60, item % 60);
    const std::filesystem::path folder = work / "bak" / stamp;
    std::filesystem::create_directories(folder);
    for (int file = 1; file <= files; ++file) {
      std::ofstream(folder / (std::to_string(file) + "_Modul.bin"), std::ios::binary)
          << std::string(bytes, static_cast<char>('A' + (item + file) % 26));
    }
    backups.emplace_back(stamp, folder);
  }
  StartLibcurl();
  CountingFeedback feedback;
  const auto trace = TraceFromEnvironment();
  const auto live = [&]() -> std::optional<double> {
    const auto start = SteadyClock::now();
    for (const auto& [stamp, folder] : backups) {
      if (!UploadBackupFolder(folder, "BENCHLIVE1", stamp, *settings, feedback, trace.get())) return std::nullopt;
    }
    return SecondsSince(start);
  };
  const auto outbox = [&]() -> std::optional<double> {
    const std::filesystem::path box = work / "outbox";
    for (const auto& [stamp, folder] : backups) {
      QueuedUpload upload{"BENCHOUTB1", "", {}, stamp, folder};
      if (!QueueUpload(box, upload, *settings, std::chrono::system_clock::now())) return std::nullopt;
    }
    const auto start = SteadyClock::now();
    const OutboxSent sent = SendOutbox(box, *settings, feedback, trace.get());
    const double seconds = SecondsSince(start);
    if (sent.sent != backups.size()) return std::nullopt;
    return seconds;
  };
  std::optional<double> liveSeconds;
  std::optional<double> outboxSeconds;
  if (round % 2 == 0) {
    liveSeconds = live();
    outboxSeconds = outbox();
  } else {
    outboxSeconds = outbox();
    liveSeconds = live();
  }
  if (!liveSeconds || !outboxSeconds) return Failed("an upload failed");
  const double total = static_cast<double>(items) * files;
  const nlohmann::json result = {{"files", items * files},
                                 {"live_seconds_per_file", *liveSeconds / total},
                                 {"outbox_seconds_per_file", *outboxSeconds / total}};
  std::printf("%s\n", result.dump().c_str());
  return 0;
}

// The kernel maps the pages of a new buffer on their first write; on some
// virtual machines that costs more than the transfer that fills them. Each
// device run allocates its buffers anew, so a run pays this once for each
// buffer it fills.
int RunFirstTouch() {
  TransferBuffers buffers;
  const std::span<std::uint8_t> transfer = buffers.Transfer();
  const auto start = SteadyClock::now();
  std::fill_n(transfer.begin(), kTransferBufferSize, 1);
  const double seconds = SecondsSince(start);
  // The last byte goes out with the figure, so the writes cannot be left out.
  const nlohmann::json result = {
      {"bytes", kTransferBufferSize}, {"seconds", seconds}, {"check", transfer[kTransferBufferSize - 1]}};
  std::printf("%s\n", result.dump().c_str());
  return 0;
}

}  // namespace
}  // namespace fw::bench

int main(int argc, char** argv) {
  using namespace fw::bench;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 2 && arguments[0] == "serial-log") return RunSerial(arguments[1], "");
  if (arguments.size() == 3 && arguments[0] == "serial-image") return RunSerial(arguments[1], arguments[2]);
  if (arguments.size() == 3 && arguments[0] == "ftp-get") {
    return RunFtpGet(arguments[1], arguments[2], BufferUse::kFresh);
  }
  if (arguments.size() == 4 && arguments[0] == "ftp-get" && arguments[3] == "--used-buffer") {
    return RunFtpGet(arguments[1], arguments[2], BufferUse::kUsed);
  }
  if (arguments.size() == 1 && arguments[0] == "first-touch") return RunFirstTouch();
  if (arguments.size() == 4 && arguments[0] == "ftp-put-log") {
    return RunFtpPutLog(arguments[1], arguments[2], arguments[3]);
  }
  if (arguments.size() == 7 && arguments[0] == "outbox-vs-live") return RunOutboxVersusLive(arguments);
  return Usage();
}
