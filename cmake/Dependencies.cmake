# Dependencies of the module above the core (the core's own are in
# core/cmake/Dependencies.cmake).
if(LUMAK2_BUILD_PYTHON)
  find_package(Python 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
  execute_process(COMMAND "${Python_EXECUTABLE}" -m pybind11 --cmakedir
                  OUTPUT_VARIABLE pybind11_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_package(pybind11 2.13 CONFIG REQUIRED)
endif()

if(LUMAK2_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
