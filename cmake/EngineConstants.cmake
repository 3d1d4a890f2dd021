# The engine's two built-in pieces of key material are build settings, so a
# deployment can replace them without touching the sources. The defaults are
# the values every published output of this project is computed with.
set(KAVOR_DEFAULT_ETP_CONSTANT "11400714819323198485")
set(KAVOR_DEFAULT_SEED_HEX_VALUE
    "5da8f311e1b1505f7f3e98a7894b3e8bb6c89bc2d27add7462c3bb4c9f1eaf1f")

set(KAVOR_ETP_CONSTANT "${KAVOR_DEFAULT_ETP_CONSTANT}" CACHE STRING
    "Engine constant: unsigned 64-bit, 20 decimal digits")
set(KAVOR_DEFAULT_SEED_HEX "${KAVOR_DEFAULT_SEED_HEX_VALUE}" CACHE STRING
    "Built-in seed: 64 hexadecimal digits")

if(NOT KAVOR_ETP_CONSTANT MATCHES "^[1-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$"
   OR KAVOR_ETP_CONSTANT STRGREATER "18446744073709551615")
  message(FATAL_ERROR
    "KAVOR_ETP_CONSTANT='${KAVOR_ETP_CONSTANT}' must be an unsigned 64-bit "
    "number of exactly 20 decimal digits (10000000000000000000..18446744073709551615)")
endif()

string(LENGTH "${KAVOR_DEFAULT_SEED_HEX}" _seed_len)
if(NOT _seed_len EQUAL 64 OR NOT KAVOR_DEFAULT_SEED_HEX MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR
    "KAVOR_DEFAULT_SEED_HEX='${KAVOR_DEFAULT_SEED_HEX}' must be exactly 64 hexadecimal digits")
endif()

if(KAVOR_ETP_CONSTANT STREQUAL KAVOR_DEFAULT_ETP_CONSTANT
   AND KAVOR_DEFAULT_SEED_HEX STREQUAL KAVOR_DEFAULT_SEED_HEX_VALUE)
  set(KAVOR_CONSTANTS_ARE_DEFAULT true)
else()
  set(KAVOR_CONSTANTS_ARE_DEFAULT false)
endif()

# The engine's constant goes with the engine's headers; the built-in seed is
# the tool's own.
configure_file(
  ${CMAKE_CURRENT_LIST_DIR}/engine_constants.hpp.in
  ${CMAKE_BINARY_DIR}/generated/entropy_engine/engine_constants.hpp
  @ONLY)
configure_file(
  ${CMAKE_CURRENT_LIST_DIR}/default_seed.hpp.in
  ${CMAKE_BINARY_DIR}/generated_tool/default_seed.hpp
  @ONLY)
