# quiravo::pitch_shift: pitch shifting with time stretching over Rubber Band.
pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
add_library(quiravo_pitch_shift STATIC "${CMAKE_CURRENT_LIST_DIR}/pitch_shift.cpp")
add_library(quiravo::pitch_shift ALIAS quiravo_pitch_shift)
target_include_directories(quiravo_pitch_shift PUBLIC "${QUIRAVO_SOURCE_ROOT}/src")
target_link_libraries(quiravo_pitch_shift PRIVATE quiravo::common PkgConfig::RUBBERBAND)
