# pkzip: the stand-in for the archiver. It reads archives with korvan's own
# reader of their layout and removes entries by raw copy: no ZIP library.
add_executable(pkzip ${CMAKE_CURRENT_LIST_DIR}/pkzip.cpp ${CMAKE_CURRENT_LIST_DIR}/pkzip_list.cpp)
target_link_libraries(pkzip PRIVATE korvan_archive ${KORVAN_HOST_LIBRARY})
set_target_properties(pkzip PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Beside korvan-command, which looks in its own directory first.
install(TARGETS pkzip RUNTIME DESTINATION libexec/korvan)

# It is started once for every archive that a run cleans: linked statically,
# where the toolchain can, it starts without loading shared libraries (in a
# third of the time). Sanitized builds link as they must.
if(KORVAN_HOST STREQUAL "posix" AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT KORVAN_SANITIZE)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  check_cxx_source_compiles("#include <string>
int main(int argc, char**) { return static_cast<int>(std::to_string(argc).size()); }" KORVAN_STATIC_LINKS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(KORVAN_STATIC_LINKS)
    target_link_options(pkzip PRIVATE -static)
  endif()
endif()
