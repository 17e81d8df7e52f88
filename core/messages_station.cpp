#include "core/messages_station.h"

namespace fw::messages {

std::string StationDeviceFailed(std::string_view reason) { return "Fehler: " + std::string(reason); }

std::string StationOutputFolderRefused(std::string_view option, const std::string& path, const std::string& reason) {
  return "station: " + std::string(option) + " nimmt hier einen Ordner für eine Datei je Gerät; " + path + ": " +
         reason;
}

std::string StationPortTwice(const std::string& port) {
  return "station: Schnittstelle " + port + " doppelt genannt";
}

std::string StationWatching(const std::string& place) {
  return "Warte auf Geräte (" + place + "); Strg+C beendet die Station";
}

std::string StationWatchFolderUnreadable(const std::string& folder, const std::string& reason) {
  return "Ordner " + folder + " nicht lesbar: " + reason;
}

std::string StationFiles(std::size_t files) {
  return std::to_string(files) + (files == 1 ? " Datei" : " Dateien");
}

std::string StationImages(std::size_t written, std::size_t offered) {
  if (written == offered) return std::to_string(written) + (written == 1 ? " Image" : " Images");
  return std::to_string(written) + " von " + std::to_string(offered) + " Images";
}

std::string StationTotals(std::size_t devices, std::size_t completed) {
  return "Station: " + std::to_string(devices) + (devices == 1 ? " Gerät, " : " Geräte, ") +
         std::to_string(completed) + " fertig";
}

std::string StationNotCompleted(const std::vector<std::string>& devices) {
  std::string text = "Nicht fertig: ";
  for (std::size_t i = 0; i < devices.size(); ++i) text += (i == 0 ? "" : ", ") + devices[i];
  return text;
}

}  // namespace fw::messages
