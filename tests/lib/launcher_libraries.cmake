# Run by CTest: LAUNCHER, MODULE and CORE are the built files; the launcher's shared object lies beside CORE.
get_filename_component(_folder "${CORE}" DIRECTORY)
set(LAUNCH "${_folder}/libvellora-launch.so")

# Before the single-instance step the launcher loads only what that step needs: no toolkit, no web view,
# and none of the libraries the commands use (libcurl, libsecret, OpenSSL, GIO); the core comes with the
# module.
execute_process(COMMAND ldd "${LAUNCHER}" OUTPUT_VARIABLE _libraries RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "ldd ${LAUNCHER} failed")
endif()
foreach(_heavy libgtk libgdk libwebkit2gtk libjavascriptcoregtk libcurl libsecret libssl libcrypto libgio
    "libvellora-core\\.so")
  if(_libraries MATCHES "${_heavy}")
    message(FATAL_ERROR "the launcher loads ${_heavy}:\n${_libraries}")
  endif()
endforeach()
if(NOT _libraries MATCHES "libvellora-launch\\.so")
  message(FATAL_ERROR "the launcher does not load its shared object:\n${_libraries}")
endif()

execute_process(COMMAND ldd "${MODULE}" OUTPUT_VARIABLE _module_libraries)
foreach(_shared "libvellora-core\\.so" "libvellora-launch\\.so")
  if(NOT _module_libraries MATCHES "${_shared}")
    message(FATAL_ERROR "the desktop module does not use ${_shared}:\n${_module_libraries}")
  endif()
endforeach()

# Each piece of portable code is in one place: the launcher's in libvellora-launch.so, the rest in the core;
# neither the module nor the core holds a copy of what the launcher's shared object serves.
set(_launcher_code "vellora::shell::acquire_instance" "vellora::generate_context"
  "vellora::shell::web_sandbox_probe_answer" "vellora::process_env")
execute_process(COMMAND nm -C --defined-only "${MODULE}" OUTPUT_VARIABLE _module_symbols)
execute_process(COMMAND nm -C --defined-only "${CORE}" OUTPUT_VARIABLE _core_symbols)
foreach(_symbol ${_launcher_code} "vellora::build_app_state")
  string(FIND "${_module_symbols}" "${_symbol}(" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "the desktop module holds its own copy of ${_symbol}")
  endif()
endforeach()
foreach(_symbol ${_launcher_code})
  string(FIND "${_core_symbols}" "${_symbol}(" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "the shared core holds its own copy of ${_symbol}")
  endif()
endforeach()
execute_process(COMMAND nm -C -D --defined-only "${LAUNCH}" OUTPUT_VARIABLE _launch_exports)
string(FIND "${_launch_exports}" "vellora::shell::acquire_instance(" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "the launcher's shared object does not export the start-up code")
endif()
execute_process(COMMAND nm -C -D --defined-only "${CORE}" OUTPUT_VARIABLE _core_exports)
string(FIND "${_core_exports}" "vellora::build_app_state(" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "the shared core does not export the application state")
endif()
