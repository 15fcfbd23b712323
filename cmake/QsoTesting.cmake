# Test programs. Natively they use Debian's prebuilt googletest; the Windows
# builds compile googletest from its source package with the cross compiler.
# Every test program is one ctest entry; in a cross build ctest runs it through
# scripts/wine-exec (the toolchain's emulator).

if(CMAKE_CROSSCOMPILING)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_library(qso_gtest INTERFACE)
    target_link_libraries(qso_gtest INTERFACE gmock gtest)
    add_library(qso_gtest_main INTERFACE)
    target_link_libraries(qso_gtest_main INTERFACE qso_gtest gtest_main)
else()
    find_package(GTest REQUIRED)
    find_package(Threads REQUIRED)
    add_library(qso_gtest INTERFACE)
    target_link_libraries(qso_gtest INTERFACE GTest::gmock GTest::gtest Threads::Threads)
    add_library(qso_gtest_main INTERFACE)
    target_link_libraries(qso_gtest_main INTERFACE qso_gtest GTest::gtest_main)
endif()

# qso_add_test(<name> SOURCES ... [LIBS ...] [NATIVE_ONLY] [WINDOWS_ONLY]
#              [OWN_MAIN] [TIMEOUT s] [LABELS ...])
#   NATIVE_ONLY   skipped in the Windows builds (Linux-only facility)
#   WINDOWS_ONLY  built only for Windows (runs under Wine)
#   OWN_MAIN      the sources bring their own main()
function(qso_add_test name)
    cmake_parse_arguments(T "NATIVE_ONLY;WINDOWS_ONLY;OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS"
                          ${ARGN})
    if(T_NATIVE_ONLY AND WIN32)
        return()
    endif()
    if(T_WINDOWS_ONLY AND NOT WIN32)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    if(T_OWN_MAIN)
        target_link_libraries(${name} PRIVATE ${T_LIBS} qso_gtest)
    else()
        target_link_libraries(${name} PRIVATE ${T_LIBS} qso_gtest_main)
    endif()
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    qso_target_defaults(${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # The limits catch hangs; QSO_TEST_TIMEOUT_SCALE widens them where every
    # program runs many times slower.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${QSO_TEST_TIMEOUT_SCALE}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# qso_test_log_file(<test>): natively, the test's g_Log writes to
# <build dir of the test>/<test>.log (fixtures::LogTail reads only what a test
# appends). Windows keeps C:\QuorvanOpos2.log.
function(qso_test_log_file name)
    if(NOT WIN32)
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                     "QUORVAN_LOG_FILE=${CMAKE_CURRENT_BINARY_DIR}/${name}.log")
    endif()
endfunction()

# qso_wine_com_ports(<test> PAIRS <n>): in the Windows builds, gives <test> n
# pairs of COM ports under Wine, each pair joined by socat (what is written to
# one port is read from the other; tests/fixtures/wine-com-ports). The test
# finds them in $QSO_COM_PAIRS ("a:b,a:b,...", a <= 127 for the channel, b for
# the test's simulated device; fixtures::SerialDevice takes them in turn).
# Every call gets port numbers of its own, so tests running in parallel in one
# prefix never share a port; 64-bit and 32-bit builds use separate ranges.
# Natively this does nothing (tests use pseudo-terminals directly).
function(qso_wine_com_ports name)
    cmake_parse_arguments(P "" "PAIRS" "" ${ARGN})
    if(NOT WIN32)
        return()
    endif()
    get_property(next GLOBAL PROPERTY QSO_NEXT_COM_PORT)
    # Both builds number from COM20: their suites run one build after the
    # other (scripts/test-windows.sh), never at once in one prefix.
    if(NOT next)
        set(next 20)
    endif()
    set(pairs)
    set(env_pairs)
    foreach(i RANGE 1 ${P_PAIRS})
        math(EXPR device "${next} + 128")
        list(APPEND pairs "${next}:${device}")
        list(APPEND env_pairs "${next}:${device}")
        math(EXPR next "${next} + 1")
    endforeach()
    set(limit 128)
    if(next GREATER limit)
        message(FATAL_ERROR "qso_wine_com_ports: out of COM port numbers")
    endif()
    set_property(GLOBAL PROPERTY QSO_NEXT_COM_PORT ${next})
    list(JOIN env_pairs "," env_pairs)

    set(script ${PROJECT_SOURCE_DIR}/tests/fixtures/wine-com-ports)
    set(state ${CMAKE_CURRENT_BINARY_DIR}/${name}.com)
    add_test(NAME ${name}.com_up COMMAND bash ${script} start ${state} ${pairs})
    add_test(NAME ${name}.com_down COMMAND bash ${script} stop ${state})
    # Labelled "fixture": steps of a suite, not suites (scripts/test-windows.sh
    # counts the suites with -LE fixture).
    set_tests_properties(${name}.com_up PROPERTIES FIXTURES_SETUP ${name}.com LABELS fixture)
    set_tests_properties(${name}.com_down PROPERTIES FIXTURES_CLEANUP ${name}.com LABELS fixture)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name}.com)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 "QSO_COM_PAIRS=${env_pairs}" "QSO_COM_SCRIPT=${script}" "QSO_COM_STATE=${state}")
endfunction()
