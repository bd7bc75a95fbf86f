cmake_policy(VERSION 3.24)
# Reads the frei0r module's dynamic symbol table back: it defines the ten
# frei0r entry points and nothing else.
if(NOT NM OR NOT MODULE)
  message(FATAL_ERROR "usage: cmake -DNM=... -DMODULE=... -P check_frei0r_module.cmake")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" lines "${dump}")
set(defined "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  list(APPEND defined "${name}")
endforeach()
list(SORT defined)
set(expected f0r_construct f0r_deinit f0r_destruct f0r_get_param_info f0r_get_param_value
    f0r_get_plugin_info f0r_init f0r_set_param_value f0r_update f0r_update2)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "the module must define exactly the frei0r entry points, found: '${defined}'")
endif()
