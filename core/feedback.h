#pragma once

#include <cstdint>
#include <string_view>

namespace fw {

// Where the transfers that follow stand in the run: "Modul 3/8", "Firmware
// 2/3 boot.img". The views need to last only for the call.
struct ProgressPlace {
  std::string_view stage;  // one of the kStage words below
  std::string_view label;  // the step in German, from the catalogue ("Modul")
  int index = 0;           // 1-based place among the run's steps of this kind; 0: none
  int count = 0;           // how many there are, when known before the first; 0: unknown
  std::string_view name;   // what the step works on, when known: a file or module name
};

// How a message box is meant: the command line sends failures to stderr and
// the two success texts to stdout; the dialog shows both as a message box.
enum class MessageKind { kFailure, kSuccess };

// The one way every layer talks to the user. The dialog implements it with
// message boxes and its progress bar, the command line with stderr and a
// terminal bar, tests with a recorder.
class Feedback {
 public:
  virtual ~Feedback() = default;

  // A message box with an OK button. Returns once the user has confirmed it,
  // so a message shown in the middle of a transfer holds the transfer.
  virtual void ShowMessage(std::string_view text, MessageKind kind) = 0;

  // Detail that helps on the command line (why a port did not open) but is
  // not part of the message box text. The dialog may drop it.
  virtual void Note(std::string_view detail) = 0;

  // A question with Ja and Nein; true for Ja. Returns once answered. A
  // front end that cannot ask answers Nein.
  virtual bool AskYesNo(std::string_view question) {
    (void)question;
    return false;
  }

  // Progress of the current transfer in bytes. A range of 0 hides the bar.
  virtual void SetProgressRange(std::uint64_t totalBytes) = 0;
  virtual void SetProgressPosition(std::uint64_t doneBytes) = 0;

  // Names the step whose transfers follow (one of the kStage words below),
  // for front ends that tell steps apart; a progress bar need not.
  virtual void SetProgressStage(std::string_view stage) { (void)stage; }
  // The number of what the step works on, from 1 (module 3 of a backup);
  // 0 when the step has no such number. Set after SetProgressStage, for a
  // dialog that tells the user which exchange a stop waits for.
  virtual void SetProgressItem(int number) { (void)number; }

  // Names the step and its place in the run; a front end that shows no
  // place takes the stage alone.
  virtual void SetProgressPlace(const ProgressPlace& place) {
    SetProgressStage(place.stage);
    SetProgressItem(place.index);
  }

  // The name of what the current transfer carries, once it shows: a module
  // names itself in its first bytes.
  virtual void SetProgressName(std::string_view name) { (void)name; }
};

// The dialogs' notes: what the user would not want in a box (a detail, a
// warning at start-up) goes to standard error, shown safely, as on the
// command line. A front end's own Feedback passes its notes here, and the
// lines of its start-up, before any operation runs, come here directly.
class StandardErrorNotes final : public Feedback {
 public:
  void ShowMessage(std::string_view text, MessageKind kind) override;
  void Note(std::string_view detail) override;
  void SetProgressRange(std::uint64_t) override {}
  void SetProgressPosition(std::uint64_t) override {}
};

// The steps that report progress, as the command line's JSON events name them.
inline constexpr std::string_view kStageSelfUpdate = "self-update-download";
inline constexpr std::string_view kStageLogRead = "log-read";
inline constexpr std::string_view kStageModuleRead = "module-read";
inline constexpr std::string_view kStageFirmwareDownload = "firmware-download";
inline constexpr std::string_view kStageImageWrite = "image-write";
// A step without byte progress (each file goes out whole), so no progress
// event carries it; the terminal shows its place.
inline constexpr std::string_view kStageUpload = "upload";

}  // namespace fw
