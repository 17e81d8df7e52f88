#pragma once

#include <string>

namespace fw {

// Who ran the program where, for the service history: the PC's name and the
// operating system's user, as UTF-8. Empty when the system will not say.
// Only names: no password, no token, no account detail.
std::string ComputerName();
std::string UserName();

}  // namespace fw
