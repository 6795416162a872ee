# The platform module (platform/linux/platform_module.hpp): the windowing side and the libraries
# that only a first copy needs, opened by the programs once they know they are the first copy.
# It sits in lib/zorvi/platform/ beside the navigation guard's folder (a folder of its own, which
# also keeps the package's maintainer scripts free of ldconfig calls); the programs find it
# relative to their executable, as they find the guard.
set(FW_PLATFORM_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/zorvi/platform)
file(RELATIVE_PATH FW_PLATFORM_MODULE_FROM_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/zorvi/platform)
cmake_path(ABSOLUTE_PATH FW_PLATFORM_MODULE_FROM_PROGRAM BASE_DIRECTORY ${ZORVI_PROGRAM_OUTPUT_DIR}
           NORMALIZE OUTPUT_VARIABLE FW_PLATFORM_MODULE_OUTPUT_DIR)
# The program and the module must come from the same build.
set(FW_PLATFORM_MODULE_BUILD "${PROJECT_NAME} ${PROJECT_VERSION} ${CMAKE_CXX_COMPILER_VERSION}")

# The framework's own code is left undefined here: the module binds it to the program that opens
# it, which exports it (fw_use_platform_module), so the process holds one copy of its state.
add_library(fw_platform_module MODULE gtk/module_entry.cpp $<TARGET_OBJECTS:fw_platform_gtk_objects>)
target_include_directories(fw_platform_module PRIVATE ${CMAKE_SOURCE_DIR}/framework)
target_compile_definitions(fw_platform_module PRIVATE
  FW_PLATFORM_MODULE_BUILD="${FW_PLATFORM_MODULE_BUILD}")
# The libraries the late-bound functions below come from are the module's dependencies, whether
# its own code calls them or not.
target_link_options(fw_platform_module PRIVATE -Wl,--no-as-needed)
target_link_libraries(fw_platform_module PRIVATE PkgConfig::GTK PkgConfig::WEBKIT fmt::fmt
  nlohmann_json::nlohmann_json PkgConfig::CURL PkgConfig::LIBZIP PkgConfig::SODIUM
  PkgConfig::BROTLI PkgConfig::IDN2)
set_target_properties(fw_platform_module PROPERTIES
  PREFIX "" OUTPUT_NAME zorvi-platform
  LIBRARY_OUTPUT_DIRECTORY ${FW_PLATFORM_MODULE_OUTPUT_DIR})
install(TARGETS fw_platform_module LIBRARY DESTINATION ${FW_PLATFORM_MODULE_INSTALL_DIR})

# The functions of those libraries that the framework calls (late_bound_libraries.cpp).
set(FW_LATE_BOUND_FUNCTIONS
  BrotliDecoderCreateInstance BrotliDecoderDecompressStream BrotliDecoderDestroyInstance
  sodium_init randombytes_buf randombytes_uniform crypto_generichash_init
  crypto_generichash_update crypto_generichash_final crypto_sign_verify_detached
  idn2_to_ascii_8z idn2_strerror
  zip_source_buffer_create zip_source_free zip_open_from_source zip_discard zip_get_num_entries
  zip_get_name zip_fopen_index zip_fread zip_fclose zip_get_error zip_file_get_error
  zip_error_init zip_error_fini zip_error_code_zip zip_error_strerror
  curl_global_init curl_easy_init curl_easy_setopt curl_easy_getinfo curl_easy_perform
  curl_easy_cleanup curl_easy_strerror curl_slist_append curl_slist_free_all)

# The loader and the late-bound functions, linked into programs instead of the windowing side.
add_library(fw_platform_loader STATIC linux/platform_module.cpp linux/late_bound_libraries.cpp)
target_link_libraries(fw_platform_loader PUBLIC fw_core fw_platform_linux PRIVATE ${CMAKE_DL_LIBS})
foreach(library CURL LIBZIP SODIUM BROTLI IDN2)
  target_include_directories(fw_platform_loader PRIVATE
    $<TARGET_PROPERTY:PkgConfig::${library},INTERFACE_INCLUDE_DIRECTORIES>)
endforeach()
target_compile_definitions(fw_platform_loader PRIVATE
  FW_PLATFORM_MODULE_DIR="${FW_PLATFORM_MODULE_FROM_PROGRAM}"
  FW_PLATFORM_MODULE_FILE="$<TARGET_FILE_NAME:fw_platform_module>"
  FW_PLATFORM_MODULE_BUILD="${FW_PLATFORM_MODULE_BUILD}")

# fw_use_platform_module(target): the program opens the platform module instead of linking the
# windowing side and those libraries. It exports its own symbols for the module, and drops every
# library that nothing calls directly any more (--as-needed).
set(options -Wl,--as-needed)
foreach(function ${FW_LATE_BOUND_FUNCTIONS})
  list(APPEND options -Wl,--wrap=${function})
endforeach()
set_property(GLOBAL PROPERTY FW_LATE_BOUND_LINK_OPTIONS ${options})
function(fw_use_platform_module target)
  get_property(options GLOBAL PROPERTY FW_LATE_BOUND_LINK_OPTIONS)
  set_target_properties(${target} PROPERTIES FW_PLATFORM_MODULE ON ENABLE_EXPORTS ON)
  # The framework libraries the module calls into are linked whole: the module needs functions
  # that the program itself may never call.
  target_link_options(${target} PRIVATE ${options} "SHELL:-Wl,--whole-archive \
$<TARGET_FILE:fw_core> $<TARGET_FILE:fw_url> $<TARGET_FILE:fw_navigation> \
$<TARGET_FILE:fw_platform_linux> -Wl,--no-whole-archive")
  add_dependencies(${target} fw_platform_module fw_navigation)
endfunction()
