# The build's check of the updater key setting, run as a script over a table of settings: the Base64 of a
# minisign public key file is accepted whatever the length of the key id its comment carries (minisign
# writes the id in hex without leading zeros); text that is not such a file is refused.
# Run as: cmake -DCHECK=<src/update/updater_key.cmake> -P updater_key_setting.cmake
function(key_file_base64 id out)
  string(REPEAT "A" 53 _body)
  set(_text "untrusted comment: minisign public key ${id}\nRWQ${_body}\n")
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/updater-key-${id}.pub" "${_text}")
  execute_process(COMMAND base64 -w0 "${CMAKE_CURRENT_BINARY_DIR}/updater-key-${id}.pub"
                  OUTPUT_VARIABLE _b64 RESULT_VARIABLE _rc)
  file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/updater-key-${id}.pub")
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "base64 failed")
  endif()
  set(${out} "${_b64}" PARENT_SCOPE)
endfunction()

key_file_base64(F3B1E7C9D0A2F5E8 _full_id)
key_file_base64(3B1E7C9D0A2F5 _short_id)
key_file_base64(2F5 _shortest_id)
set(_cases
  "a key id of 16 digits|${_full_id}|accepted"
  "a key id with three leading zeros left out|${_short_id}|accepted"
  "a key id of three digits|${_shortest_id}|accepted"
  "not Base64|not a key!|refused"
  "Base64 of no key file|QUJD|refused")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _what)
  list(GET _fields 1 _key)
  list(GET _fields 2 _expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DCMAKE_BUILD_TYPE=Release "-DVELLORA_UPDATER_PUBKEY=${_key}" -P "${CHECK}"
                  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _error)
  if(_rc EQUAL 0)
    set(_outcome accepted)
  else()
    set(_outcome refused)
  endif()
  if(NOT _outcome STREQUAL _expected)
    message(SEND_ERROR "${_what}: ${_outcome}, expected ${_expected} ${_error}")
  endif()
endforeach()
