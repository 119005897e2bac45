# Warnings for our own targets only; dependencies are included as system headers.
add_library(brannoway_warnings INTERFACE)
target_compile_options(brannoway_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  $<$<BOOL:${BRANNOWAY_WARNINGS_AS_ERRORS}>:-Werror>)
