# The project's own build flags, as interface targets that its own targets link, so that nothing
# reaches a dependency or a project that adds the library: brannoway_flags brings them all.

# Warnings for our own targets only; dependencies are included as system headers.
add_library(brannoway_warnings INTERFACE)
target_compile_options(brannoway_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  $<$<BOOL:${BRANNOWAY_WARNINGS_AS_ERRORS}>:-Werror>)

# AddressSanitizer with UndefinedBehaviorSanitizer, or ThreadSanitizer: one or the other.
add_library(brannoway_sanitizers INTERFACE)
if(BRANNOWAY_SANITIZE AND BRANNOWAY_THREAD_SANITIZER)
  message(FATAL_ERROR "BRANNOWAY_SANITIZE and BRANNOWAY_THREAD_SANITIZER exclude each other")
endif()
if(BRANNOWAY_SANITIZE)
  target_compile_options(brannoway_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(brannoway_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(BRANNOWAY_THREAD_SANITIZER)
  target_compile_options(brannoway_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(brannoway_sanitizers INTERFACE -fsanitize=thread)
endif()

# libFuzzer's coverage in every target; only the fuzz programs link its main.
add_library(brannoway_fuzzing INTERFACE)
if(BRANNOWAY_LIBFUZZER)
  target_compile_options(brannoway_fuzzing INTERFACE -fsanitize=fuzzer-no-link)
endif()

add_library(brannoway_flags INTERFACE)
target_link_libraries(brannoway_flags INTERFACE
  brannoway_warnings brannoway_sanitizers brannoway_fuzzing)
