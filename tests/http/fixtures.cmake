# The loopback servers every HTTP test and benchmark program starts: our own test server and its
# NTLM handler, and Debian's nginx, squid and microsocks, with the test certificates.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
add_library(lumelle_http_testing STATIC
  ${CMAKE_CURRENT_LIST_DIR}/http_test_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_certificates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nginx_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ntlm_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_servers.cpp)
target_include_directories(lumelle_http_testing PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lumelle_http_testing PUBLIC lumelle_platform OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
                      Threads::Threads)
