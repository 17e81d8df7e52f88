// `--json` end to end: the real program against fk-sim and pyftpdlib, every
// line checked against docs/json-events.schema.json with python3-jsonschema,
// the order of the events, and the result's facts against the files made.

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "tests/operations/e2e_fixture.h"
#include "tests/support/json_schema_check.h"

namespace fw::test {
namespace {

using Json = nlohmann::json;

// Each test drives the real program as a child process and judges it from outside, by exit status,
// stdout, stderr and what the device or server ended up holding. JSON runs go through
// CheckedEvents, which turns stdout into a list whose last entry is the result, and LastProgressOf
// then reduces the progress events to one final state per transfer. The helpers record failures
// without ending the test, so callers check the event count again before they rely on the result.
// The server setup has to precede the run, and the simulator is stopped before its stored images
// are read.
std::string Pattern(std::size_t length, std::uint8_t seed) {
  std::string bytes(length, '\0');
  // 31 shares no factor with 256, so 256 consecutive bytes hold each value once and then the
  // pattern repeats. With seed 7 the bytes run 7, 38, 69 and on; index 8 gives 255 and index 9
  // gives 286, which the mask wraps to 30.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return bytes;
}


// Parses stdout into events and checks what holds for every stream: every
// line an object with "event", start first with version 1 and the command,
// result last and only there, progress within its total and never going back
// within one transfer, and a transfer's stage fixed.
std::vector<Json> CheckedEvents(const std::string& out, const std::string& command) {
  std::vector<Json> events;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // With exceptions turned off, malformed text yields a discarded value that is not an object. A
    // broken line is therefore recorded as a failure and left out of the list, while the remaining
    // lines are still checked.
    Json event = Json::parse(line, nullptr, false);
    EXPECT_TRUE(event.is_object() && event.contains("event")) << "not an event: " << line;
    if (!event.is_object()) continue;
    events.push_back(std::move(event));
  }
  // getline also returns a last line that lacks its newline, so a cut-off stream has to be
  // detected on the raw text. The empty test comes first because back() may not be called on an
  // empty string.
  EXPECT_FALSE(out.empty() || out.back() != '\n') << "stdout does not end with a whole line";
  // The checks below need a first and a last event that are distinct. A gtest ASSERT cannot be
  // used in a function that returns a value, so this records the failure and returns early;
  // callers repeat the size check with ASSERT_GE.
  if (events.size() < 2) {
    ADD_FAILURE() << "fewer than two events:\n" << out;
    return events;
  }
  EXPECT_EQ(events.front()["event"], "start");
  EXPECT_EQ(events.front()["version"], 1);
  EXPECT_EQ(events.front()["command"], command);
  EXPECT_EQ(events.back()["event"], "result");
  std::map<int, std::pair<std::string, std::uint64_t>> transfers;  // transfer -> stage, last done
  int lastTransfer = 0;
  // The bounds leave out the first and last events, which were checked above, so a second start or
  // an early result in between is caught.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const Json& event = events[i];
    EXPECT_NE(event["event"], "start") << "line " << i + 1;
    EXPECT_NE(event["event"], "result") << "line " << i + 1;
    if (event["event"] != "progress") continue;
    const int transfer = event["transfer"];
    const std::uint64_t done = event["done"];
    EXPECT_LE(done, event["total"].get<std::uint64_t>()) << event;
    // Numbers may repeat or rise but not fall: 1, 1, 2 passes, while 1, 2, 1 fails. Two transfers
    // therefore cannot interleave their progress.
    EXPECT_GE(transfer, lastTransfer) << "transfers are numbered in order: " << event;
    lastTransfer = transfer;
    // The first event of a transfer stores its stage and its done count as the baseline. For a
    // known number try_emplace changes nothing and returns the existing entry, so the checks below
    // compare with the earlier values. An unchanged count passes: 100, 100, 250 is fine, 250, 100
    // is not.
    auto [seen, isNew] = transfers.try_emplace(transfer, event["stage"], done);
    if (!isNew) {
      EXPECT_EQ(seen->second.first, event["stage"]) << event;
      EXPECT_GE(done, seen->second.second) << "progress went back: " << event;
      seen->second.second = done;
    }
  }
  return events;
}

