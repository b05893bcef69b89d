# Included by quorel/app/CMakeLists.txt once the module target exists. The theme's sources and QML
# go into the module; Preferences keeps its settings in the library database, hence quorel_data.
# generated_schemes.cpp is checked in and written by scripts/generate-theme-schemes.sh.
file(GLOB quorel_theme_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/*.h)
file(GLOB quorel_theme_qml RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/*.qml)
target_sources(quorel_app PRIVATE ${quorel_theme_sources})
if(quorel_theme_qml)
    qt_target_qml_sources(quorel_app QML_FILES ${quorel_theme_qml})
endif()
target_link_libraries(quorel_app PRIVATE quorel_data)
# The type registration includes each QML_ELEMENT header by its bare name.
target_include_directories(quorel_app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
