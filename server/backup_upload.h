#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/feedback.h"
#include "core/result.h"
#include "server/ftp_session.h"
#include "server/server_settings.h"

namespace fw {

class TraceLog;

// Copies the local backup folder that the memory backup has just filled
// (`localFolder`) to the server with the upload account, into the folder
// <deviceFolder>/<folderName>. Only regular files are sent, sorted by name;
// sub-folders stay behind. The first failure (login included) is shown as
// "Error %d" and ends the upload; the error is returned as well, so the
// backup can name it in its final message. A missing local folder is
// returned without a message box. `notUploaded`, when given, receives the
// name of every file the upload did not store, in upload order: the one
// that failed and all after it (all of them when the login failed).
Result<void> UploadBackupFolder(const std::filesystem::path& localFolder, const std::string& deviceFolder,
                                const std::string& folderName, const ServerSettings& settings, Feedback& feedback,
                                TraceLog* trace, const FtpTimeouts& timeouts = {},
                                std::vector<std::string>* notUploaded = nullptr);

}  // namespace fw
