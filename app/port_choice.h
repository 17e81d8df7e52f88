#pragma once

#include <QString>
#include <QStringList>

#include <string_view>

namespace fw {

// The order of the port list: without regard to case, and runs of digits by
// their value, so /dev/ttyS2 comes before /dev/ttyS10.
bool PortListLess(std::string_view a, std::string_view b);

// The index of the first entry that begins with `text`, compared without
// regard to case, or -1. An empty text begins every entry.
int FirstEntryBeginningWith(const QStringList& entries, const QString& text);

}  // namespace fw
