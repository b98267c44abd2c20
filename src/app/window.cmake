# The desktop executable: the shell's window joined to the back end. Included by CMakeLists.txt.
add_executable(nivora main.cpp)
target_link_libraries(nivora PRIVATE nivora_backend nivora_shell_assets nivora_shell nivora_app_config)
set_target_properties(nivora PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
install(TARGETS nivora RUNTIME DESTINATION bin)

# The newer release the update test serves: the same program at the next minor version.
if(TARGET nivora_app_config_next)
  add_executable(nivora-next main.cpp)
  target_link_libraries(nivora-next
    PRIVATE nivora_backend nivora_shell_assets nivora_shell nivora_app_config_next)
  set_target_properties(nivora-next PROPERTIES
    OUTPUT_NAME nivora RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/update-v2)
endif()
