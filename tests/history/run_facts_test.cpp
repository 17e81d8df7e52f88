// The run's facts as JSON: the exact objects the history line and the
// --json result carry, read back as they were written, and refused where a
// stored value has the wrong type.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "history/run_facts_json.h"

namespace fw {
namespace {

using nlohmann::json;

// A history line is hashed by the next one: the keys and values a fact is
// written with are part of what the stored lines hold, so they are pinned
// here as text.
TEST(RunFacts, EachFactIsWrittenWithItsKeys) {
  struct Case {
    std::string_view what;
    json written;
    std::string_view expected;
  };
  RunFacts run;
  run.port = "/dev/ttyUSB0";
  run.images = {{"01_boot.bin", 4122, 1, true, {}, "ab"}};
  ImageWrite dated{"02_main.bin", 500, 1, true, {}, "ef"};
  dated.headerTime = "2027-01-04 06:14:09";
  const Case cases[] = {
      // A firmware image has no local file: the key stays out.
      {"firmware image", FactJson(ImageWrite{"01_boot.bin", 4122, 2, false, {}, "ab"}),
       R"({"attempts":2,"bytes":4122,"name":"01_boot.bin","sha256":"ab","written":false})"},
      {"firmware image with the time its header carried", FactJson(dated),
       R"({"attempts":1,"bytes":500,"headerTime":"2027-01-04 06:14:09","name":"02_main.bin","sha256":"ef","written":true})"},
      {"dropped image", FactJson(ImageWrite{"4.eep", 70, 1, true, "Zähler.e2p", "cd"}),
       R"({"attempts":1,"bytes":70,"name":"4.eep","sha256":"cd","source":"Zähler.e2p","written":true})"},
      // An image whose bytes never arrived has no hash, and says so.
      {"image without bytes", FactJson(ImageWrite{"x.bin", 0, 0, false, {}, {}}),
       R"({"attempts":0,"bytes":0,"name":"x.bin","sha256":"","written":false})"},
      {"module", FactJson(ModuleCopy{2, "Zähler", 3, "bb"}), R"({"bytes":3,"index":2,"name":"Zähler","sha256":"bb"})"},
      {"write check", FactJson(WriteCheck{false, "read-back"}), R"({"method":"read-back","verified":false})"},
      {"file", FactJson(FileFacts{"01_Config.eep", 64}), R"({"bytes":64,"name":"01_Config.eep"})"},
      {"run", FactJson(run),
       R"({"images":[{"attempts":1,"bytes":4122,"name":"01_boot.bin","sha256":"ab","written":true}],"port":"/dev/ttyUSB0"})"},
      // A run without port or images still names both.
      {"empty run", FactJson(RunFacts{}), R"({"images":[],"port":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    EXPECT_EQ(c.written.dump(), c.expected);
  }
}

TEST(RunFacts, WhatIsWrittenReadsBackTheSame) {
  RunFacts run;
  run.port = "COM3";
  run.images = {{"01_boot.bin", 4122, 3, false, {}, "ab"}, {"4.eep", 70, 1, true, "C:\\Daten\\Zähler.e2p", "cd"}};
  run.images[0].headerTime = "2026-12-14 06:00:00";
  const RunFacts back = FactFromJson<RunFacts>(FactJson(run));
  EXPECT_EQ(back.port, "COM3");
  ASSERT_EQ(back.images.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.images[i].name, run.images[i].name);
    EXPECT_EQ(back.images[i].bytes, run.images[i].bytes);
    EXPECT_EQ(back.images[i].attempts, run.images[i].attempts);
    EXPECT_EQ(back.images[i].written, run.images[i].written);
    EXPECT_EQ(back.images[i].source, run.images[i].source);
    EXPECT_EQ(back.images[i].sha256, run.images[i].sha256);
    EXPECT_EQ(back.images[i].headerTime, run.images[i].headerTime);
  }
  const ModuleCopy module = FactFromJson<ModuleCopy>(FactJson(ModuleCopy{7, "Zähler", 65536, "ee"}));
  EXPECT_EQ(module.index, 7);
  EXPECT_EQ(module.name, "Zähler");
  EXPECT_EQ(module.bytes, 65536u);
  EXPECT_EQ(module.sha256, "ee");
}

TEST(RunFacts, MissingKeysKeepTheirDefaultsAndWrongTypesAreRefused) {
  // Older lines lack keys that newer code writes; they read as defaults.
  const ImageWrite old = FactFromJson<ImageWrite>(json::parse(R"({"name":"a.bin","bytes":5})"));
  EXPECT_EQ(old.name, "a.bin");
  EXPECT_EQ(old.bytes, 5u);
  EXPECT_EQ(old.attempts, 0);
  EXPECT_FALSE(old.written);
  EXPECT_TRUE(old.source.empty());
  // A list written as null by hand holds nothing.
  EXPECT_TRUE(FactFromJson<RunFacts>(json::parse(R"({"images":null})")).images.empty());

  const char* const refused[] = {
      R"({"images":[{"name":7}]})",         // a text that is a number
      R"({"images":[{"written":"yes"}]})",  // a truth value that is a text
      R"({"images":["01_boot.bin"]})",      // an image that is no object
      R"({"images":{"name":"a.bin"}})",     // a list that is an object
      R"({"port":null})",                   // a text that is null
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW(static_cast<void>(FactFromJson<RunFacts>(json::parse(text))), json::type_error);
  }
}

}  // namespace
}  // namespace fw
