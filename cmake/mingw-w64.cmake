# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads flavour, for
# std::thread). The libraries that Debian does not package for mingw (pugixml, TagLib, GoogleTest,
# and xxHash as a header) are built by tools/windows-deps.sh into LYRA_MINGW_PREFIX; everything is
# linked statically, so the executables need nothing beside them but Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LYRA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LYRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LYRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LYRA_MINGW_TRIPLET}-windres)

if(NOT LYRA_MINGW_PREFIX)
    get_filename_component(LYRA_MINGW_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/mingw-deps/prefix"
        ABSOLUTE)
endif()
set(LYRA_MINGW_PREFIX "${LYRA_MINGW_PREFIX}" CACHE PATH
    "Where tools/windows-deps.sh installed the Windows builds of the libraries")

set(CMAKE_FIND_ROOT_PATH /usr/${LYRA_MINGW_TRIPLET} "${LYRA_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the Windows libraries only.
set(ENV{PKG_CONFIG_LIBDIR} "${LYRA_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The C library's stat and file offsets in 64 bits (its default `struct stat` holds 32-bit sizes).
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

# zlib from Debian's libz-mingw-w64-dev: its static library, not the DLL's import library.
set(ZLIB_USE_STATIC_LIBS ON)

# Static executables: the C and C++ run-time libraries and winpthreads go inside each one.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and tools built here run under Wine (tools/wine-run.sh keeps a private prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh")
