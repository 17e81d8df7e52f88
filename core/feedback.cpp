/*
 * Prints messages and notes alike on standard error through ShownSafely, ignoring a message's
 * kind.
 */
#include "core/feedback.h"

#include <iostream>
#include <string>

#include "core/text.h"

namespace fw {

void StandardErrorNotes::ShowMessage(std::string_view text, MessageKind) { Note(text); }

void StandardErrorNotes::Note(std::string_view detail) { std::cerr << ShownSafely(detail) << '\n'; }

}  // namespace fw
