# The photo services' loopback fakes, each speaking its service's protocol over TLS.
add_library(lumelle_netvault_fakes STATIC ${CMAKE_CURRENT_LIST_DIR}/service_fakes.cpp)
target_link_libraries(lumelle_netvault_fakes PUBLIC lumelle_netvault lumelle_http_testing GTest::gtest)
target_include_directories(lumelle_netvault_fakes PUBLIC ${CMAKE_SOURCE_DIR}/tests)
