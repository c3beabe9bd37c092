# The updater's public key: the Base64 text of a minisign public key file (about 150 characters: the file's
# comment carries the key id in hex without its leading zeros, so the length varies). A Release build
# must be given one (-DVELLORA_UPDATER_PUBKEY=...) and refuses to configure without it. Any other build
# without a key gets a key pair of its own, made once in the build folder (updater-key/), so that tests and
# scripts/package can sign packages this build accepts. No key is ever committed.
if(VELLORA_UPDATER_PUBKEY STREQUAL "")
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "A Release build needs the updater's public key: "
      "-DVELLORA_UPDATER_PUBKEY=<Base64 of the minisign public key file>")
  endif()
  set(VELLORA_UPDATER_KEY_DIR "${CMAKE_BINARY_DIR}/updater-key")
  if(NOT EXISTS "${VELLORA_UPDATER_KEY_DIR}/minisign.pub" OR NOT EXISTS "${VELLORA_UPDATER_KEY_DIR}/minisign.key")
    find_program(MINISIGN_EXECUTABLE minisign)
    if(NOT MINISIGN_EXECUTABLE)
      message(FATAL_ERROR "minisign is needed to make the test build's updater key (scripts/setup installs it)")
    endif()
    file(MAKE_DIRECTORY "${VELLORA_UPDATER_KEY_DIR}")
    execute_process(COMMAND "${MINISIGN_EXECUTABLE}" -G -f -W -p "${VELLORA_UPDATER_KEY_DIR}/minisign.pub"
                            -s "${VELLORA_UPDATER_KEY_DIR}/minisign.key"
                    RESULT_VARIABLE _key_rc OUTPUT_QUIET ERROR_VARIABLE _key_error)
    if(NOT _key_rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the test updater key: ${_key_error}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 "${VELLORA_UPDATER_KEY_DIR}/minisign.pub"
                  OUTPUT_VARIABLE VELLORA_UPDATER_PUBKEY RESULT_VARIABLE _key_rc)
  if(NOT _key_rc EQUAL 0)
    message(FATAL_ERROR "cannot read ${VELLORA_UPDATER_KEY_DIR}/minisign.pub")
  endif()
endif()
# The program reads the key file itself when it starts an update; here only its form is checked.
string(LENGTH "${VELLORA_UPDATER_PUBKEY}" _key_length)
math(EXPR _key_padding "${_key_length} % 4")
if(NOT VELLORA_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$" OR NOT _key_padding EQUAL 0
   OR _key_length LESS 120 OR _key_length GREATER 400)
  message(FATAL_ERROR "VELLORA_UPDATER_PUBKEY must be the Base64 text of a minisign public key file")
endif()
