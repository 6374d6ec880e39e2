# The type stub of the extension module, lumak2/lumak2.pyi, written by
# pybind11-stubgen from the built module into the build tree's package, so
# that editors complete LkApi and its methods. python/lumak2 holds the
# committed copy that the wheel ships; `make stub-check` compares the two and
# `make stub` refreshes the copy.
#
# Skipped in the sanitized tree (its module loads only under the sanitizer
# runtime, and its stub is the release tree's) and where the interpreter has
# no pybind11-stubgen (a wheel built in an isolated environment).
if(LUMAK2_SANITIZE)
  return()
endif()
execute_process(COMMAND "${Python_EXECUTABLE}" -c "import pybind11_stubgen"
                RESULT_VARIABLE lumak2_no_stubgen OUTPUT_QUIET ERROR_QUIET)
if(lumak2_no_stubgen)
  message(STATUS "pybind11-stubgen not found: no type stub for the module")
  return()
endif()

set(LUMAK2_STUB ${LUMAK2_PKG_DIR}/${LUMAK2_STUB_NAME})
set(LUMAK2_STUB_STAGE ${CMAKE_BINARY_DIR}/stubgen)
# The tool writes the stub under <stage>, at the module's path; it is copied
# into the package only once whole, replacing whatever is there: never write
# through a link to the source tree's copy, which only `make stub` updates.
add_custom_command(
  OUTPUT ${LUMAK2_STUB}
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_BINARY_DIR}/python
          "${Python_EXECUTABLE}" -m pybind11_stubgen --exit-code -o ${LUMAK2_STUB_STAGE}
          lumak2.lumak2
  COMMAND ${CMAKE_COMMAND} -E rm -f ${LUMAK2_STUB}
  COMMAND ${CMAKE_COMMAND} -E copy ${LUMAK2_STUB_STAGE}/lumak2/${LUMAK2_STUB_NAME} ${LUMAK2_STUB}
  DEPENDS lumak2 lumak2_package_links
  COMMENT "Writing the type stub of the lumak2 module"
  VERBATIM)
add_custom_target(lumak2_stub ALL DEPENDS ${LUMAK2_STUB})
