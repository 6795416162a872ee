# The application URL and the in-app test. src/CMakeLists.txt passes ZORVI_APP_URL to this target.
add_library(zorvi_origin STATIC ${CMAKE_CURRENT_LIST_DIR}/origin.cpp)
target_include_directories(zorvi_origin PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zorvi_origin PUBLIC fw_url)
