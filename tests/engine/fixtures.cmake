# Test photos encoded on the fly: JPEG, PNG and TIFF of a given size and content.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
add_library(lumelle_photo_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/photo_fixtures.cpp)
target_link_libraries(lumelle_photo_fixtures PUBLIC lumelle_platform JPEG::JPEG PNG::PNG TIFF::TIFF)
target_include_directories(lumelle_photo_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR})
