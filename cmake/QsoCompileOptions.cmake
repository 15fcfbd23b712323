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
    # NOSERVICE keeps <winsvc.h> out of <windows.h>: its OpenService macro would
    # rename the service objects' OpenService wherever <windows.h> is seen.
    add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN
                            NOSERVICE)
endif()

# qso_target_defaults(<target>): the warnings.
function(qso_target_defaults target)
    target_compile_options(${target} PRIVATE ${QSO_WARNINGS})
endfunction()

# The layers (cmake/layers.txt): QSO_LAYER_<folder> lists the folders the
# code of <folder> may include; "*" allows every folder.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/layers.txt qso_layer_lines REGEX "^[a-z_]+:")
foreach(line ${qso_layer_lines})
    string(REGEX MATCH "^([a-z_]+):(.*)$" _ "${line}")
    string(STRIP "${CMAKE_MATCH_2}" allowed)
    separate_arguments(allowed UNIX_COMMAND "${allowed}")
    set(QSO_LAYER_${CMAKE_MATCH_1} ${allowed})
    list(APPEND QSO_LAYER_FOLDERS ${CMAKE_MATCH_1})
endforeach()

# qso_layer_include(<target> <folder> [PUBLIC]): gives the target the include
# directory <build>/layers/<folder>, which holds a link to the folder alone,
# so that "<folder>/..." includes resolve and no other folder's do.
function(qso_layer_include target folder)
    set(tree ${CMAKE_BINARY_DIR}/layers/${folder})
    if(NOT EXISTS ${tree}/${folder})
        file(MAKE_DIRECTORY ${tree})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${tree}/${folder} SYMBOLIC
             RESULT linked)
        if(NOT linked EQUAL 0)
            # A file system without symbolic links: the whole tree is seen;
            # scripts/check-layers.sh still guards the includes.
            set(tree ${PROJECT_SOURCE_DIR})
        endif()
    endif()
    if(ARGN)
        target_include_directories(${target} PUBLIC ${tree})
    else()
        target_include_directories(${target} PRIVATE ${tree})
    endif()
endfunction()

# qso_library(<name> SOURCES ... [FOLDER <folder>] [DEPS ...] [PRIVATE_DEPS ...]):
# the static library of one folder (by default the name without "qso_").
# Includes are written from the repository root ("diag/log.h"), but the
# library's include directory holds its own folder only (a link in
# <build>/layers/<folder>/): it sees another folder's headers only through a
# library of that folder that it links, PUBLIC when its own headers need
# them. A dependency on a library whose folder cmake/layers.txt does not
# allow for <folder> is a configuration error.
function(qso_library name)
    cmake_parse_arguments(L "" "FOLDER" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    if(NOT L_SOURCES)
        message(FATAL_ERROR "qso_library(${name}): list its SOURCES")
    endif()
    if(NOT L_FOLDER)
        string(REGEX REPLACE "^qso_" "" L_FOLDER ${name})
    endif()
    if(NOT L_FOLDER IN_LIST QSO_LAYER_FOLDERS)
        message(FATAL_ERROR "qso_library(${name}): folder ${L_FOLDER} is not in cmake/layers.txt")
    endif()
    foreach(dep ${L_DEPS} ${L_PRIVATE_DEPS})
        get_property(dep_folder GLOBAL PROPERTY QSO_FOLDER_OF_${dep})
        if(dep_folder AND NOT dep_folder STREQUAL L_FOLDER
           AND NOT "*" IN_LIST QSO_LAYER_${L_FOLDER}
           AND NOT dep_folder IN_LIST QSO_LAYER_${L_FOLDER})
            message(FATAL_ERROR "${name} (${L_FOLDER}/) may not use ${dep} (${dep_folder}/): "
                                "see cmake/layers.txt")
        endif()
    endforeach()
    set_property(GLOBAL PROPERTY QSO_FOLDER_OF_${name} ${L_FOLDER})

    add_library(${name} STATIC ${L_SOURCES})
    qso_layer_include(${name} ${L_FOLDER} PUBLIC)
    target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
    qso_target_defaults(${name})
endfunction()
