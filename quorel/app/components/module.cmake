# Included by quorel/app/CMakeLists.txt once the module target exists: the shared components'
# sources and QML go into the module.
file(GLOB quorel_components_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/*.h)
file(GLOB quorel_components_qml RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/*.qml)
target_sources(quorel_app PRIVATE ${quorel_components_sources})
if(quorel_components_qml)
    qt_target_qml_sources(quorel_app QML_FILES ${quorel_components_qml})
endif()
# The type registration includes each QML_ELEMENT header by its bare name.
target_include_directories(quorel_app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
