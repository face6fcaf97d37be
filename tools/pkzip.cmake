# pkzip: the stand-in for the archiver, built on libzip.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_executable(pkzip ${CMAKE_CURRENT_LIST_DIR}/pkzip.cpp ${CMAKE_CURRENT_LIST_DIR}/pkzip_file.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/pkzip_times.cpp)
target_link_libraries(pkzip PRIVATE korvan_posix PkgConfig::LIBZIP)
set_target_properties(pkzip PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Beside korvan-command, which looks in its own directory first.
install(TARGETS pkzip RUNTIME DESTINATION libexec/korvan)
