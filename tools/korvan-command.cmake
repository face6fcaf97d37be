# korvan-command: the stand-in for the command interpreter that COMSPEC names.
add_executable(korvan-command ${CMAKE_CURRENT_LIST_DIR}/korvan-command.cpp)
target_link_libraries(korvan-command PRIVATE korvan_posix)
korvan_link_program(korvan-command)
set_target_properties(korvan-command PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Kept to korvan itself, out of bin/, where its name could clash with other
# software; korvan finds it in ../libexec/korvan beside its own directory.
install(TARGETS korvan-command RUNTIME DESTINATION libexec/korvan)
