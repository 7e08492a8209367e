# quiravo::paths_log: the path roots and folders, the logger, the log files.
configure_file("${CMAKE_CURRENT_LIST_DIR}/app_version.h.in" "${CMAKE_BINARY_DIR}/generated/app_version.h" @ONLY)

add_library(quiravo_paths_log STATIC
  "${CMAKE_CURRENT_LIST_DIR}/app_paths.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/core_log_file.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/log_filter.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/log_locations.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/log_writer.cpp"
)
add_library(quiravo::paths_log ALIAS quiravo_paths_log)
target_include_directories(quiravo_paths_log PUBLIC
  "${QUIRAVO_SOURCE_ROOT}/src"
  "${CMAKE_BINARY_DIR}/generated"
)
# A program run from the build tree takes its shipped resources from the source tree.
target_compile_definitions(quiravo_paths_log PRIVATE
  QUIRAVO_BUILD_TREE_RESOURCES="${QUIRAVO_SOURCE_ROOT}/public"
)
target_link_libraries(quiravo_paths_log PUBLIC quiravo::common)