// The last progress event of every transfer of `stage`, in order.
std::vector<Json> LastProgressOf(const std::vector<Json>& events, const std::string& stage) {
  // Later events overwrite earlier ones under the same number, so done values of 500, 1000 and
  // 3006 leave the one with 3006. The map also sorts by transfer number; index 0 of the returned
  // list is the lowest-numbered transfer of this stage, not transfer 0.
  std::map<int, Json> last;
  for (const Json& event : events) {
    if (event["event"] == "progress" && event["stage"] == stage) last[event["transfer"].get<int>()] = event;
  }
  std::vector<Json> out;
  for (auto& [transfer, event] : last) out.push_back(event);
  return out;
}

class JsonEvents : public EndToEnd {
 protected:
  // The checker returns its complaints as text, and an empty string means that it found none. It
  // judges lines by their shape; the order of events is left to CheckedEvents.
  void ExpectValid(const std::string& out) { EXPECT_EQ(JsonEventSchemaProblems(m_work, out), "") << out; }
};

TEST_F(JsonEvents, UpdateReportsTheStoredLogAndEveryImageWithItsAttempts) {
  const std::string first = Pattern(3508, 7);
  const std::string second = Pattern(500, 9);
  StartServer({{"a_boot.bin", first}, {"b_main.bin", second}});
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = Ferrowick(sim, {"update", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectValid(run.out);
  const auto events = CheckedEvents(run.out, "update");
  ASSERT_GE(events.size(), 2u);
  const Json& result = events.back();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["exit"], 0);
  EXPECT_EQ(result["outcome"], "completed");

  // The log is on the server under the path the result names.
  ASSERT_TRUE(result["logStoredAs"].is_string()) << result;
  const std::string logPath = result["logStoredAs"];
  EXPECT_EQ(logPath.rfind(std::string(kDeviceFolder) + "/logit/", 0), 0u) << logPath;
  const auto stored = m_server->Home(kUploadUser) / logPath;
  ASSERT_TRUE(std::filesystem::is_regular_file(stored)) << stored;
  EXPECT_FALSE(ReadWholeFile(stored).empty());

  // Both images, as the device received them.
  sim.Stop();
  const auto images = sim.StoredImages();
  ASSERT_EQ(images.size(), 2u);
  ASSERT_EQ(result["images"].size(), 2u) << result;
  const std::string names[] = {"a_boot.bin", "b_main.bin"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(result["images"][i]["name"], names[i]);
    EXPECT_EQ(result["images"][i]["bytes"], images[i].framed.size());
    EXPECT_EQ(result["images"][i]["attempts"], 1);
    EXPECT_EQ(result["images"][i]["written"], true);
  }

  // Every transfer ends at its total: the log, two downloads, two writes.
  for (const char* stage : {"log-read", "firmware-download", "image-write"}) {
    SCOPED_TRACE(stage);
    const auto last = LastProgressOf(events, stage);
    ASSERT_EQ(last.size(), std::string(stage) == "log-read" ? 1u : 2u);
    for (const Json& event : last) EXPECT_EQ(event["done"], event["total"]) << event;
  }
  const auto writes = LastProgressOf(events, "image-write");
  EXPECT_EQ(writes[0]["total"], first.size());
  EXPECT_EQ(writes[1]["total"], second.size());
  // Each image's transfers carry its place in the listing; the log has none.
  for (const char* stage : {"firmware-download", "image-write"}) {
    SCOPED_TRACE(stage);
    const auto last = LastProgressOf(events, stage);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(last[i]["index"], i + 1) << last[i];
      EXPECT_EQ(last[i]["count"], 2) << last[i];
      EXPECT_EQ(last[i]["name"], names[i]) << last[i];
    }
  }
  EXPECT_FALSE(LastProgressOf(events, "log-read")[0].contains("index"));
}

