#include "server/ftp_listing.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_data.h"

namespace fw::test {
namespace {

using std::chrono::system_clock;

struct Expected {
  std::string name;
  bool isFolder;
  std::time_t time;  // 0: none
  long long size = -1;  // -1: none
};

// -1: no size; -2: the largest size there is.
void ExpectSize(const std::optional<std::uint64_t>& size, long long expected) {
  if (expected == -1) {
    EXPECT_FALSE(size.has_value());
  } else {
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, expected == -2 ? UINT64_MAX : static_cast<std::uint64_t>(expected));
  }
}

TEST(FtpListing, MlsdLines) {
  struct Case {
    const char* line;
    bool present;
    Expected expected;
  };
  const Case cases[] = {
      // pyftpdlib
      {"modify=20240307090507;perm=r;size=2;type=file;unique=fe00g; zeta.bin", true,
       {"zeta.bin", false, UtcSeconds(2024, 3, 7, 9, 5, 7), 2}},
      // a folder's size is no file size
      {"modify=20240307090507;perm=el;size=4096;type=dir;unique=fe00g; folder", true, {"folder", true, UtcSeconds(2024, 3, 7, 9, 5, 7)}},
      // pure-ftpd: the folder itself and its parent are left out
      {"type=cdir;sizd=4096;modify=20261214070104;UNIX.mode=0755; .", false, {}},
      {"type=pdir;sizd=4096;modify=20261214070104;UNIX.mode=0755; ..", false, {}},
      // upper-case facts, fractions of a second, blanks in the name
      {"Type=File;Modify=20211130235958.123;Size=1; mid file.bin", true,
       {"mid file.bin", false, UtcSeconds(2021, 11, 30, 23, 59, 58), 1}},
      // no modify fact: no time
      {"type=file;size=3; plain.bin", true, {"plain.bin", false, 0, 3}},
      // a name that starts with a blank keeps it; a size that is no number is none
      {"type=file;size=3;  lead.bin", true, {" lead.bin", false, 0, 3}},
      {"type=file;size=3x; odd.bin", true, {"odd.bin", false, 0}},
      {"type=file;size=18446744073709551615; huge.bin", true, {"huge.bin", false, 0, -2}},
      {"type=file;size=3;", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto entry = ParseMlsdLine(c.line);
    ASSERT_EQ(entry.has_value(), c.present);
    if (!entry) continue;
    EXPECT_EQ(entry->name, c.expected.name);
    EXPECT_EQ(entry->isFolder, c.expected.isFolder);
    EXPECT_EQ(entry->lastWrite.has_value(), c.expected.time != 0);
    if (entry->lastWrite) {
      EXPECT_EQ(system_clock::to_time_t(*entry->lastWrite), c.expected.time);
    }
    ExpectSize(entry->sizeBytes, c.expected.size);
  }
}

TEST(FtpListing, UnixListLines) {
  const auto now = system_clock::from_time_t(UtcSeconds(2026, 2, 10, 12, 0, 0));
  struct Case {
    const char* line;
    bool present;
    bool ignorable;
    Expected expected;
  };
  const Case cases[] = {
      {"-rw-r--r--   1 root     root            2 Mar 07  2024 zeta.bin", true, false,
       {"zeta.bin", false, UtcSeconds(2024, 3, 7, 0, 0, 0), 2}},
      {"drwxr-xr-x    2 65534      nogroup          4096 Dec 14 07:01 sub", true, false,
       // December with a time only: last year, not ten months ahead.
       {"sub", true, UtcSeconds(2025, 12, 14, 7, 1, 0)}},
      {"-rw-r--r--    1 65534      nogroup          3 Feb 10 11:59 mid file.bin", true, false,
       {"mid file.bin", false, UtcSeconds(2026, 2, 10, 11, 59, 0), 3}},
      // a size column that is no number: the entry without a size
      {"-rw-r--r-- 1 u g 3k Mar 07  2024 kilo.bin", true, false, {"kilo.bin", false, UtcSeconds(2024, 3, 7, 0, 0, 0)}},
      // a link's size is the length of its target's name
      {"lrwxrwxrwx 1 u g 7 Jan  2  2025 link.bin -> target", true, false, {"link.bin", false, UtcSeconds(2025, 1, 2, 0, 0, 0)}},
      {"total 12", false, true, {}},
      {"drwxr-xr-x 2 u g 4096 Jan  2  2025 .", false, true, {}},
      // Not Unix style (a DOS listing): the caller falls back to NLST.
      {"03-07-24  09:05AM       <DIR>          folder", false, false, {}},
      {"-rw-r--r-- 1 u g 3 Foo 07 2024 bad-month.bin", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    bool ignorable = false;
    const auto entry = ParseUnixListLine(c.line, now, ignorable);
    ASSERT_EQ(entry.has_value(), c.present);
    EXPECT_EQ(ignorable, c.ignorable);
    if (!entry) continue;
    EXPECT_EQ(entry->name, c.expected.name);
    EXPECT_EQ(entry->isFolder, c.expected.isFolder);
    ASSERT_TRUE(entry->lastWrite.has_value());
    EXPECT_EQ(system_clock::to_time_t(*entry->lastWrite), c.expected.time);
    ExpectSize(entry->sizeBytes, c.expected.size);
  }
}

TEST(FtpListing, MsDosListLines) {
  struct Case {
    const char* line;
    bool present;
    Expected expected;
  };
  const Case cases[] = {
      {"12-15-26  08:42AM       <DIR>          logit", true, {"logit", true, UtcSeconds(2026, 12, 15, 8, 42, 0)}},
      {"12-15-26  08:42PM                 1000 1_Config.bin", true,
       {"1_Config.bin", false, UtcSeconds(2026, 12, 15, 20, 42, 0), 1000}},
      // noon and midnight; a four-digit year; blanks inside the name
      {"03-07-2024  12:05PM                   12 b 2.bin", true, {"b 2.bin", false, UtcSeconds(2024, 3, 7, 12, 5, 0), 12}},
      {"03-07-24  12:05AM                    7 a.bin", true, {"a.bin", false, UtcSeconds(2024, 3, 7, 0, 5, 0), 7}},
      // a server that leaves the size column empty: a file without a size
      {"12-15-26  08:42AM                      1_Config.bin", true,
       {"1_Config.bin", false, UtcSeconds(2026, 12, 15, 8, 42, 0)}},
      {"-rw-r--r-- 1 u g 3 Mar 07  2024 unix.bin", false, {}},
      {"13-40-26  08:42AM                 1000 bad-date.bin", false, {}},
      {"12-15-26  08:42                   1000 no-half-day.bin", false, {}},
      {"12-15-26  08:42AM       <DIR>          ..", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto entry = ParseMsDosListLine(c.line);
    ASSERT_EQ(entry.has_value(), c.present);
    if (!entry) continue;
    EXPECT_EQ(entry->name, c.expected.name);
    EXPECT_EQ(entry->isFolder, c.expected.isFolder);
    ASSERT_TRUE(entry->lastWrite.has_value());
    EXPECT_EQ(system_clock::to_time_t(*entry->lastWrite), c.expected.time);
    ExpectSize(entry->sizeBytes, c.expected.size);
  }
}

TEST(FtpListing, NamesTakeTheOrderOfAListingWeCannotRead) {
  // A DOS-style LIST: the names come from NLST, the order from LIST.
  const std::vector<std::string> lines = {"03-07-24  09:05AM       <DIR>          sub",
                                          "03-07-24  09:05AM                  12 b 2.bin",
                                          "03-07-24  09:05AM                  12 2.bin",
                                          "03-07-24  09:05AM                  12 a.bin"};
  struct Case {
    const char* label;
    std::vector<std::string> names;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // "2.bin" also ends "b 2.bin"'s line: the longest name wins it.
      {"suffixes", {"2.bin", "a.bin", "b 2.bin", "sub"}, {"sub", "b 2.bin", "2.bin", "a.bin"}},
      // Names no line shows (gone in between) follow in NLST's order.
      {"unmatched", {"zz.bin", "a.bin", "yy.bin"}, {"a.bin", "zz.bin", "yy.bin"}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(OrderLikeListing(lines, c.names), c.expected);
  }
}

TEST(FtpListing, FtpTimes) {
  EXPECT_EQ(system_clock::to_time_t(*ParseFtpTime("19991231235959")), UtcSeconds(1999, 12, 31, 23, 59, 59));
  EXPECT_EQ(system_clock::to_time_t(*ParseFtpTime("20240229120000.5")), UtcSeconds(2024, 2, 29, 12, 0, 0));
  for (const char* bad : {"", "2024030709050", "202403070905071", "20241307090507", "2024030724050x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseFtpTime(bad).has_value());
  }
}

TEST(FtpListing, FeaturesAndLines) {
  const std::vector<std::string> reply = {"211-Features supported:", " EPRT", " MDTM", " MLST type*;perm*;size*;modify*;",
                                          " REST STREAM", " size", "211 End FEAT."};
  EXPECT_EQ(ParseFeatures(reply), (std::set<std::string>{"EPRT", "MDTM", "MLST", "REST", "SIZE"}));
  EXPECT_EQ(SplitListingLines("a\r\nb\n\r\nc"), (std::vector<std::string>{"a", "b", "c"}));
  // A CR that does not end a line is part of the name.
  EXPECT_EQ(SplitListingLines("x 1 a\rb.bin\r\nx 2 c\r.bin\nx 3 d.bin\r\r\n"),
            (std::vector<std::string>{"x 1 a\rb.bin", "x 2 c\r.bin", "x 3 d.bin\r"}));
}

TEST(FtpListing, PlainNames) {
  for (const char* good : {"FK00000001", "logit", "2024.03.07_09.05", "2024.03.07_09.05.txt", "1_Modul A.bin", "..a",
                           "Z\xC3\xA4hler.bin", "\xFF\x80 cp1252.bin", "~tilde"}) {
    EXPECT_TRUE(IsPlainName(good)) << good;
  }
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
        std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("esc\x1b[2J.bin"),
        std::string("bel\x07.bin"), std::string("del\x7f.bin"), std::string("tab\t.bin"), std::string("\x1f"),
        std::string("end\r")}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    EXPECT_FALSE(IsPlainName(bad));
  }
}

// ---------------------------------------------------------------------------
// The size rule of downloads.

constexpr std::uint64_t kBuffer = 1000;

TEST(DownloadSizeRule, BeforeTheDownload) {
  struct Case {
    const char* label;
    DownloadSizes sizes;
    UnknownSize unknown;
    std::optional<ErrorCode> error;  // none: the download goes ahead
    std::optional<std::uint64_t> holdTo;
  };
  const std::optional<std::uint64_t> none;
  const Case cases[] = {
      {"both agree", {500, 500}, UnknownSize::kRefuse, std::nullopt, 500},
      {"listing only", {500, none}, UnknownSize::kRefuse, std::nullopt, 500},
      {"SIZE only", {none, 500}, UnknownSize::kRefuse, std::nullopt, 500},
      {"empty file", {0, 0}, UnknownSize::kRefuse, std::nullopt, 0},
      {"exactly the buffer", {kBuffer, kBuffer}, UnknownSize::kRefuse, std::nullopt, kBuffer},
      {"listing and SIZE disagree", {500, 499}, UnknownSize::kAccept, ErrorCode::kTransferIncomplete, none},
      {"no size, refused", {none, none}, UnknownSize::kRefuse, ErrorCode::kTransferIncomplete, none},
      {"no size, accepted", {none, none}, UnknownSize::kAccept, std::nullopt, none},
      {"SIZE beyond the buffer", {none, kBuffer + 1}, UnknownSize::kRefuse, ErrorCode::kTooLarge, none},
      {"listing beyond the buffer", {kBuffer + 1, none}, UnknownSize::kRefuse, ErrorCode::kTooLarge, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto hold = SizeToHoldTo("fw.bin", c.sizes, kBuffer, c.unknown);
    if (!c.error) {
      ASSERT_TRUE(hold) << hold.error().message;
      EXPECT_EQ(*hold, c.holdTo);
      continue;
    }
    ASSERT_FALSE(hold);
    EXPECT_EQ(hold.error().code, *c.error);
    EXPECT_NE(hold.error().message.find("fw.bin"), std::string::npos) << hold.error().message;
    EXPECT_NE(hold.error().number, 0);
  }
}

TEST(DownloadSizeRule, AfterTheDownload) {
  struct Case {
    const char* label;
    DownloadSizes sizes;
    std::uint64_t received;
    bool whole;
    const char* named;  // a size the message must name
  };
  const std::optional<std::uint64_t> none;
  const Case cases[] = {
      {"matches both", {700, 700}, 700, true, ""},
      {"matches the listing, no SIZE", {700, none}, 700, true, ""},
      {"matches SIZE, no listed size", {none, 700}, 700, true, ""},
      {"no size at all", {none, none}, 700, true, ""},
      {"226 early, no SIZE", {700, none}, 100, false, "700"},
      {"226 early, with SIZE", {700, 700}, 100, false, "700"},
      {"SIZE understates, no listed size", {none, 600}, 700, false, "600"},
      {"grew while read", {700, 700}, 750, false, "750"},
      {"listing stale", {650, 700}, 700, false, "650"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto checked = CheckDownloadedSize("fw.bin", c.received, c.sizes);
    if (c.whole) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, ErrorCode::kTransferIncomplete);
    EXPECT_NE(checked.error().message.find(std::to_string(c.received)), std::string::npos) << checked.error().message;
    EXPECT_NE(checked.error().message.find(c.named), std::string::npos) << checked.error().message;
  }
}

}  // namespace
}  // namespace fw::test
