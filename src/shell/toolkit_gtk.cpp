// The toolkit's start and main loop, so that start-up code outside src/shell needs no GTK header.
#include <gtk/gtk.h>

#include <cstdlib>

#include "shell/web_view.h"

namespace vellora::shell {

Status init_toolkit() {
  // No argv: the program reads no command-line options.
  if (gtk_init_check(nullptr, nullptr)) return {};
  const char* display = std::getenv("DISPLAY");
  return fail(std::string("cannot open display ") + (display != nullptr ? display : ""));
}

void run_main_loop() { gtk_main(); }

void quit_main_loop() { gtk_main_quit(); }

}  // namespace vellora::shell
