# The Windows host: its platform library, static linking, and (when
# cross-compiling) running the tests under Wine. Included by the top-level
# CMakeLists.txt when KORVAN_HOST is windows.

# The programs import only system DLLs: the C++ runtime, libgcc and the
# threads library are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# Wide-character Windows API, and no min/max macros from windows.h.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

file(GLOB KORVAN_WINDOWS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/*.cpp)
add_library(korvan_windows STATIC ${KORVAN_WINDOWS_SOURCES})
target_link_libraries(korvan_windows PUBLIC korvan_platform ntdll shell32)

# Tests run through Wine, in a prefix of their own inside the build
# directory. The wrapper starts the prefix on first use; the build itself
# never runs Wine (tests are discovered when CTest runs them).
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KORVAN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(KORVAN_WINE NAMES wine64 wine)
  if(KORVAN_WINE)
    set(KORVAN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                    WORLD_EXECUTE @ONLY)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
  endif()
endif()
