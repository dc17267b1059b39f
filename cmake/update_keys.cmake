# DRAVIN_UPDATE_PUBLIC_KEYS, the vendor keys a self-update must be signed with: entries
# separated by commas, semicolons or white space, each an Ed25519 public key in 64 hex digits
# as `dravin-release keygen` prints it. A malformed entry fails the configure: the program
# would otherwise trust fewer keys than meant, and with none refuse every update.
# Sets DRAVIN_UPDATE_KEYS_DEFINITION, the entries joined by commas (a semicolon would split
# the compile definition).
function(dravin_check_update_public_keys keys)
  string(REGEX REPLACE "[,; \t\r\n]+" ";" entries "${keys}")
  set(checked "")
  foreach(entry IN LISTS entries)
    if(entry STREQUAL "")
      continue()
    endif()
    string(LENGTH "${entry}" length)
    if(NOT length EQUAL 64 OR NOT entry MATCHES "^[0-9A-Fa-f]+$")
      message(FATAL_ERROR "DRAVIN_UPDATE_PUBLIC_KEYS: \"${entry}\" is not an Ed25519 public key. "
                          "Each key is 64 hex digits, as `dravin-release keygen` prints it; "
                          "separate keys with commas.")
    endif()
    list(APPEND checked "${entry}")
  endforeach()
  list(JOIN checked "," joined)
  set(DRAVIN_UPDATE_KEYS_DEFINITION "${joined}" PARENT_SCOPE)
endfunction()

dravin_check_update_public_keys("${DRAVIN_UPDATE_PUBLIC_KEYS}")
