#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "core/this_computer.h"

namespace fw {

std::string ComputerName() {
  // HOST_NAME_MAX leaves out the terminating zero, which a name that fills
  // it exactly may lack.
  std::vector<char> name(HOST_NAME_MAX + 2, '\0');
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

// The user the program runs as (effective), from the user database; a user
// the database does not know is named by number, since $USER may be anything.
std::string UserName() {
  const uid_t uid = ::geteuid();
  long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace fw
