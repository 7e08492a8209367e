# quiravo::gap_fill: the gap-fill worker that renders missing notes.
add_library(quiravo_gap_fill STATIC "${CMAKE_CURRENT_LIST_DIR}/gap_fill.cpp")
add_library(quiravo::gap_fill ALIAS quiravo_gap_fill)
target_include_directories(quiravo_gap_fill PUBLIC "${QUIRAVO_SOURCE_ROOT}/src")
target_link_libraries(quiravo_gap_fill PUBLIC quiravo::sample_loader quiravo::pitch_shift quiravo::common)
