# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread model, so that
# std::thread and std::mutex work). Libraries are searched only in the mingw sysroot and in the
# prefixes given through CMAKE_PREFIX_PATH (the static libraries of scripts/build-windows-deps.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OAK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OAK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OAK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OAK_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${OAK_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${OAK_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# OAK_WINDOWS_DEPS: the prefixes of the static libraries built for Windows (";" between them).
set(CMAKE_FIND_ROOT_PATH /usr/${OAK_MINGW_TRIPLET} ${OAK_WINDOWS_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OAK_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that needs nothing beside it but Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine, in the project's prefix and without dialogs.
get_filename_component(_oak_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_oak_root}/scripts/wine-run.sh)
