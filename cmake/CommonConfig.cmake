# Warnings, definitions and sanitizers shared by every target of the project.
add_library(belvora_common INTERFACE)
target_compile_features(belvora_common INTERFACE cxx_std_20)
target_compile_options(belvora_common INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                -Wnon-virtual-dtor -Woverloaded-virtual)
target_compile_definitions(belvora_common INTERFACE _GLIBCXX_ASSERTIONS)
target_include_directories(belvora_common INTERFACE ${PROJECT_SOURCE_DIR}/src)

option(BELVORA_WERROR "Treat warnings as errors" OFF)
if(BELVORA_WERROR)
  target_compile_options(belvora_common INTERFACE -Werror)
endif()

option(BELVORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(BELVORA_SANITIZE)
  target_compile_options(
    belvora_common INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                             -fno-omit-frame-pointer)
  target_link_options(belvora_common INTERFACE -fsanitize=address,undefined)
endif()

option(BELVORA_TSAN "Build with ThreadSanitizer" OFF)
if(BELVORA_TSAN)
  if(BELVORA_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer does not combine with AddressSanitizer")
  endif()
  target_compile_options(belvora_common INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(belvora_common INTERFACE -fsanitize=thread)
endif()

option(BELVORA_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(BELVORA_FUZZ)
  # Every library is instrumented so that the fuzzers see coverage of the code under test.
  target_compile_options(belvora_common INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(belvora_common INTERFACE -fsanitize=address,undefined)
endif()

option(BELVORA_GUI "Build the Qt desktop program and its tests" ON)
option(BELVORA_BENCH "Build the benchmarks" ON)
