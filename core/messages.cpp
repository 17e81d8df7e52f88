#include "core/messages.h"

namespace fw::messages {

std::string ServerError(int number) { return "Error " + std::to_string(number); }

}  // namespace fw::messages
