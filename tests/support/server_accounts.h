#pragma once

namespace fw::test::server_accounts {

// The accounts of the server layer's tests, named as an FK site names them;
// the upload password holds '#', which an FTP URL must escape.
inline constexpr const char* kUploadUser = "FKUPLOAD01";
inline constexpr const char* kUploadPassword = "k4#Lp";
inline constexpr const char* kUpdateUser = "FKUPDATE1";
inline constexpr const char* kUpdatePassword = "u9Tq2x";
// The device whose folder the uploads go to.
inline constexpr const char* kDevice = "0A1B2C3D4E";

}  // namespace fw::test::server_accounts
