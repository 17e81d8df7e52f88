#include "core/settings_file.h"

#include <cerrno>
#include <cstring>

#include "core/file_io.h"
#include "core/messages.h"
#include "core/result.h"
#include "core/text.h"

namespace fw {
namespace {

// Hands out the file's lines one after another; past the end, empty lines.
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : m_bytes(bytes) {}

  std::string_view Next() {
    const std::size_t start = m_position;
    std::size_t end = start;
    while (end < m_bytes.size() && m_bytes[end] != '\r' && m_bytes[end] != '\n') ++end;
    m_position = end;
    if (m_position < m_bytes.size() && m_bytes[m_position] == '\r') ++m_position;
    if (m_position < m_bytes.size() && m_bytes[m_position] == '\n') ++m_position;
    return m_bytes.substr(start, end - start);
  }

 private:
  std::string_view m_bytes;
  std::size_t m_position = 0;
};

// A line as text: up to a zero byte, read as UTF-8 where it is valid UTF-8
// (a file saved by a current editor) and as code page 1252 otherwise (the
// old program's files).
std::string LineText(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  return IsValidUtf8(line) ? std::string(line) : Cp1252ToUtf8(line);
}

// Characters, not bytes: "ä" is one.
std::size_t CharacterCount(std::string_view text) {
  std::size_t characters = 0;
  for (const char byte : text) characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return characters;
}

// Creates the file only if it does not exist, so a file that appeared in
// the meantime is never overwritten. The defaults take the name only when
// they are whole: a start killed halfway must not leave a short fk.ini that
// every later start would read as the user's settings.
Result<void> CreateDefaults(const std::filesystem::path& file) {
  const std::string_view defaults = DefaultSettingsBytes();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(defaults.data());
  return WriteNewFileDurably(file, std::span(bytes, defaults.size()));
}

}  // namespace

SettingsValues ParseFkIni(std::string_view bytes) {
  LineReader lines(bytes);
  SettingsValues values;
  lines.Next();
  // The old program cut the root and the name at 40 bytes and at the
  // first byte of 0x80 or more, which turned "bäckup/" into "b/": the
  // backups went somewhere else without a word. They are kept whole here,
  // and an overlong one is refused where it is used.
  values.backupRoot = LineText(lines.Next());
  lines.Next();
  values.portText = LineText(lines.Next());
  lines.Next();
  values.deviceName = LineText(lines.Next());
  return values;
}

std::string OverlongSettingsValues(std::string_view backupRoot, std::string_view deviceName) {
  std::string refusal;
  const auto check = [&refusal](std::string_view what, std::string_view value) {
    const std::size_t characters = CharacterCount(value);
    if (characters <= kSettingsValueLimit) return;
    if (!refusal.empty()) refusal += "\n";
    refusal += messages::SettingsValueTooLong(what, characters, kSettingsValueLimit);
  };
  check(messages::kSettingsBackupRoot, backupRoot);
  check(messages::kSettingsDeviceName, deviceName);
  return refusal;
}

LoadedSettings LoadSettings(const std::filesystem::path& file) {
  LoadedSettings loaded;
  // What a start killed while creating the file left beside it.
  RemoveDurableTemporaries(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."),
                           PathText(file.filename()));
  auto bytes = ReadBoundedFile(file, kMaxSettingsFileBytes);
  if (!bytes && bytes.error().code == ErrorCode::kNotFound) {
    auto created = CreateDefaults(file);
    if (!created && created.error().code == ErrorCode::kAlreadyExists) {
      // Another start was quicker; its file is read like any other.
      bytes = ReadBoundedFile(file, kMaxSettingsFileBytes);
    } else if (!created) {
      loaded.values = ParseFkIni(DefaultSettingsBytes());
      loaded.origin = SettingsOrigin::kNotCreated;
      loaded.problem = messages::SettingsFileNotCreated(PathText(file), created.error().message);
      return loaded;
    } else {
      loaded.origin = SettingsOrigin::kCreated;
      bytes = ReadBoundedFile(file, kMaxSettingsFileBytes);
    }
  }
  Result<std::string> text = bytes ? SettingsFileText(*bytes) : Result<std::string>(Fail(bytes.error()));
  if (!text) {
    loaded.values = ParseFkIni(DefaultSettingsBytes());
    loaded.origin = SettingsOrigin::kUnreadable;
    loaded.problem = messages::SettingsFileUnreadable(PathText(file), text.error().message);
    return loaded;
  }
  loaded.values = ParseFkIni(*text);
  return loaded;
}

void ApplySettings(const SettingsValues& values, ProgramState& state) {
  state.backupRoot = values.backupRoot;
  state.deviceName = values.deviceName;
  state.serviceMode = false;
}

// Joined exactly as the backup makes its folders (root / name, an empty root
// being the working folder), so the box shows the folder the backup fills.
// The old program glued the two, which showed "bakFK1" for a root without a
// trailing separator while the backup went elsewhere.
std::string BackupPathText(const SettingsValues& values) {
  const std::filesystem::path root = values.backupRoot.empty() ? std::filesystem::path(".") : PathFromUtf8(values.backupRoot);
  return PathText(root / PathFromUtf8(values.deviceName));
}

}  // namespace fw
