# pkzip: the stand-in for the archiver. It reads archives with korvan's own
# reader of their layout and removes entries by raw copy: no ZIP library.
add_executable(pkzip ${CMAKE_CURRENT_LIST_DIR}/pkzip.cpp ${CMAKE_CURRENT_LIST_DIR}/pkzip_list.cpp)
target_link_libraries(pkzip PRIVATE korvan_archive korvan_runner ${KORVAN_HOST_LIBRARY})
korvan_link_program(pkzip)
set_target_properties(pkzip PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Beside korvan-command, which looks in its own directory first.
install(TARGETS pkzip RUNTIME DESTINATION libexec/korvan)
