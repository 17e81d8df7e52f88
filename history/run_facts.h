#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// The facts a run gathers about what it did with the device: one type per
// fact, shared by the run's report (what the front ends summarise and
// `--json` returns) and its record in the service history. Each type lists
// its JSON keys beside its members, so that the history line and the
// `--json` result write a fact the same way and a new member is one more
// row here (history/run_facts_json.h reads the rows). The constructors take
// the members every maker of a fact knows; one added later keeps its
// default where it is not set, and needs no change where facts are made
// (a brace list that leaves a member out would not build with the
// project's warnings).
namespace fw {

// Whether a member holding its type's default value ("", 0, false) is
// written at all. Left out, it costs the many runs without it nothing, and a
// reader takes the default back.
enum class WhenDefault { kWrite, kLeaveOut };

template <class Owner, class Value>
struct FactKey {
  std::string_view key;
  Value Owner::*member;
  WhenDefault whenDefault = WhenDefault::kWrite;
};

// One image offered to the device: a firmware file, or the image made from a
// dropped file. `bytes` counts what the device was sent (the framed image).
struct ImageWrite {
  ImageWrite() = default;
  ImageWrite(std::string name, std::uint64_t bytes, int attempts, bool written, std::string source = {},
             std::string sha256 = {})
      : name(std::move(name)),
        bytes(bytes),
        attempts(attempts),
        written(written),
        source(std::move(source)),
        sha256(std::move(sha256)) {}

  std::string name;       // the name the image header carries
  std::uint64_t bytes = 0;
  int attempts = 0;       // SendImage calls made for it
  bool written = false;   // the device took it
  std::string source;     // the local file it was made from; empty for a firmware file
  std::string sha256;     // lower-case hex of the bytes sent
  // The local time its header carried, as the device shows it
  // ("2027-01-04 06:14:09"); empty where the run did not note it.
  std::string headerTime;
};

constexpr auto FactKeys(std::type_identity<ImageWrite>) {
  return std::tuple{FactKey{"name", &ImageWrite::name},
                    FactKey{"bytes", &ImageWrite::bytes},
                    FactKey{"sha256", &ImageWrite::sha256},
                    FactKey{"attempts", &ImageWrite::attempts},
                    FactKey{"written", &ImageWrite::written},
                    FactKey{"source", &ImageWrite::source, WhenDefault::kLeaveOut},
                    FactKey{"headerTime", &ImageWrite::headerTime, WhenDefault::kLeaveOut}};
}

// A file a run made or stored.
struct FileFacts {
  FileFacts() = default;
  FileFacts(std::string name, std::uint64_t bytes) : name(std::move(name)), bytes(bytes) {}

  std::string name;       // bare file name
  std::uint64_t bytes = 0;
};

constexpr auto FactKeys(std::type_identity<FileFacts>) {
  return std::tuple{FactKey{"name", &FileFacts::name}, FactKey{"bytes", &FileFacts::bytes}};
}

// A memory module read whole and kept in its backup file.
struct ModuleCopy {
  ModuleCopy() = default;
  ModuleCopy(int index, std::string name, std::uint64_t bytes, std::string sha256)
      : index(index), name(std::move(name)), bytes(bytes), sha256(std::move(sha256)) {}

  int index = 0;
  std::string name;       // the module's name as the device keeps it, in UTF-8
  std::uint64_t bytes = 0;
  std::string sha256;     // lower-case hex of the module's bytes, as in its file
};

constexpr auto FactKeys(std::type_identity<ModuleCopy>) {
  return std::tuple{FactKey{"index", &ModuleCopy::index}, FactKey{"name", &ModuleCopy::name},
                    FactKey{"bytes", &ModuleCopy::bytes}, FactKey{"sha256", &ModuleCopy::sha256}};
}

// How a written image was checked once the device had taken it.
struct WriteCheck {
  WriteCheck() = default;
  WriteCheck(bool verified, std::string method) : verified(verified), method(std::move(method)) {}

  bool verified = false;  // the check ran and found the device holding every byte
  // How, in a word a script can branch on ("read-back").
  std::string method;
};

constexpr auto FactKeys(std::type_identity<WriteCheck>) {
  return std::tuple{FactKey{"verified", &WriteCheck::verified}, FactKey{"method", &WriteCheck::method}};
}

// The device as its identification found it.
struct IdentifiedDevice {
  std::string folder;     // the device number: 10 hex digits, its folder on the server
  int firmwareVersion = 0;
};

// The facts the report and the record hold under one name and one key: the
// part of a run's record that is its report as it stands. Both
// OperationReport and HistoryRecord are made of it, so a fact added here is
// filled by the operation, written into the history line and the `--json`
// result, and read back from the history, with nothing copied by hand.
struct RunFacts {
  // The serial port the run was given; empty for a run without one.
  std::string port;
  std::vector<ImageWrite> images;
};

constexpr auto FactKeys(std::type_identity<RunFacts>) {
  return std::tuple{FactKey{"port", &RunFacts::port}, FactKey{"images", &RunFacts::images}};
}

}  // namespace fw
