# cmake -DSOURCE_DIR=… -DSCRATCH=… -DGENERATOR=… -P update_keys_test.cmake
# Configures a scratch tree that includes the build's key check, once per value of
# DRAVIN_UPDATE_PUBLIC_KEYS, and checks that malformed keys fail with a message that says why.
set(key_a "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")
set(key_b "FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210")
set(failures 0)
set(number 0)

function(expect name value outcome wanted)
  math(EXPR n "${number} + 1")
  set(number ${n} PARENT_SCOPE)
  set(tree "${SCRATCH}/${n}")
  file(REMOVE_RECURSE "${tree}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -G "${GENERATOR}" -S "${SOURCE_DIR}/tests/cmake/update_keys_project" -B "${tree}"
            "-DDRAVIN_SOURCE_DIR=${SOURCE_DIR}" "-DDRAVIN_UPDATE_PUBLIC_KEYS=${value}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  string(REGEX REPLACE "[ \n]+" " " flat "${text}")
  if(outcome STREQUAL "ok" AND NOT result EQUAL 0)
    message(SEND_ERROR "${name}: the configure failed:\n${text}")
    math(EXPR f "${failures} + 1")
  elseif(outcome STREQUAL "fails" AND result EQUAL 0)
    message(SEND_ERROR "${name}: the configure passed:\n${text}")
    math(EXPR f "${failures} + 1")
  elseif(NOT flat MATCHES "${wanted}")
    message(SEND_ERROR "${name}: the output lacks \"${wanted}\":\n${text}")
    math(EXPR f "${failures} + 1")
  else()
    message(STATUS "${name}: as wanted")
    set(f ${failures})
  endif()
  set(failures ${f} PARENT_SCOPE)
endfunction()

expect("no key" "" ok "update keys: \\[\\]")
expect("one key" "${key_a}" ok "update keys: \\[${key_a}\\]")
expect("keys with every separator" "${key_a}, ${key_b};${key_a}" ok "update keys: \\[${key_a},${key_b},${key_a}\\]")
expect("one digit too many" "0${key_a}" fails "\"00123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\" is not an Ed25519 public key")
string(SUBSTRING "${key_a}" 1 63 short)
expect("one digit short" "${short}" fails "\"${short}\" is not an Ed25519 public key")
expect("not hex" "${short}g" fails "\"${short}g\" is not an Ed25519 public key")
expect("a bad key among good ones" "${key_a},${key_b}x" fails "\"${key_b}x\" is not an Ed25519 public key. Each key is 64 hex digits")

file(REMOVE_RECURSE "${SCRATCH}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
