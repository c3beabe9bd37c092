// The desktop program: the embedded page of this build over the shared start-up. VELLORA_ASSET_TABLE names
// the generated table the program embeds (the page, or the start-up benchmark's page).
#include "lib/startup.h"
#include "shell/hardening.h"

int main() {
#ifdef VELLORA_AUTOMATION
  // An automation run of a test build keeps WEBKIT_INSPECTOR_SERVER: WebKitWebDriver reaches the program
  // through it.
  if (!vellora::automation_requested(vellora::shell::process_arguments()))
#endif
    vellora::shell::remove_inspector_variables();  // before any thread or WebKit exists
  vellora::shell::require_modern_web_tls();
  vellora::run(vellora::shell::VELLORA_ASSET_TABLE());
}
