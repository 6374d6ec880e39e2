# The Python package in the build tree: <build>/python/lumak2 holds the
# extension next to links to the package's Python files and data, so tests
# import exactly what `pip install` would install.
set(LUMAK2_PKG_DIR ${CMAKE_BINARY_DIR}/python/lumak2)
# The module's type stub, which the build writes from the built module
# (PythonStub.cmake) instead of linking the source tree's copy.
set(LUMAK2_STUB_NAME lumak2.pyi)

pybind11_add_module(lumak2 MODULE NO_EXTRAS src/binding/module_entry.cpp)
target_link_libraries(lumak2 PRIVATE lumak2_impl lumak2_flags)
set_target_properties(lumak2 PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${LUMAK2_PKG_DIR})
# Export nothing but PyInit_lumak2.
target_link_options(lumak2 PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/module.map)
set_target_properties(lumak2 PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/module.map)

add_custom_target(lumak2_package_links ALL
  COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/python/lumak2 -DDST=${LUMAK2_PKG_DIR}
          -DGENERATED=${LUMAK2_STUB_NAME} -P ${PROJECT_SOURCE_DIR}/cmake/LinkPackage.cmake
  COMMENT "Linking the Python package files into the build tree")

if(SKBUILD)
  install(TARGETS lumak2 LIBRARY DESTINATION lumak2)
endif()

# The server programs sit in the package's bin/ folder; the console scripts of
# lumak2/_programs.py run them from there.
set(LUMAK2_PKG_BIN_DIR ${LUMAK2_PKG_DIR}/bin)

# lumak2-md-server, the reference market-data server (built by the core).
set_target_properties(lumak2-md-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMAK2_PKG_BIN_DIR})
if(SKBUILD)
  install(TARGETS lumak2-md-server RUNTIME DESTINATION lumak2/bin)
endif()
