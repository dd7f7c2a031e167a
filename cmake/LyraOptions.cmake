# lyra::options carries the language standard and the warning set; every target links it.
add_library(lyra_options INTERFACE)
add_library(lyra::options ALIAS lyra_options)

target_compile_features(lyra_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

target_compile_options(lyra_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor
    -Woverloaded-virtual -Wcast-qual -Wformat=2)
if(LYRA_WERROR)
    target_compile_options(lyra_options INTERFACE -Werror)
endif()
# GCC 12 warns of overlapping copies inside std::string when it inlines them at -O2 (GCC bug
# 105329): false alarms that would bury real warnings in an optimised build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(lyra_options INTERFACE -Wno-restrict)
endif()
# mingw-w64's GCC 12 takes an atomic load that it inlines for a write past its object (GCC bug
# 104475): a false alarm in the tests' shared pointers.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(lyra_options INTERFACE -Wno-stringop-overflow)
endif()

# The engine decodes offsets and lengths everywhere: narrowing there is a real bug source.
set(LYRA_STRICT_CONVERSION_FLAGS -Wconversion -Wsign-conversion)

# Lets a program find its own resources relative to the source tree in tests.
target_include_directories(lyra_options INTERFACE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/src")

# Windows: the wide API, Windows 10's declarations, no min/max macros, and the thread-safe C time
# functions (localtime_r) that mingw-w64 declares on request.
if(WIN32)
    target_compile_definitions(lyra_options INTERFACE
        UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00
        _POSIX_THREAD_SAFE_FUNCTIONS)
endif()
