# Cross-compiles Windows x86-64 programs with Debian's MinGW-w64 (the posix thread model, which
# std::thread needs) and runs them under Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DZORVI_BACKEND=win32
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORVI_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORVI_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVI_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORVI_MINGW_TRIPLET}-windres)

# Libraries, headers and packages come from the MinGW tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORVI_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The MinGW runtime DLLs are not where Wine looks for them: link them in.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian keeps wine64 out of PATH.
find_program(ZORVI_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT ZORVI_WINE64)
  find_program(ZORVI_WINE64 wine64)
endif()
if(ZORVI_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORVI_WINE64})
endif()

# At -O3 GCC 12 reports false -Wrestrict warnings inside libstdc++'s strings (GCC bug 105329),
# which -Werror would turn into failures.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of release builds")
