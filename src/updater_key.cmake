# zorvi_updater_key_library(NAME PUBKEY): the updater public key as a library of its own, so every
# program links the shell with the key it is meant to trust (tests/e2e links a test key).
function(zorvi_updater_key_library name pubkey)
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/src/updater_key.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE ZORVI_UPDATER_PUBKEY="${pubkey}")
endfunction()