// A download the server cuts off after 1000 of 3006 bytes, three times:
// each transfer ends at the byte it reached, never at its total, and nothing
// is written into the device.
TEST_F(JsonEvents, ADownloadCutShortNeverReportsItsTotal) {
  FtpFault cut;
  cut.mode = FtpFaultMode::kAbort;
  cut.direction = FtpFaultDirection::kDownload;
  cut.afterBytes = 1000;
  StartServer({{"fw.bin", Pattern(3006, 3)}}, {}, {}, FtpServerProgram::kPyftpdlib, cut);
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = Ferrowick(sim, {"update", "--json"});
  EXPECT_NE(run.exitCode, 0) << run.err;
  const auto events = CheckedEvents(run.out, "update");
  const auto downloads = LastProgressOf(events, "firmware-download");
  // An empty list would let the loop pass unseen. Together the bounds in the loop accept a final
  // count from 1000 to 3005.
  ASSERT_FALSE(downloads.empty()) << run.out;
  for (const Json& event : downloads) {
    EXPECT_EQ(event["total"], 3006) << event;
    EXPECT_LT(event["done"].get<std::uint64_t>(), 3006u) << "a cut download reported as whole: " << event;
    EXPECT_GE(event["done"].get<std::uint64_t>(), 1000u) << event;
  }
  EXPECT_TRUE(LastProgressOf(events, "image-write").empty());
}

