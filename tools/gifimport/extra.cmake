# render writes PNG files.
find_package(PNG REQUIRED)
target_link_libraries(${name} PRIVATE PNG::PNG)
find_package(Threads REQUIRED)
target_link_libraries(${name} PRIVATE Threads::Threads)
