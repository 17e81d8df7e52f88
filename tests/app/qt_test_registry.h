#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fw::apptest {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

// Every test class of the program, in the order the files registered them.
std::vector<std::pair<std::string, TestFactory>>& TestClasses();

// A file adds its test class with one static object of this type.
template <typename TestClass>
struct RegisterTestClass {
  explicit RegisterTestClass(const char* name) {
    TestClasses().emplace_back(name, [] { return std::make_unique<TestClass>(); });
  }
};

}  // namespace fw::apptest
