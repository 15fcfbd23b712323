# Compiler settings shared by every target of the project. Third-party code
# (googletest built from source for the Windows targets) does not get them.

set(QSO_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wformat=2)
if(QSO_WERROR)
    list(APPEND QSO_WARNINGS -Werror)
endif()

if(QSO_SANITIZE)
    add_compile_options(-fsanitize=${QSO_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${QSO_SANITIZE})
    if(QSO_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

if(WIN32)
    # Windows 7 API level; no min/max macros; byte strings use the system code page.
    add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

# qso_target_defaults(<target>): warnings and the project include root.
function(qso_target_defaults target)
    target_compile_options(${target} PRIVATE ${QSO_WARNINGS})
endfunction()

# qso_library(<name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...]): the static
# library of one folder. Without SOURCES it takes every .cpp and .h directly in
# the folder. Includes are written from the repository root ("diag/log.h").
function(qso_library name)
    cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    if(NOT L_SOURCES)
        file(GLOB L_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
             ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
    qso_target_defaults(${name})
endfunction()
