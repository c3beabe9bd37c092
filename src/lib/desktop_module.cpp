// The desktop module's entry point, looked up by the launcher after the single-instance step.
#include <memory>

#include "lib/startup.h"

extern "C" __attribute__((visibility("default"))) void vellora_desktop_entry(
    const vellora::AppContext* context, vellora::shell::InstanceLock* instance) {
  vellora::run_desktop(*context, std::unique_ptr<vellora::shell::InstanceLock>(instance));
}
