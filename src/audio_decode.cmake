# quiravo::audio_decode: the audio decoder layer (libsndfile, libmpg123) and the NCW reader.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
add_library(quiravo_audio_decode STATIC
  "${CMAKE_CURRENT_LIST_DIR}/audio_decode.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/ncw.cpp")
add_library(quiravo::audio_decode ALIAS quiravo_audio_decode)
target_include_directories(quiravo_audio_decode PUBLIC "${QUIRAVO_SOURCE_ROOT}/src")
target_link_libraries(quiravo_audio_decode
  PUBLIC quiravo::common quiravo::vfs
  PRIVATE PkgConfig::SNDFILE PkgConfig::MPG123 fmt::fmt)
