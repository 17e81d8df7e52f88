/*
 * Checks the one-line progress display by handing it a place, a size and points in time, so
 * nothing sleeps or waits for a real transfer. Place and name are set first, Start fixes the total
 * and the start time, and Advance then returns the text to draw, or nothing while a redraw is not
 * yet due. Text yields the line at a given instant without moving the position. The expected
 * strings fix the wording, the rounding and the width of the display.
 */
#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An hour past the clock's epoch, so the start differs from a default-constructed time point.
// Later instants are given as offsets from it.
const Clock::time_point kStart = Clock::time_point() + 1h;

// Counts bytes that do not continue a UTF-8 character: in "ü" (C3 BC) the C3 counts and the BC
// does not. One column per code point is enough for the letters used here, not for wide or
// combining characters.
int Columns(const std::string& text) {
  int columns = 0;
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return columns;
}

// A transfer as the line sees it: where it stands in the run, how far it
// got and when.
struct LineCase {
  const char* what;
  ProgressPlace place;
  std::uint64_t total;
  std::uint64_t done;
  // Time since Start. It drives both the elapsed time and the estimate.
  std::chrono::milliseconds after;
  int columns;
  const char* expected;
};

// The estimate scales elapsed time by what is left: 2 s for 15004 bytes leaves 45012 bytes, three
// times as much, so 6 s. For 990 of 1000 bytes in 10 s it is about 0.1 s, shown as 0:01. After
// 3723 s for a quarter, 11169 s remain, which is 3:06:09.
TEST(ProgressLine, ShowsThePlaceTheTransferAndAnHonestRemainingTime) {
  const std::vector<LineCase> cases = {
      {"a module with its place and name; no estimate before a second is measured",
       {kStageModuleRead, "Modul", 3, 8, "Kalibrierung"}, 60016, 15004, 500ms, 100,
       "Modul 3/8 Kalibrierung  25 %  15004/60016 Bytes  0:00"},
      {"a quarter in two seconds leaves six",
       {kStageModuleRead, "Modul", 3, 8, "Kalibrierung"}, 60016, 15004, 2000ms, 100,
       "Modul 3/8 Kalibrierung  25 %  15004/60016 Bytes  0:02  noch 0:06"},
      {"a remainder below a whole second shows as one, never as 0:00 before the end",
       {kStageImageWrite, "Firmware", 2, 3, "boot.img"}, 1000, 990, 10000ms, 100,
       "Firmware 2/3 boot.img  99 %  990/1000 Bytes  0:10  noch 0:01"},
      {"the end: nothing left to estimate",
       {kStageImageWrite, "Firmware", 2, 3, "boot.img"}, 4122, 4122, 3000ms, 100,
       "Firmware 2/3 boot.img  100 %  4122/4122 Bytes  0:03"},
      {"a position beyond the size is held at the size",
       {kStageFirmwareDownload, "Download", 1, 1, "a.img"}, 100, 250, 1000ms, 100,
       "Download 1/1 a.img  100 %  100/100 Bytes  0:01"},
      {"a stage without a place takes its own word",
       {kStageLogRead, {}, 0, 0, {}}, 70000, 35000, 1000ms, 100,
       "Gerätelog  50 %  35000/70000 Bytes  0:01  noch 0:01"},
      {"a place whose count is not known in advance",
       {kStageModuleRead, "Modul", 4, 0, {}}, 10, 5, 0ms, 100, "Modul 4  50 %  5/10 Bytes  0:00"},
      {"a narrow terminal cuts the name, not the figures (umlauts count as one column)",
       {kStageModuleRead, "Modul", 3, 8, "Kühlkreisläufe"}, 60016, 15004, 500ms, 54,
       "Modul 3/8 Kühlkreisläu  25 %  15004/60016 Bytes  0:00"},
      {"long runs show hours",
       {kStageModuleRead, "Modul", 1, 1, {}}, 4000000, 1000000, 3723000ms, 100,
       "Modul 1/1  25 %  1000000/4000000 Bytes  1:02:03  noch 3:06:09"},
  };
  for (const LineCase& test : cases) {
    SCOPED_TRACE(test.what);
    // A fresh line for each case, so no earlier drawing can hold back this one; even the case at 0
    // ms must draw.
    ProgressLine line;
    line.SetPlace(test.place);
    line.Start(test.total, kStart);
    const std::optional<std::string> drawn = line.Advance(test.done, kStart + test.after, test.columns);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(*drawn, test.expected);
    // The cursor stays on the line: one column is left free.
    EXPECT_LE(Columns(*drawn), test.columns - 1);
  }
}

TEST(ProgressLine, RedrawsAtMostFiveTimesASecondButAlwaysShowsTheEnd) {
  ProgressLine line;
  line.SetPlace({kStageModuleRead, "Modul", 1, 2, "Config"});
  line.Start(10000, kStart);
  int drawn = 0;
  std::optional<std::string> last;
  // A byte a millisecond for ten seconds, as a slow line delivers them.
  for (std::uint64_t done = 1; done <= 10000; ++done) {
    // An empty result means the last drawing is too recent; the new position still counts for the
    // next one.
    if (auto text = line.Advance(done, kStart + std::chrono::milliseconds(done), 100)) {
      ++drawn;
      last = text;
    }
  }
  // Ten seconds at five drawings each, plus one for the end, which is shown even when the last
  // drawing was a moment ago: 51 at most.
  EXPECT_LE(drawn, 10 * 5 + 1);
  EXPECT_GE(drawn, 10 * 4) << "the line must keep moving";
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, "Modul 1/2 Config  100 %  10000/10000 Bytes  0:10");
}

TEST(ProgressLine, ACutTransferStaysWhereItStopped) {
  ProgressLine line;
  line.SetPlace({kStageImageWrite, "Firmware", 1, 1, "boot.img"});
  line.Start(8000, kStart);
  ASSERT_TRUE(line.Advance(3000, kStart + 3s, 100).has_value());
  // The line broke: time goes on, the figures do not.
  const std::string later = line.Text(kStart + 60s, 100);
  // 3000 of 8000 is 37.5 %, shown as 37: the percentage is cut, not rounded up.
  EXPECT_NE(later.find("37 %  3000/8000 Bytes"), std::string::npos) << later;
  EXPECT_FALSE(line.Complete());
  EXPECT_EQ(line.Done(), 3000u);
  // Its last line promises no time left.
  EXPECT_EQ(line.Text(kStart + 4s, 100, ProgressLine::Course::kStopped),
            "Firmware 1/1 boot.img  37 %  3000/8000 Bytes  0:04");
}

TEST(ProgressLine, ANewTransferStartsItsClockAndItsFiguresAfresh) {
  ProgressLine line;
  line.SetPlace({kStageModuleRead, "Modul", 1, 2, "A"});
  line.Start(100, kStart);
  ASSERT_TRUE(line.Advance(100, kStart + 5s, 100).has_value());
  line.SetPlace({kStageModuleRead, "Modul", 2, 2, {}});
  // The name may arrive after the place; it must be in the line when the next transfer draws.
  line.SetName("B");
  line.Start(200, kStart + 6s);
  const auto drawn = line.Advance(50, kStart + 8s, 100);
  ASSERT_TRUE(drawn.has_value());
  // Time counts from the second Start: 50 bytes in 2 s leave 150 bytes, so 6 s. Measured from the
  // first start it would show 0:08.
  EXPECT_EQ(*drawn, "Modul 2/2 B  25 %  50/200 Bytes  0:02  noch 0:06");
}

}  // namespace
}  // namespace fw
