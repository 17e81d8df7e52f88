#include <sys/stat.h>

#include "server/conf_access.h"

#include "core/messages.h"
#include "core/text.h"

namespace fw {

std::string ReadableByOthersWarning(const std::filesystem::path& file) {
  struct stat status {};
  const bool shared = ::stat(file.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
  return shared ? messages::ConfReadableByOthers(PathText(file)) : std::string();
}

}  // namespace fw