// A firmware file whose name no FTP command can carry is passed over, and
// named: escaped in a note and in the result, with the text a terminal shows.
// A bidi override in a server text reaches no script raw either.
TEST_F(JsonEvents, PassedOverFirmwareNamesAreNamedEscaped) {
  // The hex escape ends at the bracket, which is not a hex digit, so the name holds one real
  // escape byte. The expected strings below have a doubled backslash and therefore contain the
  // four visible characters instead.
  StartServer({{"a_boot.bin", Pattern(1500, 5)}, {"bad\x1b[2J.bin", Pattern(1500, 6)}});
  SimProcess sim(DeviceConfig(262));
  const ProgramRun run = Ferrowick(sim, {"update", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectValid(run.out);
  const auto events = CheckedEvents(run.out, "update");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back()["firmwarePassedOver"], Json::array({"bad\\x1b[2J.bin"})) << events.back();
  bool noted = false;
  for (const Json& event : events) {
    if (event["event"] != "message") continue;
    const std::string text = event["text"];
    // The literal is split after the two UTF-8 bytes of the umlaut because the letters b and e are
    // hex digits and would otherwise be read as part of the escape before them.
    if (text.find("bad\\x1b[2J.bin \xC3\xBC" "bergangen") != std::string::npos) noted = true;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "an escape byte reached a script: " << event;
  }
  EXPECT_TRUE(noted) << run.out;
  EXPECT_NE(run.err.find("bad\\x1b[2J.bin"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "an escape byte reached the terminal";
  sim.Stop();
  // The passed-over file does not fail the run: the other image is still written and the exit
  // status stays 0.
  ASSERT_EQ(sim.StoredImages().size(), 1u);
}

TEST_F(JsonEvents, ImageRefusedThreeTimesCountsItsAttemptsAndKeepsTheStoredLog) {
  StartServer({{"a_boot.bin", Pattern(2500, 3)}});
  nlohmann::json config = DeviceConfig(262);
  // The fault is set to repeat, so the retries meet it too. A fault that fired once would let a
  // later attempt succeed, and the count of 3 with written false would not come about.
  config["faults"] = {{{"command", "write-image"}, {"action", "block_answer"}, {"block", 1}, {"byte", "0x00"},
                       {"times", "always"}}};
  SimProcess sim(config);
  const ProgramRun run = Ferrowick(sim, {"update", "--json"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  ExpectValid(run.out);
  const auto events = CheckedEvents(run.out, "update");
  ASSERT_GE(events.size(), 2u);
  const Json& result = events.back();
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["exit"], 1);
  // The log is stored before the first image is sent, so the result still has to name it when the
  // writing fails afterwards.
  EXPECT_TRUE(result["logStoredAs"].is_string()) << result;
  ASSERT_EQ(result["images"].size(), 1u) << result;
  EXPECT_EQ(result["images"][0]["written"], false);
  EXPECT_EQ(result["images"][0]["attempts"], 3);
  // This is the size of the image, not the amount the device accepted; it stays 2500 although
  // written is false.
  EXPECT_EQ(result["images"][0]["bytes"], 2500);
  // The failure reached the script as an error message.
  const bool errorTold = std::any_of(events.begin(), events.end(), [](const Json& event) {
    return event["event"] == "message" && event["kind"] == "error";
  });
  EXPECT_TRUE(errorTold) << run.out;
}

TEST_F(JsonEvents, BackupNamesEveryFileItSavedAndUploaded) {
  StartServer();
  const auto modules = nlohmann::json::array({{{"name", "Config"}, {"data", {{"size", 64}}}},
                                              {{"name", "Zaehler"}, {"data", {{"size", 1000}}}}});
  SimProcess sim(DeviceConfig(262, modules));
  const ProgramRun run = Ferrowick(sim, {"backup", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectValid(run.out);
  const auto events = CheckedEvents(run.out, "backup");
  ASSERT_GE(events.size(), 2u);
  const Json& result = events.back();
  EXPECT_EQ(result["ok"], true);
  // "FERTIG !" reaches the script as an info message, not as bare text.
  const bool doneTold = std::any_of(events.begin(), events.end(), [](const Json& event) {
    return event["event"] == "message" && event["kind"] == "info" && event["text"] == "FERTIG !";
  });
  EXPECT_TRUE(doneTold) << run.out;
  ASSERT_TRUE(result["logStoredAs"].is_string()) << result;
  EXPECT_TRUE(std::filesystem::is_regular_file(m_server->Home(kUploadUser) / result["logStoredAs"].get<std::string>()));

  ASSERT_TRUE(result["backup"].is_object()) << result;
  const std::filesystem::path folder = m_work / result["backup"]["folder"].get<std::string>();
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  std::map<std::string, std::uint64_t> onDisk;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    onDisk[entry.path().filename().string()] = entry.file_size();
  }
  std::map<std::string, std::uint64_t> reported;
  for (const Json& file : result["backup"]["files"]) reported[file["name"]] = file["bytes"];
  EXPECT_EQ(reported, onDisk);
  EXPECT_EQ(reported, (std::map<std::string, std::uint64_t>{{"1_Config.bin", 64}, {"2_Zaehler.bin", 1000}}));

  ASSERT_TRUE(result["upload"].is_object()) << result;
  const auto remote = m_server->Home(kUploadUser) / result["upload"]["folder"].get<std::string>();
  ASSERT_TRUE(std::filesystem::is_directory(remote)) << remote;
  EXPECT_EQ(remote.filename(), folder.filename());
  std::map<std::string, std::uint64_t> uploaded;
  for (const Json& file : result["upload"]["files"]) uploaded[file["name"]] = file["bytes"];
  EXPECT_EQ(uploaded, onDisk);
  for (const auto& [name, bytes] : uploaded) EXPECT_EQ(std::filesystem::file_size(remote / name), bytes) << name;

  const auto reads = LastProgressOf(events, "module-read");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1]["done"], reads[1]["total"]);
  // A module's place in the backup, and its name once its header is in.
  EXPECT_EQ(reads[0]["index"], 1);
  EXPECT_EQ(reads[1]["index"], 2);
  EXPECT_EQ(reads[1]["count"], 2);
  EXPECT_EQ(reads[0]["name"], "Config");
  EXPECT_EQ(reads[1]["name"], "Zaehler");
}

// The result says whether the read-back found the image, in words a script
// can branch on.
TEST_F(JsonEvents, CheckedWriteReportsItsReadBack) {
  struct Case {
    const char* label;
    bool dropsAByte;
    int exit;
    bool verified;
  };
  const Case cases[] = {{"device keeps the image", false, 0, true}, {"device loses a byte", true, 1, false}};
  const auto file = m_work / "3_Config.bin";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the program opens it.
  std::ofstream(file, std::ios::binary) << Pattern(100, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    nlohmann::json config = DeviceConfig(262);
    config["image_write"] = {{"keep_as_module", true}};
    // Only the second case loses a byte. Each case gets its own simulator, so nothing carries over
    // from the first write.
    if (c.dropsAByte) config["faults"] = {{{"command", "write-image"}, {"action", "drop_byte"}, {"at", 50}}};
    SimProcess sim(config);
    const ProgramRun run =
        RunProgram({FW_FERROWICK, "--port", sim.PortPath(), "write", file.string(), "--verify", "--json"},
                   {.workingDirectory = m_work});
    EXPECT_EQ(run.exitCode, c.exit) << run.err;
    ExpectValid(run.out);
    const auto events = CheckedEvents(run.out, "write");
    ASSERT_GE(events.size(), 2u);
    const Json& result = events.back();
    // Comparing the whole object means that an additional key would fail as well as a wrong value.
    EXPECT_EQ(result["writeCheck"], (Json{{"verified", c.verified}, {"method", "read-back"}})) << result;
    // Written stays true even when the byte is lost: the device accepted the transfer, and only
    // the read-back reveals the damage. A script has to look at both fields.
    EXPECT_EQ(result["images"][0]["written"], true) << result;
  }
}

TEST_F(JsonEvents, DroppedFileWriteReportsTheImageTheDeviceReceived) {
  const auto file = m_work / "3_Config.bin";
  std::ofstream(file, std::ios::binary) << Pattern(100, 1);
  // json::array fixes the type of the outer list, since nlohmann turns a braced list of
  // string-keyed pairs into an object.
  SimProcess sim(DeviceConfig(262, nlohmann::json::array({{{"name", "M1"}, {"data", {{"size", 64}}}}})));
  const ProgramRun run = RunProgram({FW_FERROWICK, "--port", sim.PortPath(), "write", file.string(), "--json"},
                                    {.workingDirectory = m_work});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectValid(run.out);
  const auto events = CheckedEvents(run.out, "write");
  ASSERT_GE(events.size(), 2u);
  const Json& result = events.back();
  sim.Stop();
  const auto images = sim.StoredImages();
  ASSERT_EQ(images.size(), 1u);
  ASSERT_EQ(result["images"].size(), 1u) << result;
  // The name under which the image is sent differs from that of the dropped file, which is why the
  // result gives both, the latter as source.
  EXPECT_EQ(result["images"][0]["name"], "2.eep");
  EXPECT_EQ(result["images"][0]["source"], "3_Config.bin");
  EXPECT_EQ(result["images"][0]["bytes"], images[0].framed.size());
  EXPECT_EQ(result["images"][0]["bytes"], 118);  // 16 header bytes, 100 data bytes, one trailer
  EXPECT_EQ(result["images"][0]["written"], true);
  EXPECT_EQ(result["logStoredAs"], nullptr);
  // Only a write that was asked to be checked says how it was checked.
  EXPECT_FALSE(result.contains("writeCheck")) << result;
}

// The schema must refuse what a script could not rely on, or validating
// the streams above would prove nothing.
TEST_F(JsonEvents, SchemaRefusesLinesAScriptCouldNotRead) {
  // Each entry parses as JSON, so a refusal comes from the schema's rules and not from broken
  // syntax. Among them, ok and exit must agree in both directions: true with 1 fails, and so does
  // false with 0.
  const char* bad[] = {
      R"({"event":"start","version":2,"command":"update","program":"3.10","build":1410})",
      R"({"event":"progress","stage":"log-read","transfer":1,"done":5})",
      R"({"event":"progress","stage":"log-read","transfer":1,"done":0,"total":5})",
      R"({"event":"message","kind":"error","text":"ERROR_01"})",
      R"({"event":"message","kind":"note","text":"x","answer":"ok"})",
      R"({"event":"result","ok":true,"exit":1})",
      R"({"event":"result","ok":false,"exit":0})",
      R"({"event":"result","ok":true,"exit":0,"images":[{"name":"a.bin","bytes":10,"attempts":0,"written":true}]})",
      R"({"event":"finished"})",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    EXPECT_NE(JsonEventSchemaProblems(m_work, std::string(line) + "\n"), "");
  }
  // The counter-check: a checker that refused everything would pass the loop above. It also shows
  // that a result may omit images and log, and that a line is accepted without a start before it.
  EXPECT_EQ(JsonEventSchemaProblems(m_work, R"({"event":"result","ok":false,"exit":130,"outcome":"cancelled"})"
                                   "\n"),
            "");
}

// Failures before any work still give a whole stream whose result says so.
struct RefusalCase {
  const char* name;
  std::vector<std::string> command;
  int exitStatus;
  const char* text;  // in the error message
};

TEST_F(JsonEvents, RefusalsEndWithAnErrorMessageAndTheirExitStatus) {
  UseUnreachableServer();
  // The name doubles as the command that the start event must report, so it has to match the first
  // word of the command list.
  const RefusalCase cases[] = {
      {"read-log", {"read-log", "--json"}, 2, "--out"},
      {"update", {"update", "--json"}, 1, "keine Internetverbindung"},
  };
  SimProcess sim(DeviceConfig(262));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Ferrowick(sim, c.command);
    EXPECT_EQ(run.exitCode, c.exitStatus) << run.err;
    ExpectValid(run.out);
    const auto events = CheckedEvents(run.out, c.name);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back()["exit"], c.exitStatus);
    EXPECT_EQ(events.back()["ok"], false);
    bool told = false;
    for (const Json& event : events) {
      if (event["event"] == "message" && event["kind"] == "error") {
        // A substring is enough, and one matching error message among several satisfies the check,
        // so the wording around it may change.
        told = told || event["text"].get<std::string>().find(c.text) != std::string::npos;
      }
    }
    EXPECT_TRUE(told) << run.out;
    // The person watching reads the same words on stderr.
    EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
  }
}

TEST_F(JsonEvents, IdentifyKeepsItsKeysOnTheLastLine) {
  SimProcess sim(DeviceConfig(263, nlohmann::json::array({{{"name", "M1"}, {"data", {{"size", 64}}}}})));
  const ProgramRun run = RunProgram({FW_FERROWICK, "--port", sim.PortPath(), "identify", "--json"},
                                    {.workingDirectory = m_work});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectValid(run.out);
  const auto events = CheckedEvents(run.out, "identify");
  ASSERT_GE(events.size(), 2u);
  // These values mirror the simulator's setup: one module in the list and firmware 263 from the
  // DeviceConfig argument.
  EXPECT_EQ(events.back()["folder"], kDeviceFolder);
  EXPECT_EQ(events.back()["modules"], 1);
  EXPECT_EQ(events.back()["firmware"], 263);
  // The search covers the whole of stdout, so the device password may not turn up in an earlier
  // event either.
  EXPECT_EQ(run.out.find(kDevicePassword), std::string::npos);
}

// Without --json the three operations end with what they did, in German.
TEST_F(JsonEvents, SummaryTellsWhatWasDoneAlsoWhenTheRunFailed) {
  StartServer({{"a_boot.bin", Pattern(2500, 3)}});
  nlohmann::json config = DeviceConfig(262);
  // The same lasting fault as in the JSON test on refused images, so the summary has to tell the
  // same facts: 2500 bytes, three attempts, not written.
  config["faults"] = {{{"command", "write-image"}, {"action", "block_answer"}, {"block", 1}, {"byte", "0x00"},
                       {"times", "always"}}};
  SimProcess sim(config);
  const ProgramRun run = Ferrowick(sim, {"update"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // Matching at position 0 proves that nothing precedes the summary on stdout.
  EXPECT_EQ(run.out.rfind("Zusammenfassung:\n  Gerätelog gespeichert als 123456789A/logit/", 0), 0u) << run.out;
  // The newlines at both ends of the pattern make it match one complete line, so extra text after
  // the attempt count would fail.
  EXPECT_NE(run.out.find("\n  Firmware nicht geschrieben: a_boot.bin (2500 Bytes, 3 Versuche)\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace fw::test
