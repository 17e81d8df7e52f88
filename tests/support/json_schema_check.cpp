/*
 * Writes the event lines to a file, has a Python script check them against the schema, and turns
 * the script's exit code and output into the returned text.
 */
#include "tests/support/json_schema_check.h"

#include <fstream>

#include "tests/support/program_run.h"

namespace fw::test {

std::string JsonEventSchemaProblems(const std::filesystem::path& work, const std::string& lines) {
  const auto events = work / "events.jsonl";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(events, std::ios::binary) << lines;
  const std::string script =
      "import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "jsonschema.Draft202012Validator.check_schema(schema)\n"
      "validator = jsonschema.Draft202012Validator(schema)\n"
      "bad = 0\n"
      "for number, line in enumerate(open(sys.argv[2], encoding='utf-8'), 1):\n"
      "    for error in validator.iter_errors(json.loads(line)):\n"
      "        bad += 1\n"
      "        print('line %d: %s at %s' % (number, error.message, list(error.absolute_path)))\n"
      "sys.exit(1 if bad else 0)\n";
  const ProgramRun run = RunProgram(
      {"/usr/bin/python3", "-c", script, std::string(FW_SOURCE_DIR) + "/docs/json-events.schema.json", events.string()});
  if (run.exitCode == 0) return {};
  // Schema complaints arrive on stdout, but a line that is not JSON ends the script with a
  // traceback on stderr, so both are returned.
  return "validator exit " + std::to_string(run.exitCode) + ":\n" + run.out + run.err;
}

}  // namespace fw::test
