# System libraries (Debian packages, installed by scripts/setup.sh).
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS iostreams system)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)

add_library(lumak2_deps INTERFACE)
target_include_directories(lumak2_deps SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
# Record and command texts use 64-bit sizes.
target_compile_definitions(lumak2_deps INTERFACE RAPIDJSON_HAS_STDSTRING=1
                                                 RAPIDJSON_NO_SIZETYPEDEFINE
                                                 BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(lumak2_deps INTERFACE Boost::boost Boost::iostreams Boost::system
                                            OpenSSL::SSL OpenSSL::Crypto CURL::libcurl
                                            SQLite::SQLite3 Threads::Threads)

if(LUMAK2_BUILD_PYTHON)
  find_package(Python 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
  execute_process(COMMAND "${Python_EXECUTABLE}" -m pybind11 --cmakedir
                  OUTPUT_VARIABLE pybind11_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_package(pybind11 2.13 CONFIG REQUIRED)
endif()

if(LUMAK2_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(LUMAK2_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
