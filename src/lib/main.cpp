// The desktop program: the embedded page of this build over the shared start-up.
#include "lib/startup.h"

int main() { vellora::run(vellora::shell::page_assets()); }
