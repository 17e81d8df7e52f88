// The bench driver behind bench/run: runs one transfer through the program's
// own device and server code and prints what it cost as one JSON object.
//
//   fw_bench serial-log PORT            ReadDeviceLog from the device on PORT
//   fw_bench serial-image PORT FILE     SendImage of the framed image FILE
//   fw_bench ftp-get CONFIG NAME        download NAME with the upload account
//   fw_bench ftp-put-log CONFIG BYTES   UploadLog of a log of BYTES bytes
//
// CONFIG is a ferrowick.conf, so that no password is on a command line. The
// serial figures cover the exchange alone (after the identification that
// every device operation starts with): wall time, this process's CPU time,
// the system calls on the port and the progress updates that reached the
// front end.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/counting_feedback.h"
#include "core/clock.h"
#include "core/progress.h"
#include "core/state.h"
#include "device/device_commands.h"
#include "device/serial_link.h"
#include "device/serial_port_posix.h"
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
               "usage: fw_bench serial-log PORT | serial-image PORT FILE | ftp-get CONFIG NAME | "
               "ftp-put-log CONFIG BYTES\n");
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
  ProgramState state;
  std::size_t imageLength = 0;
  if (!imageFile.empty()) {
    auto image = ReadWholeFile(imageFile);
    if (!image || image->size() > kTransferBufferSize) return Failed("cannot use " + imageFile);
    std::copy(image->begin(), image->end(), state.transferBuffer.get());
    imageLength = image->size();
  }

  PosixSerialPort port;
  SystemClock clock;
  CountingFeedback feedback;
  SerialLink link(port, feedback, clock);
  if (link.OpenPort(portName) == 0) return Failed("cannot open " + portName);
  if (IdentifyDevice(link, state) == 0) return Failed("the device did not identify itself");

  feedback.Reset();
  const std::uint64_t callsBefore = port.CallCount();
  const Meter meter;
  nlohmann::json result;
  if (imageFile.empty()) {
    auto read = ReadDeviceLog(link, state);
    if (!read) return Failed(read.error().message);
    result = meter.Read(state.logLength, feedback);
  } else {
    state.transferLength = imageLength;
    if (SendImage(link, state, "bench.bin", clock.WallNow()) != 0) return Failed("the device did not take the image");
    result = meter.Read(imageLength, feedback);
    result["blocks"] = imageLength / protocol::kFramedGroupSize + 1;
  }
  result["port_calls"] = port.CallCount() - callsBefore;
  link.ClosePort();
  std::printf("%s\n", result.dump().c_str());
  return 0;
}

Result<ServerSettings> Settings(const std::string& path) { return LoadServerSettings(std::filesystem::path(path)); }

int RunFtpGet(const std::string& configPath, const std::string& name) {
  auto settings = Settings(configPath);
  if (!settings) return Failed(settings.error().message);
  ProgramState state;
  SystemClock clock;
  CountingFeedback feedback;
  const Meter meter;
  // Progress goes the way the firmware download passes it on.
  std::optional<ProgressReporter> progress;
  FtpSession session(MakeAccount(*settings, settings->uploadUser, settings->uploadPassword));
  if (auto connected = session.Connect(); !connected) return Failed(connected.error().message);
  auto got = session.Get(name, state.Transfer(), [&](std::uint64_t done, std::uint64_t total) {
    if (!progress && total > 0) progress.emplace(feedback, clock, total);
    if (progress) progress->Update(done);
  });
  if (progress) progress->Finish();
  session.Close();
  if (!got) return Failed(got.error().message);
  std::printf("%s\n", meter.Read(*got, feedback).dump().c_str());
  return 0;
}

int RunFtpPutLog(const std::string& configPath, const std::string& bytesText) {
  auto settings = Settings(configPath);
  if (!settings) return Failed(settings.error().message);
  const std::size_t length = std::strtoull(bytesText.c_str(), nullptr, 10);
  if (length == 0 || length > kTransferBufferSize) return Failed("a log of 1 to 16777216 bytes");
  ProgramState state;
  for (std::size_t i = 0; i < length; ++i) state.transferBuffer[i] = static_cast<std::uint8_t>("0123456789\r\n"[i % 12]);
  state.logLength = length;
  state.deviceFolder = "BENCH00001";
  SystemClock clock;
  CountingFeedback feedback;
  const Meter meter;
  if (UploadLog(state, *settings, feedback, clock, nullptr) != kLogUploadStored) return Failed("the log was not stored");
  auto result = meter.Read(length, feedback);
  result["file"] = state.deviceFolder + "/logit/" + state.stampName;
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
  if (arguments.size() == 3 && arguments[0] == "ftp-get") return RunFtpGet(arguments[1], arguments[2]);
  if (arguments.size() == 3 && arguments[0] == "ftp-put-log") return RunFtpPutLog(arguments[1], arguments[2]);
  return Usage();
}
