# The quiravo program. It sits at the build folder's root, where scripts/run.sh runs it.
add_executable(quiravo "${CMAKE_CURRENT_LIST_DIR}/main.cpp")
target_link_libraries(quiravo PRIVATE quiravo::paths_log quiravo::app_run)
set_target_properties(quiravo PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
