#pragma once

#include <windows.h>

#include "dialog/dialog_session.h"
#include "server/server_settings.h"

namespace fw {

// "Servereinstellungen": the form that writes ferrowick.conf (template
// IDD_SERVER_SETTINGS), offered when the dialog finds none on start. It
// refuses what the Qt form refuses, with the same texts, and saves through
// the same writer. `current`: settings shown for editing (may be null).
// Returns true when the file was written; Abbrechen, Esc and the close box
// write nothing and return false.
bool ShowServerSettingsForm(HINSTANCE instance, HWND owner, const ServerSettings* current,
                            const ServerSettingsPlace& place);

}  // namespace fw
