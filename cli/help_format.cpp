#include "cli/help_format.h"

#include <algorithm>
#include <sstream>

namespace fw {
namespace {

// Characters, not bytes: continuation bytes of UTF-8 take no column.
int Columns(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(),
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t replaced = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replaced});
      // Two neighbours swapped ("bakcup") count as one slip, not two.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], diagonal);
      }
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string WrapText(std::string_view text, int width) {
  std::string wrapped;
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    const std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    int used = 0;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t wordEnd = std::min(line.find(' ', at), line.size());
      const std::string_view word = line.substr(at, wordEnd - at);
      const int wordColumns = Columns(word);
      if (used > 0 && used + 1 + wordColumns > width) {
        wrapped += '\n';
        used = 0;
      } else if (used > 0) {
        wrapped += ' ';
        ++used;
      }
      wrapped += word;
      used += wordColumns;
      at = wordEnd + 1;
    }
    if (lineEnd >= text.size()) break;
    wrapped += '\n';
    lineStart = lineEnd + 1;
  }
  return wrapped;
}

WrappingFormatter::WrappingFormatter(int columns) : m_columns(columns) { column_width(24); }

std::string WrappingFormatter::WrappedDescription(const std::string& text) const {
  // The description column starts after the name column; narrower than 20
  // it is easier to read below the name.
  const int width = std::max(20, m_columns - static_cast<int>(get_column_width()) - 1);
  return WrapText(text, width);
}

std::string WrappingFormatter::make_option_desc(const CLI::Option* option) const {
  return WrappedDescription(CLI::Formatter::make_option_desc(option));
}

std::string WrappingFormatter::make_subcommand(const CLI::App* sub) const {
  std::stringstream out;
  CLI::detail::format_help(out, sub->get_display_name(true), WrappedDescription(sub->get_description()),
                           get_column_width());
  return out.str();
}

std::string WrappingFormatter::make_description(const CLI::App* app) const {
  const std::string description = app->get_description();
  if (description.empty()) return {};
  return WrapText(description, m_columns - 1) + "\n";
}

std::string WrappingFormatter::OptionList(const CLI::App& app) const {
  std::string list;
  for (const CLI::Option* option : app.get_options()) {
    // Help and version belong to the program, not to each command.
    if (option == app.get_help_ptr() || option->get_name() == "--version") continue;
    list += make_option(option, false);
  }
  return list;
}

std::string ClosestCommand(std::string_view given, const std::vector<std::string>& commands) {
  std::string closest;
  std::size_t best = 0;
  for (const std::string& command : commands) {
    const std::size_t distance = EditDistance(given, command);
    if (closest.empty() || distance < best) {
      closest = command;
      best = distance;
    }
  }
  // Beyond a third of the word a suggestion is more guess than help.
  const std::size_t nearEnough = std::max<std::size_t>(1, given.size() / 3);
  if (closest.empty() || best > nearEnough) return {};
  return closest;
}

}  // namespace fw
