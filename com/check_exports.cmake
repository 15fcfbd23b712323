# Checks the export table of QuorvanSO.dll (objdump -p): exactly
# DllCanUnloadNow, DllGetClassObject, DllRegisterServer and
# DllUnregisterServer, with no stdcall decoration.
#   cmake -DOBJDUMP=<objdump> -DDLL=<dll> -P check_exports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump -p ${DLL} failed")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(names)
foreach(entry ${entries})
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
    list(APPEND names "${name}")
endforeach()
list(SORT names)
set(expected DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "${DLL} exports [${names}], expected [${expected}]")
endif()
