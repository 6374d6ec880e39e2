# System libraries of the core (Debian packages, installed by scripts/setup.sh).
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

if(LUMAK2_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
