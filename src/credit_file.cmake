# quiravo::credit_file: the reader of the _credit.txt files of instrument and
# shared-credit folders.
add_library(quiravo_credit_file STATIC "${CMAKE_CURRENT_LIST_DIR}/credit_file.cpp")
add_library(quiravo::credit_file ALIAS quiravo_credit_file)
target_include_directories(quiravo_credit_file PUBLIC "${QUIRAVO_SOURCE_ROOT}/src")
target_link_libraries(quiravo_credit_file PUBLIC quiravo::common)
