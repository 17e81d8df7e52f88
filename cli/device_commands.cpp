#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/cli_context.h"
#include "device/device_commands.h"
#include "device/port_list.h"

namespace fw {
namespace {

void RunPorts() {
  for (const SerialPortInfo& port : ListSerialPorts()) {
    std::cout << port.path;
    if (!port.description.empty()) std::cout << "  " << port.description;
    if (!port.stableName.empty()) std::cout << "  (" << port.stableName << ")";
    std::cout << '\n';
  }
}

void RunIdentify(CliContext& context, bool asJson) {
  ProgramState& state = context.State();
  SerialLink link = context.MakeLink();
  if (link.OpenPort(context.PortName()) == 0) {
    context.exitCode = kExitFailure;
    return;
  }
  if (IdentifyDevice(link, state) == 0) {
    context.exitCode = kExitFailure;
    return;
  }
  link.ClosePort();
  // The firmware account password is never printed.
  if (asJson) {
    const nlohmann::json out = {
        {"folder", state.deviceFolder}, {"modules", state.moduleCount}, {"firmware", state.firmwareVersion}};
    std::cout << out.dump() << '\n';
  } else {
    std::cout << "folder:   " << state.deviceFolder << '\n'
              << "modules:  " << state.moduleCount << '\n'
              << "firmware: " << state.firmwareVersion << '\n';
  }
}

}  // namespace

void AddDeviceCommands(CLI::App& app, CliContext& context) {
  app.add_subcommand("ports", "List the serial ports found on this machine")->callback([] { RunPorts(); });

  auto* identify = app.add_subcommand("identify", "Identify the device: folder name, module count, firmware version");
  auto asJson = std::make_shared<bool>(false);
  identify->add_flag("--json", *asJson, "Print one JSON object");
  identify->callback([&context, asJson] { RunIdentify(context, *asJson); });
}

}  // namespace fw
