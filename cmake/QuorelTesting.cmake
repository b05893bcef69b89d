# quorel_add_test(name LABEL area [SERIAL] SOURCES a.cpp ... LIBS x ...)
# SERIAL keeps timing-sensitive cases from sharing the machine with other tests.
# One GoogleTest executable; each of its cases becomes a CTest test carrying the area label.
function(quorel_add_test name)
    cmake_parse_arguments(ARG "SERIAL" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_LABEL)
        message(FATAL_ERROR "quorel_add_test(${name}): LABEL is required")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    quorel_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE QUOREL_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    set(serial OFF)
    if(ARG_SERIAL)
        set(serial ON)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial})
endfunction()
