# Compiler flags shared by every target of the project.
add_library(lumak2_flags INTERFACE)
target_compile_options(lumak2_flags INTERFACE -Wall -Wextra)
if(LUMAK2_WERROR)
  target_compile_options(lumak2_flags INTERFACE -Werror)
endif()
if(LUMAK2_SANITIZE)
  target_compile_options(lumak2_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                -fno-sanitize-recover=undefined)
  target_link_options(lumak2_flags INTERFACE -fsanitize=address,undefined)
  # The Python interpreter is not built with AddressSanitizer, so its runtime
  # must be the first library the interpreter loads (LD_PRELOAD) before it
  # imports the sanitized modules. The build tree names the compiler's runtime.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${asan_runtime}" OR NOT EXISTS "${asan_runtime}")
    message(FATAL_ERROR "The AddressSanitizer runtime of ${CMAKE_CXX_COMPILER} was not found")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/asan-runtime "${asan_runtime}\n")
endif()
