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
  # The Python interpreter is not built with AddressSanitizer: it must load the
  # runtime first (LD_PRELOAD), and the C++ runtime with it, since ASan finds
  # the C++ functions it intercepts (exceptions) only among the libraries loaded
  # when it starts. The build tree names the compiler's libraries for
  # `make test-python-asan`.
  set(preload "")
  foreach(runtime libasan.so libstdc++.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "${runtime} of ${CMAKE_CXX_COMPILER} was not found")
    endif()
    list(APPEND preload ${path})
  endforeach()
  list(JOIN preload ":" preload)
  file(WRITE ${CMAKE_BINARY_DIR}/sanitizer-preload "${preload}\n")
endif()
