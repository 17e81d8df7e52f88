// The station's view, table, port watch and shared event stream, as units:
// what a technician reads on stderr, on a terminal (through the screen model
// of tests/support, which plays the cursor movements) and in a log, and what
// a script reads on stdout.

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/json_feedback.h"
#include "cli/port_watch.h"
#include "cli/station_command.h"
#include "cli/station_view.h"
#include "tests/support/files.h"
#include "tests/support/screen_model.h"

namespace fw {
namespace {

// What a stream written into memory holds.
class MemoryStream {
 public:
  // The stream keeps the addresses of m_buffer and m_size and updates both whenever it is flushed
  // or closed.
  MemoryStream() : m_file(::open_memstream(&m_buffer, &m_size)) {}
  // Close first, then free: closing may still write to the buffer and move it, and the buffer
  // belongs to the caller afterwards.
  ~MemoryStream() {
    std::fclose(m_file);
    std::free(m_buffer);
  }
  std::FILE* File() { return m_file; }
  // Without the flush, pointer and size could be stale. The result is a copy, because later writes
  // may move the buffer.
  std::string Text() {
    std::fflush(m_file);
    return std::string(m_buffer, m_size);
  }

 private:
  // Buffer and size stand before m_file so that their initializers run before open_memstream fills
  // them in; the other order would reset them afterwards.
  char* m_buffer = nullptr;
  std::size_t m_size = 0;
  std::FILE* m_file;
};

using test::ScreenAfter;

// The index counts from 1, as it is shown: Module(1, 2, "Config") reads "Modul 1/2 Config".
ProgressPlace Module(int index, int count, std::string_view name) {
  return {kStageModuleRead, "Modul", index, count, name};
}

TEST(StationView, PlainLinesNameTheirPortAndFollowTheVerbosity) {
  struct Case {
    Verbosity verbosity;
    std::string expected;
  };
  // Only the first line of a message carries the port; the "- " item below it is indented by two
  // spaces. This failure is the one text that the two quieter levels still print.
  const std::string failure = "/dev/ttyUSB1: Datensicherung unvollständig:\n  - Modul 2: keine Antwort\n";
  for (const Case& c : {Case{Verbosity::kNormal,
                             "/dev/ttyUSB0: Gerätelog\n"
                             "/dev/ttyUSB0 1234567801: Modul 1/2 Config\n"
                             "/dev/ttyUSB1: Hinweis\n" +
                                 failure + "/dev/ttyUSB0 1234567801: fertig – Gerät kann ab\n"},
                        Case{Verbosity::kQuiet, failure}, Case{Verbosity::kFailuresOnly, failure}}) {
    SCOPED_TRACE(static_cast<int>(c.verbosity));
    MemoryStream out;
    StationView view(StationView::Screen::kPlain, c.verbosity, false, out.File(), 100);
    const int first = view.AddRow("/dev/ttyUSB0");
    const int second = view.AddRow("/dev/ttyUSB1");
    // The order of these calls shows in the text: the log stage comes before the device is known,
    // so its line names the port alone, while the module line after SetDevice carries the number
    // too. SetDevice prints no line of its own.
    view.SetPlace(first, {kStageLogRead, {}, 0, 0, {}});
    view.SetDevice(first, "1234567801");
    view.SetPlace(first, Module(1, 2, "Config"));
    // Byte progress is the terminal's alone; a log gets no line per block.
    view.SetRange(first, 1000);
    view.SetPosition(first, 500);
    view.Note(second, "Hinweis");
    view.Message(second, "Datensicherung unvollständig:\n- Modul 2: keine Antwort", MessageKind::kFailure);
    // The row's own "fertig" says it; the message box text is not repeated.
    view.Message(first, "FERTIG !", MessageKind::kSuccess);
    view.Finish(first, "fertig – Gerät kann ab", false);
    EXPECT_EQ(out.Text(), c.expected);
  }
}

// With the default handling of finished rows, the second device keeps its line in the block after
// Finish, and its failure message is printed above the block as well.
TEST(StationView, ATerminalKeepsOneLinePerDeviceBelowTheMessages) {
  MemoryStream out;
  StationView view(StationView::Screen::kTerminal, Verbosity::kNormal, false, out.File(), 100);
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3RT-if00-port0";
  const int first = view.AddRow("/dev/ttyUSB0");
  const int second = view.AddRow(byId);
  view.SetDevice(first, "1234567801");
  view.SetPlace(first, Module(3, 8, "Kalibrierung"));
  view.SetRange(first, 1000);
  view.SetPosition(first, 420);
  view.SetPlace(second, {kStageLogRead, {}, 0, 0, {}});
  view.Message(second, "FK-Communication Error", MessageKind::kFailure);
  view.Finish(second, "Fehler: FK-Communication Error", true);
  view.Flush();

  // The raw text holds earlier drawings and cursor movements; only the replayed screen shows what
  // is left standing: one message and two device rows.
  const std::vector<std::string> screen = ScreenAfter(out.Text());
  ASSERT_EQ(screen.size(), 3u) << out.Text();
  // The message stands above the block with the whole port; in the block
  // a long by-id name keeps its end, which tells the adapters apart, and
  // the rows line up.
  EXPECT_EQ(screen[0], byId + ": FK-Communication Error");
  // The second device never got a number, so its column is filled with ten blanks, the width of
  // the first one's number. The port column is 28 wide here: the shortened name fills it, and
  // /dev/ttyUSB0 is padded to it.
  const std::string noDevice(10, ' ');
  // Only the start of the row is compared: the elapsed time that follows the byte count comes from
  // the running clock and differs from run to run.
  EXPECT_EQ(screen[1].rfind("/dev/ttyUSB0                  1234567801  Modul 3/8 Kalibrierung  42 %  420/1000 Bytes", 0),
            0u)
      << screen[1];
  EXPECT_EQ(screen[2], "…SB_UART_A10KZ3RT-if00-port0  " + noDevice + "  Fehler: FK-Communication Error");
}

// A station that watches all day keeps only the devices at work in its
// block; a finished one leaves its last line above.
TEST(StationView, AWatchingStationMovesFinishedDevicesAboveTheBlock) {
  MemoryStream out;
  StationView view(StationView::Screen::kTerminal, Verbosity::kNormal, false, out.File(), 100,
                   StationView::FinishedRows::kLeave);
  // The numbers from AddRow go on naming their rows after another row has left the block: third is
  // added once first is finished, and second is still drawn in its place.
  const int first = view.AddRow("/dev/serial/by-id/usb-A");
  const int second = view.AddRow("/dev/serial/by-id/usb-B");
  view.SetDevice(first, "1234567801");
  view.SetPlace(second, {kStageLogRead, {}, 0, 0, {}});
  view.Finish(first, "fertig – Gerät kann ab", false);
  const int third = view.AddRow("/dev/serial/by-id/usb-C");
  view.SetPlace(third, {kStageLogRead, {}, 0, 0, {}});
  view.Flush();
  // The finished line uses the plain form with port, number and colon. The two rows below keep the
  // blank device column although the only device with a number has left the block.
  EXPECT_EQ(ScreenAfter(out.Text()), (std::vector<std::string>{
                                         "/dev/serial/by-id/usb-A 1234567801: fertig – Gerät kann ab",
                                         "/dev/serial/by-id/usb-B              Gerätelog",
                                         "/dev/serial/by-id/usb-C              Gerätelog",
                                     }));
}

// Builds a finished run for the table. An empty device leaves the report without one, as when
// identification failed, and files sets only how many backup files are listed; their names and
// sizes do not show.
StationRun EndedRun(std::string port, OperationOutcome outcome, std::string device, std::string failure,
               std::size_t files, std::chrono::seconds duration) {
  StationRun run;
  run.port = std::move(port);
  run.outcome = outcome;
  if (!device.empty()) run.report.device = IdentifiedDevice{device, 262};
  run.failure = std::move(failure);
  for (std::size_t i = 0; i < files; ++i) run.report.backupFiles.push_back({std::to_string(i) + "_M.bin", 10});
  run.duration = duration;
  return run;
}

// The outcome decides the result column: a failed run shows its failure text, while a cancelled
// one reads "abgebrochen" whatever its failure says. 75 seconds become 1:15, and a single file
// takes the singular. In the last line a number in brackets follows the port only where the device
// is known.
TEST(StationSummary, TheTableNamesEveryDeviceAndTheOnesThatDidNotComplete) {
  const std::vector<StationRun> runs = {
      EndedRun("/dev/ttyUSB0", OperationOutcome::kCompleted, "1234567801", "", 3, std::chrono::seconds(75)),
      EndedRun("/dev/ttyUSB1", OperationOutcome::kFailed, "1234567802", "Übertragungsfehler", 1, std::chrono::seconds(9)),
      EndedRun("/dev/ttyUSB2", OperationOutcome::kFailed, "", "FK-Communication Error", 0, std::chrono::seconds(14)),
      EndedRun("/dev/ttyUSB3", OperationOutcome::kCancelled, "1234567804", "Vorgang abgebrochen", 1,
          std::chrono::seconds(2)),
  };
  EXPECT_EQ(StationSummaryText(runs, StationJob::kBackup),
            "Gerät       Schnittstelle  Ergebnis                        Dauer  Dateien/Images\n"
            "1234567801  /dev/ttyUSB0   fertig                          1:15   3 Dateien\n"
            "1234567802  /dev/ttyUSB1   Fehler: Übertragungsfehler      0:09   1 Datei\n"
            "–           /dev/ttyUSB2   Fehler: FK-Communication Error  0:14   0 Dateien\n"
            "1234567804  /dev/ttyUSB3   abgebrochen                     0:02   1 Datei\n"
            "Station: 4 Geräte, 1 fertig\n"
            "Nicht fertig: /dev/ttyUSB1 (1234567802), /dev/ttyUSB2, /dev/ttyUSB3 (1234567804)");
  // Without runs there is no table head and no count, just this sentence.
  EXPECT_EQ(StationSummaryText({}, StationJob::kUpdate), "Station: kein Gerät bedient");
}

TEST(PortWatch, TellsWhatCameAndWentBetweenLooks) {
  // One watch goes through the whole sequence, because each look is compared with the one before
  // it. The order of the table therefore matters: "a" goes in the fourth look and counts as new
  // again in the fifth.
  PortWatch watch;
  struct Look {
    std::vector<std::string> present;
    std::vector<std::string> appeared;
    std::vector<std::string> gone;
  };
  for (const Look& look : {Look{{"a"}, {"a"}, {}}, Look{{"a"}, {}, {}}, Look{{"a", "b"}, {"b"}, {}},
                           Look{{"b"}, {}, {"a"}}, Look{{"a", "b"}, {"a"}, {}}, Look{{}, {}, {"a", "b"}}}) {
    const PortWatch::Change change = watch.Look(look.present);
    EXPECT_EQ(change.appeared, look.appeared);
    EXPECT_EQ(change.gone, look.gone);
  }
}

TEST(PortWatch, AFolderOfLinksStandsForTheStableNames) {
  test::ScratchFolder scratch("fk-port-watch");
  const auto folder = scratch.Path() / "by-id";
  // FolderPorts returns a function that reads the folder when called. A folder that does not exist
  // gives an empty list, not a missing value, so value() does not throw.
  EXPECT_EQ(FolderPorts(folder)().value(), std::vector<std::string>{}) << "a missing folder holds no port";
  std::filesystem::create_directory(folder);
  // Made in the order B, A, while the expected list is A, B: the result is sorted and does not
  // depend on the order in which the folder is read.
  std::filesystem::create_symlink("/dev/null", folder / "usb-B");
  std::filesystem::create_symlink("/dev/null", folder / "usb-A");
  // A link being made under a hidden name is no port yet.
  std::filesystem::create_symlink("/dev/null", folder / ".usb-C.tmp");
  EXPECT_EQ(FolderPorts(folder)().value(),
            (std::vector<std::string>{(folder / "usb-A").string(), (folder / "usb-B").string()}));
}

// Several devices write to one stream from their own threads: every line is
// one whole event with its own device's port and number.
TEST(StationJson, DevicesShareOneStreamWithoutInterleaving) {
  MemoryStream out;
  // The threads share this one writer by copying the pointer; with a writer of their own, nothing
  // would keep their lines apart.
  auto lines = std::make_shared<JsonLines>(out.File());
  constexpr int kDevices = 4;
  constexpr int kTransfers = 50;
  std::vector<std::thread> threads;
  for (int n = 0; n < kDevices; ++n) {
    threads.emplace_back([lines, n] {
      // The port is attached from the start and the device only by Tag, so the note in between
      // must come out without a device.
      JsonFeedback device(lines, {{"port", "/dev/ttyUSB" + std::to_string(n)}});
      device.Note("vor der Erkennung");
      device.Tag("device", "123456780" + std::to_string(n));
      for (int transfer = 0; transfer < kTransfers; ++transfer) {
        // The long name makes each event a long line, which gives broken writes a chance to show.
        // Going straight to 100 of 100 completes the transfer, and each transfer yields one event.
        device.SetProgressPlace(Module(transfer + 1, kTransfers, std::string(200, 'x')));
        device.SetProgressRange(100);
        device.SetProgressPosition(100);
      }
    });
  }
  // Join before reading: Text flushes the stream and copies the buffer, which must not change
  // meanwhile.
  for (auto& thread : threads) thread.join();
  std::istringstream text(out.Text());
  int count = 0;
  for (std::string line; std::getline(text, line); ++count) {
    // Two lines mixed into each other would not parse, and the exception fails the test.
    const nlohmann::json event = nlohmann::json::parse(line);
    const std::string port = event.at("port");
    // Port and device number end in the same digit, so a tag from another thread's device would be
    // noticed. This holds for up to ten devices.
    const char n = port.back();
    if (event["event"] == "message") {
      EXPECT_FALSE(event.contains("device")) << line;
    } else {
      EXPECT_EQ(event.at("device"), std::string("123456780") + n) << line;
    }
  }
  // One note and 50 transfers for each of 4 devices make 204 lines: none lost, none doubled.
  EXPECT_EQ(count, kDevices * (1 + kTransfers));
}

// The app is never asked to parse; it only tells which options take a value. In "--trace station
// backup" the word station is the value of --trace, so the command is backup. "-q" takes none and
// "--trace=out" carries its own, so the next word is the command. A later "station" after another
// command does not count.
TEST(StationCommandLine, TheStationIsTheCommandWhereverTheGlobalOptionsStand) {
  CLI::App app;
  std::string port;
  std::string trace;
  bool quiet = false;
  app.add_option("-p,--port", port);
  app.add_option("--trace", trace);
  app.add_flag("-q", quiet);
  struct Case {
    std::vector<std::string> arguments;
    bool station;
  };
  for (const Case& c : {Case{{"ferrowick", "station", "backup"}, true},
                        Case{{"ferrowick", "--trace", "station", "backup"}, false},
                        Case{{"ferrowick", "--trace", "out", "-q", "station", "update"}, true},
                        Case{{"ferrowick", "--trace=out", "station"}, true},
                        Case{{"ferrowick", "backup", "station"}, false}, Case{{"ferrowick"}, false}}) {
    EXPECT_EQ(RunsStation(app, c.arguments), c.station) << c.arguments.size();
  }
}

}  // namespace
}  // namespace fw
