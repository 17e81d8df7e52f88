// fk-sim: a simulated FK device on a pseudo-terminal. See docs/fk-sim.md.

#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "sim/pty_link.h"
#include "sim/sim_config.h"
#include "sim/simulated_device.h"
#include "sim/stop_signal.h"
#include "sim/transcript.h"

namespace {

constexpr int kExitSetupFailed = 1;
constexpr int kExitBadConfig = 2;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"fk-sim: a simulated FK device on a pseudo-terminal. Prints the pty path as its first line."};
  std::string configPath;
  std::optional<std::string> transcriptPath;
  std::optional<std::string> outDir;
  std::optional<int> paceBaud;
  app.add_option("config", configPath, "JSON config (see docs/fk-sim.md)")->required();
  app.add_option("--transcript", transcriptPath, "JSON-lines transcript file");
  app.add_option("--out-dir", outDir, "folder for received images");
  app.add_option("--pace-baud", paceBaud, "send and receive at this line rate (0: full speed)")->check(CLI::NonNegativeNumber);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : kExitBadConfig;
  }

  auto config = fw::sim::LoadSimConfig(configPath);
  if (!config) {
    std::cerr << "fk-sim: " << config.error().message << "\n";
    return kExitBadConfig;
  }
  if (transcriptPath) config->transcriptPath = *transcriptPath;
  if (outDir) config->outDir = *outDir;
  if (paceBaud) config->paceBaud = *paceBaud;

  fw::sim::InstallStopHandlers();
  fw::sim::Transcript transcript(config->transcriptPath);
  if (transcript.Failed()) {
    std::cerr << "fk-sim: cannot write the transcript " << config->transcriptPath << "\n";
    return kExitSetupFailed;
  }
  auto link = fw::sim::PtyLink::Create(config->paceBaud);
  if (!link) {
    std::cerr << "fk-sim: pseudo-terminal: " << link.error().message << "\n";
    return kExitSetupFailed;
  }
  // The first stdout line is the contract with whoever started us.
  std::printf("%s\n", (*link)->SlavePath().c_str());
  std::fflush(stdout);
  char wallTime[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) std::strftime(wallTime, sizeof wallTime, "%Y-%m-%dT%H:%M:%S", &local);
  transcript.Write("start", {{"pty", (*link)->SlavePath()}, {"pace_baud", config->paceBaud}, {"wall_time", wallTime}});

  fw::sim::SimulatedDevice device(*config, **link, transcript);
  const fw::sim::StopReason reason = device.Serve();
  transcript.Write("stop", {{"reason", fw::sim::StopReasonName(reason)}});
  transcript.WriteSummary();
  if (reason == fw::sim::StopReason::kLinkFailed) {
    std::cerr << "fk-sim: the pseudo-terminal failed\n";
    return kExitSetupFailed;
  }
  return 0;
}
