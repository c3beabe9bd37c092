// Process-wide protections of the web view that do not need the toolkit. Portable: no GTK or WebKit here.
#pragma once

#include <string>

#include "platform/result.h"

namespace vellora::shell {

// Release builds (NDEBUG) remove WEBKIT_INSPECTOR_SERVER and WEBKIT_INSPECTOR_HTTP_SERVER from the
// environment: with either set, WebKit opens a remote inspector that lets any local user run script in the
// page and so call every command. Call first thing in main, before any thread or WebKit exists. Debug
// builds keep them for developers.
void remove_inspector_variables();

// The web view's TLS goes through GLib's GnuTLS backend in WebKit's network process, which takes its
// priority from G_TLS_GNUTLS_PRIORITY when it first uses TLS and otherwise accepts TLS 1.0 and 1.1.
// web_tls_priority is the priority to run with: the user's own one (kept, so a stricter choice stays
// stricter) or GLib's default, either with the versions before TLS 1.2 removed. require_modern_web_tls
// sets it in the environment, which the network process inherits; call it first thing in main, before
// any thread or WebKit exists.
std::string web_tls_priority(const char* user_priority);
void require_modern_web_tls();

// Why WebKit's bubblewrap sandbox cannot start here (no bubblewrap, or no user namespaces), in a short
// English sentence; empty when it can. Runs `bwrap` once with the namespaces the web process needs.
std::string web_sandbox_unavailable_reason(const std::string& bwrap = "/usr/bin/bwrap");

// The probe above, once per process: start_web_sandbox_probe() runs it on a thread of its own, so that its
// bubblewrap run overlaps the rest of the start; web_sandbox_probe_answer() waits for that run (or starts
// it, when nobody did) and gives its answer. Starting fails, with the system's error, when no thread can
// be created.
Status start_web_sandbox_probe();
std::string web_sandbox_probe_answer();

}  // namespace vellora::shell
