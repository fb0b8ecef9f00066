# Asan: AddressSanitizer + UndefinedBehaviorSanitizer, for CI and local hunting.
# QEDRIN_ASAN_OPT=-O0 compiles a third quicker under GCC 12 (CI builds it
# cold); the sanitizers check the same accesses at either level.
# g++ 12 reports maybe-uninitialized falsely on std::optional<std::string>
# once the sanitizers are in; the normal build keeps the warning.
set(QEDRIN_ASAN_OPT "-O1" CACHE STRING "Optimisation level of the Asan build type")
set(CMAKE_CXX_FLAGS_ASAN "${QEDRIN_ASAN_OPT} -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -Wno-maybe-uninitialized")
set(CMAKE_C_FLAGS_ASAN "${CMAKE_CXX_FLAGS_ASAN}")
# Not position-independent: each test is its own process, and a PIE binary
# of this size spends half of its start relocating itself.
set(CMAKE_EXE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined -no-pie")
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "-fsanitize=address,undefined")
# Line tables only: enough for stack traces and profiles, and the build trees
# stay small (full debug info made them several gigabytes).
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

# -Wshadow: a local or parameter named like a member, an outer local or a
# capture hides it silently. Outside headers come in as system headers, so
# only our own code is checked.
add_compile_options(-Wall -Wextra -Wshadow)
if(QEDRIN_WERROR)
  add_compile_options(-Werror)
endif()

if(QEDRIN_FUZZ)
  # Instrument the libraries too, so the fuzzer sees their coverage.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Rebuilds of unchanged files come from ccache where it is installed.
find_program(QEDRIN_CCACHE ccache)
if(QEDRIN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${QEDRIN_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${QEDRIN_CCACHE}")
endif()
