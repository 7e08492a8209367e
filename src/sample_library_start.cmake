# quiravo::sample_library_start: builds the sample library and its workers at start-up.
add_library(quiravo_sample_library_start STATIC "${CMAKE_CURRENT_LIST_DIR}/shell/sample_library_start.cpp")
add_library(quiravo::sample_library_start ALIAS quiravo_sample_library_start)
target_include_directories(quiravo_sample_library_start PUBLIC "${QUIRAVO_SOURCE_ROOT}/src")
target_link_libraries(quiravo_sample_library_start
  PUBLIC quiravo::sample_loader quiravo::app_shell quiravo::ipc
  PRIVATE quiravo::gap_fill quiravo::system_ram quiravo::commands quiravo::paths_log)
