#include "cli/port_watch.h"

namespace fw {
namespace {

constexpr const char* kStableNames = "/dev/serial/by-id";

}  // namespace

PortSource SystemPorts() { return FolderPorts(kStableNames); }

std::string SystemPortsPlace() { return kStableNames; }

}  // namespace fw
