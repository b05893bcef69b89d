# Included by quorel/app/CMakeLists.txt once the module target exists: the playback page's
# presenter and QML join the module (type names from the file names, resources beside the
# module's own files).
file(GLOB quorel_playback_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/*.h)
file(GLOB quorel_playback_qml CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.qml)
foreach(qml IN LISTS quorel_playback_qml)
    get_filename_component(qml_name ${qml} NAME)
    set_source_files_properties(${qml} PROPERTIES QT_RESOURCE_ALIAS ${qml_name})
endforeach()
target_sources(quorel_app PRIVATE ${quorel_playback_sources})
if(quorel_playback_qml)
    qt_target_qml_sources(quorel_app QML_FILES ${quorel_playback_qml})
endif()
target_link_libraries(quorel_app PRIVATE quorel_session_surface)
# The type registration includes each QML_ELEMENT header by its bare name.
target_include_directories(quorel_app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
