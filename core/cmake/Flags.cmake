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
endif()
