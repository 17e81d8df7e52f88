#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace fw {

// Breaks `text` into lines of at most `width` characters at spaces (a word
// longer than a line stands alone); the line breaks it holds are kept.
// Widths count characters, not bytes, so "löschen" is seven.
std::string WrapText(std::string_view text, int width);

// CLI11's help with every description wrapped to the terminal, so a long
// description continues in its own column instead of running across it.
class WrappingFormatter final : public CLI::Formatter {
 public:
  explicit WrappingFormatter(int columns);

  std::string make_option_desc(const CLI::Option* option) const override;
  std::string make_subcommand(const CLI::App* sub) const override;
  std::string make_description(const CLI::App* app) const override;

  // The options of `app` in the help's own layout, for a command's help to
  // list the global options from their one definition.
  std::string OptionList(const CLI::App& app) const;

 private:
  std::string WrappedDescription(const std::string& text) const;

  int m_columns;
};

// The command closest to a misspelt `given` by edit distance, or an empty
// string when none is near enough to be what was meant.
std::string ClosestCommand(std::string_view given, const std::vector<std::string>& commands);

}  // namespace fw
