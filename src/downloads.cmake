# Download handling (src/downloads): the destinations table and the finished-download reveal.
add_library(zorvi_downloads STATIC ${CMAKE_CURRENT_LIST_DIR}/downloads.cpp)
target_include_directories(zorvi_downloads PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zorvi_downloads PUBLIC fw_core fw_opener fw_url)
