#include "app/dialog_main.h"

#include <iostream>

namespace fw {

int RunDialog(int argc, char** argv) {
  (void)argc;
  std::cout << "usage: " << argv[0] << " COMMAND (see --help); the dialog is not built yet\n";
  return 0;
}

}  // namespace fw
