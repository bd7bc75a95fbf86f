# Runs the natural_log table generator and fails unless its output is
# byte for byte the committed math/natural_log_table.h.
# Arguments: -DGENERATOR=<program> -DCOMMITTED=<file> -DOUTPUT=<scratch file>
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "natural_log_table_gen failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${OUTPUT}
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not what natural_log_table_gen writes "
                      "(regenerate it: natural_log_table_gen > math/natural_log_table.h)")
endif()
