#include <QApplication>
#include <QTest>

#include <cstring>
#include <iostream>

#include "qt_test_registry.h"

namespace fw::apptest {

std::vector<std::pair<std::string, TestFactory>>& TestClasses() {
  static std::vector<std::pair<std::string, TestFactory>> classes;
  return classes;
}

}  // namespace fw::apptest

// Runs every registered test class, or only the one named by the first
// argument; the remaining arguments go to Qt Test (function names, -v2, ...).
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  std::string only;
  std::vector<char*> arguments(argv, argv + argc);
  if (argc > 1 && argv[1][0] != '-') {
    only = argv[1];
    arguments.erase(arguments.begin() + 1);
  }
  int failedClasses = 0;
  int ran = 0;
  for (const auto& [name, factory] : fw::apptest::TestClasses()) {
    if (!only.empty() && name != only) continue;
    const std::unique_ptr<QObject> test = factory();
    if (QTest::qExec(test.get(), static_cast<int>(arguments.size()), arguments.data()) != 0) ++failedClasses;
    ++ran;
  }
  if (ran == 0) {
    std::cerr << "no test class named " << only << '\n';
    return 1;
  }
  return failedClasses == 0 ? 0 : 1;
}
