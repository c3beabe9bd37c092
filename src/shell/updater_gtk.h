// Internal to src/shell: the self-update plug-in's operations for the table in plugins_gtk.cpp.
//
//   plugin:updater|check    {timeout?: ms, allowDowngrades?: bool}
//                           -> null, or {rid, currentVersion, version, date, body, rawJson}
//   plugin:updater|download {rid, onEvent: {__channel: id}, timeout?: ms} -> null once verified; the channel
//                           gets {event:"Started",data:{contentLength}},
//                           {event:"Progress",data:{chunkLength}}…, {event:"Finished"}
//   plugin:updater|install  {rid, restart?: bool (true)} -> ends this process and starts the new version in
//                           its place; answers only a failure (or null with restart false)
//   plugin:updater|download_and_install  the two in a row, with the download's arguments
#pragma once

#include <string_view>

#include "shell/window_state_gtk.h"

namespace vellora::shell {

void updater_check(MainWindowState& state, std::string_view name, const Json& args, CommandReply reply);
void updater_download(MainWindowState& state, std::string_view name, const Json& args, CommandReply reply);
void updater_install(MainWindowState& state, std::string_view name, const Json& args, CommandReply reply);
void updater_download_and_install(MainWindowState& state, std::string_view name, const Json& args,
                                  CommandReply reply);

}  // namespace vellora::shell
