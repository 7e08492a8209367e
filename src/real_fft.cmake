# quiravo::real_fft: the real FFT layer over FFTW single precision, shared by the
# timbre measurement and the effects.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
add_library(quiravo_real_fft STATIC "${CMAKE_CURRENT_LIST_DIR}/real_fft.cpp")
add_library(quiravo::real_fft ALIAS quiravo_real_fft)
target_include_directories(quiravo_real_fft PUBLIC "${QUIRAVO_SOURCE_ROOT}/src")
target_link_libraries(quiravo_real_fft PUBLIC quiravo::common PRIVATE PkgConfig::FFTW3F)
