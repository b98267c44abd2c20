# The desktop executable: the shell's window joined to the back end. Included by CMakeLists.txt.
add_executable(nivora main.cpp)
target_link_libraries(nivora PRIVATE nivora_backend nivora_shell_assets nivora_shell)
set_target_properties(nivora PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
install(TARGETS nivora RUNTIME DESTINATION bin)
