#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace fw {

enum class TraceDirection { kToDevice, kFromDevice, kToServer, kFromServer, kNote };

// The version of the recording format (docs/record-format.md). A reader
// refuses any other version rather than guess what its fields mean.
inline constexpr int kRecordFormatVersion = 1;
inline constexpr const char* kRecordFormatName = "ferrowick-record";

// Bytes of a device read whose values must never be kept: the identity
// record's password. The readable transcript shows them as "**", the
// recording as 00, so a replay still sends six bytes in their place.
struct TraceSecret {
  std::size_t offset = 0;  // first secret byte, counted from the start of `bytes`
  std::size_t count = 0;   // 0: nothing secret
};

// One stream of events of a run, written in up to two forms:
// - the readable transcript of `--trace FILE` (time, direction, hex or text
//   per line), for a person;
// - the recording of `--record FILE` (JSON lines, docs/record-format.md),
//   which fk-sim can replay and which holds the same events.
// Both forms are rendered from the same calls, so they never tell different
// stories. Callers mask account passwords before they get here; the device
// password is masked here by the TraceSecret of the read that carries it.
class TraceLog {
 public:
  // How an existing file is treated. A program that a self-update started
  // in its own place continues the run of the one it replaced: it appends,
  // so the files tell the whole run.
  enum class OpenMode { kTruncate, kAppend };

  // The readable transcript alone (the dialog's --trace).
  explicit TraceLog(const std::filesystem::path& readablePath);
  // Either path may be empty: that form is not written. The files are
  // opened through the path's own spelling (wide on Windows), so a folder
  // named "Bäckerei" takes a trace as any other.
  TraceLog(const std::filesystem::path& readablePath, const std::filesystem::path& recordPath,
           OpenMode mode = OpenMode::kTruncate);

  // Whether the readable transcript is open (false when none was asked for).
  bool IsOpen() const { return m_readable.is_open(); }
  bool RecordIsOpen() const { return m_record.is_open(); }
  // Whether a write has failed since the file was opened (a full disk).
  bool WriteFailed() const { return m_readableFailed; }
  bool RecordWriteFailed() const { return m_recordFailed; }

  // The bytes of one write to the device or one read from it.
  void Bytes(TraceDirection direction, std::span<const std::uint8_t> bytes, TraceSecret secret = {});
  // A note, or a line of the FTP dialogue.
  void Text(TraceDirection direction, std::string_view text);
  // A library's own account of its work (libcurl's connection chatter): a
  // note in the files, but not one of the steps -v shows.
  void LibraryNote(std::string_view text);
  // The outcome of one FTP step ("login fkupload", "put 1_Config.bin").
  void ServerStep(std::string_view step, bool ok, std::string_view detail);
  // How the run ended; the recording's last line.
  void Outcome(int exitStatus);

  // Passes every note and FTP step, as the readable transcript shows it, to
  // `echo` as well: the command line's -v shows them as they happen. Set it
  // before the run; it is called under the log's lock.
  void EchoNotes(std::function<void(std::string_view)> echo) { m_echo = std::move(echo); }

 private:
  enum class Echo { kNo, kYes };
  void TextEchoed(TraceDirection direction, std::string_view text, Echo echo);
  double Seconds() const;
  void WriteReadable(double seconds, TraceDirection direction, std::string_view body);
  void WriteRecordLine(const std::string& line);

  std::mutex m_mutex;
  std::function<void(std::string_view)> m_echo;
  std::ofstream m_readable;
  std::ofstream m_record;
  std::int64_t m_startNs;
  bool m_readableFailed = false;
  bool m_recordFailed = false;
};

}  // namespace fw
