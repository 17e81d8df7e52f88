#pragma once

namespace fw::test {

// The device that the end-to-end tests simulate and the accounts of the
// FTP site they run against, as a live installation has them: the device's
// folder and firmware account are named by its number, and the firmware
// account's password is built from the identity record.
inline constexpr const char* kDeviceFolder = "123456789A";
inline constexpr const char* kDevicePassword = "A1A2A3A4A5A6";
inline constexpr const char* kUploadUser = "fkupload";
inline constexpr const char* kUploadPassword = "up-secret-1";
inline constexpr const char* kUpdateUser = "fkupdate";
inline constexpr const char* kUpdatePassword = "upd-secret-2";

// A well-formed minisign public key that signs nothing the tests offer.
inline constexpr const char* kPlaceholderKey = "RWRomS9eSEZ/p/+2VR6BLz4g9qkk2c/W8Le69HoD9LwrjhwlfyIKOC4s";

}  // namespace fw::test
