# The Windows configuration's libraries (ZORVI_BACKEND=win32, with cmake/mingw-w64.cmake). Debian
# ships fmt and nlohmann-json as headers usable by any compiler, and GoogleTest as sources; the
# HTTP, crypto, compression and archive libraries have no MinGW builds there, so what needs them
# is left out of this configuration.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  message(FATAL_ERROR "ZORVI_BACKEND=win32 builds Windows programs: configure with "
                      "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake")
endif()

# Only these two folders of the host's /usr/include may be seen: its C library headers would
# shadow MinGW's own.
set(ZORVI_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
foreach(header fmt/format-inl.h nlohmann/json.hpp)
  get_filename_component(folder ${header} DIRECTORY)
  find_path(ZORVI_${folder}_INCLUDE ${header} PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ZORVI_${folder}_INCLUDE)
    message(FATAL_ERROR "${header} not found: install libfmt-dev and nlohmann-json3-dev")
  endif()
  file(MAKE_DIRECTORY ${ZORVI_HEADER_ONLY_DIR})
  file(CREATE_LINK ${ZORVI_${folder}_INCLUDE}/${folder} ${ZORVI_HEADER_ONLY_DIR}/${folder}
       SYMBOLIC)
endforeach()
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${ZORVI_HEADER_ONLY_DIR})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${ZORVI_HEADER_ONLY_DIR})

find_package(Threads REQUIRED)

# Windows 10 and later: the task dialog, per-monitor DPI and SHGetKnownFolderPath are all there.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                        WINVER=0x0A00)

if(ZORVI_TESTS)
  set(ZORVI_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
  if(NOT EXISTS ${ZORVI_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources are not at ${ZORVI_GOOGLETEST_SOURCE}: install "
                        "googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # GoogleTest is built with its own warning settings, not this project's -Werror.
  get_directory_property(zorvi_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${ZORVI_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${zorvi_options}")
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
