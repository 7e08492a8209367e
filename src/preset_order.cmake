# quiravo::preset_order: the menu order files (_order.txt, __order.txt) that
# order the instrument menus and the preset listings.
add_library(quiravo_preset_order STATIC "${CMAKE_CURRENT_LIST_DIR}/preset_order.cpp")
add_library(quiravo::preset_order ALIAS quiravo_preset_order)
target_include_directories(quiravo_preset_order PUBLIC "${QUIRAVO_SOURCE_ROOT}/src")
target_link_libraries(quiravo_preset_order PUBLIC quiravo::common PRIVATE quiravo::credit_file)
