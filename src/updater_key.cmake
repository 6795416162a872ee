# zorvi_updater_key_library(NAME KEY_FILE <minisign public-key file>)
# zorvi_updater_key_library(NAME KEY <base64 text>)
# The updater public key as a library of its own, so every program links the shell with the key it
# is meant to trust (tests/e2e links a test key). A key file is read at build time: editing it
# rebuilds the programs that carry it.
function(zorvi_updater_key_library name)
  cmake_parse_arguments(K "" "KEY_FILE;KEY" "" ${ARGN})
  set(literal ${CMAKE_CURRENT_BINARY_DIR}/${name}.inc)
  if(DEFINED K_KEY_FILE)
    add_custom_command(OUTPUT ${literal}
      COMMAND ${CMAKE_COMMAND} -DKEY_FILE=${K_KEY_FILE} -DOUTPUT=${literal}
              -P ${CMAKE_SOURCE_DIR}/cmake/updater_key.cmake
      DEPENDS ${K_KEY_FILE} ${CMAKE_SOURCE_DIR}/cmake/updater_key.cmake
      COMMENT "Embedding the updater key ${K_KEY_FILE}"
      VERBATIM)
  else()
    file(CONFIGURE OUTPUT ${literal} CONTENT "\"${K_KEY}\"\n")
  endif()
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/src/updater_key.cpp ${literal})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE ZORVI_UPDATER_KEY_LITERAL="${literal}")
endfunction()
