# Included by quorel/app/CMakeLists.txt once the module target exists: the bootstrap owns every
# long-lived controller from start-up to shutdown and joins the module with its start-up screen.
file(GLOB quorel_main_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/*.h)
file(GLOB quorel_main_qml CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.qml)
foreach(qml IN LISTS quorel_main_qml)
    get_filename_component(qml_name ${qml} NAME)
    set_source_files_properties(${qml} PROPERTIES QT_RESOURCE_ALIAS ${qml_name})
endforeach()
target_sources(quorel_app PRIVATE ${quorel_main_sources})
if(quorel_main_qml)
    qt_target_qml_sources(quorel_app QML_FILES ${quorel_main_qml})
endif()
target_link_libraries(quorel_app PRIVATE quorel_data quorel_session quorel_preview
                                         quorel_platform_client quorel_audio_wrappers)
target_include_directories(quorel_app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
