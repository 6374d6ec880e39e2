# lumak2-trade-server, the reference trade server: built with the package and
# placed in the package's bin/ folder (the console script lumak2-trade-server
# and python -m lumak2.trade_server run it).
add_executable(lumak2-trade-server ${PROJECT_SOURCE_DIR}/core/trade_server/program/trade_server_main.cpp)
target_link_libraries(lumak2-trade-server PRIVATE vexa_core lumak2_flags)
set_target_properties(lumak2-trade-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMAK2_PKG_BIN_DIR})
if(SKBUILD)
  install(TARGETS lumak2-trade-server RUNTIME DESTINATION lumak2/bin)
endif()
