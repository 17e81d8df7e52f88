#include "app/port_choice.h"

#include <cctype>

namespace fw {
namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
int Lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

}  // namespace

bool PortListLess(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compare the two numbers by value: skip leading zeros, then the longer
      // run is larger, then the first differing digit decides.
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && IsDigit(a[endA])) ++endA;
      while (endB < b.size() && IsDigit(b[endB])) ++endB;
      std::size_t startA = i;
      std::size_t startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const std::string_view numberA = a.substr(startA, endA - startA);
      const std::string_view numberB = b.substr(startB, endB - startB);
      if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
      if (numberA != numberB) return numberA < numberB;
      i = endA;
      j = endB;
      continue;
    }
    if (Lower(a[i]) != Lower(b[j])) return Lower(a[i]) < Lower(b[j]);
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  // Equal without regard to case: a fixed order all the same.
  return a < b;
}

int FirstEntryBeginningWith(const QStringList& entries, const QString& text) {
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (entries[i].startsWith(text, Qt::CaseInsensitive)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace fw
