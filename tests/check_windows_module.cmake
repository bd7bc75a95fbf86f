cmake_policy(VERSION 3.24)
# Reads a Windows module's tables and code back with objdump: a DLL of the
# expected format that exports exactly the expected names, undecorated,
# imports only KERNEL32 and the C runtime, and does no x87 arithmetic. By
# default the 32-bit module: a PE32 i386 DLL exporting GetFilterTable, which
# holds no AVX-512 code. For the 64-bit module (FORMAT=pei-x86-64) the
# AVX-512 kernels must be there, and no aligned move of a 32- or 64-byte
# vector register may be left: the stack is only 16-byte aligned there, so
# such a move on a spill slot would fault.
if(NOT OBJDUMP OR NOT MODULE)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DMODULE=... [-DFORMAT=pei-x86-64 -DEXPORTS=a;b] -P check_windows_module.cmake")
endif()
if(NOT FORMAT)
  set(FORMAT pei-i386)
endif()
if(NOT EXPORTS)
  set(EXPORTS GetFilterTable)
endif()

execute_process(COMMAND ${OBJDUMP} -p ${MODULE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()

if(NOT dump MATCHES "file format ${FORMAT}\n")
  message(FATAL_ERROR "${MODULE} is not a ${FORMAT} image")
endif()
if(NOT dump MATCHES "Characteristics[^\n]*\n([^\n]*\n)*[^\n]*DLL")
  message(FATAL_ERROR "${MODULE} is not marked as a DLL")
endif()

# Export name table: every line "[ n] name" after its heading.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([^\n]*\\[[ 0-9]+\\][^\n]*\n)*)" _ "${dump}")
string(REGEX MATCHALL "\\[[ 0-9]+\\] [^\n]+" export_lines "${CMAKE_MATCH_1}")
set(exports "")
foreach(line IN LISTS export_lines)
  string(REGEX REPLACE "^\\[[ 0-9]+\\] " "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND exports "${name}")
endforeach()
list(SORT exports)
set(expected_exports ${EXPORTS})
list(SORT expected_exports)
if(NOT exports STREQUAL expected_exports)
  message(FATAL_ERROR "exports must be exactly '${expected_exports}', found: '${exports}'")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(allowed "KERNEL32.dll;msvcrt.dll")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  if(NOT dll IN_LIST allowed)
    message(FATAL_ERROR "unexpected import library: ${dll}")
  endif()
endforeach()
if(NOT import_lines)
  message(FATAL_ERROR "no import table found")
endif()
# No x87 arithmetic anywhere in the module: under the host's control word it
# would round differently from the SSE2 code the results are defined by.
# Moving a double through the x87 stack (the 32-bit return convention) is
# exact and allowed.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE}
  OUTPUT_VARIABLE code RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump -d failed on ${MODULE}")
endif()
string(REGEX MATCHALL "\tf(add|sub|mul|div|sqrt|yl2x|2xm1|sin|cos|ptan|patan|scale|prem|rndint|ist|ild|com|ucom)[a-z]*[ \t][^\n]*" x87 "${code}")
if(x87)
  message(FATAL_ERROR "x87 arithmetic in the module: ${x87}")
endif()

if(FORMAT STREQUAL "pei-x86-64")
  string(REGEX MATCHALL "\t(vmovdqa|vmovdqa32|vmovdqa64|vmovaps|vmovapd|vmovntdq|vmovntps|vmovntpd)[ \t]+[^\n]*%[yz]mm[0-9]+[^\n]*" aligned "${code}")
  if(aligned)
    list(LENGTH aligned count)
    list(GET aligned 0 first)
    message(FATAL_ERROR "${count} aligned moves of 32- or 64-byte vectors in the module, e.g. ${first}")
  endif()
  if(NOT code MATCHES "%zmm[0-9]+")
    message(FATAL_ERROR "no AVX-512 code found in the 64-bit module")
  endif()
else()
  # No AVX-512 code: the module's run-time selection stops at AVX2, because
  # no test here can execute 32-bit AVX-512 code. Every AVX-512 instruction
  # is EVEX-encoded (first byte 62, which 32-bit code otherwise only uses for
  # BOUND) or names a 512-bit or opmask register (the k-register moves are
  # VEX-encoded). The AVX2 kernels must be there, so the scan cannot pass on
  # a module whose disassembly it fails to read.
  execute_process(COMMAND ${OBJDUMP} -d ${MODULE}
    OUTPUT_VARIABLE code_bytes RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump -d failed on ${MODULE}")
  endif()
  string(REGEX MATCHALL "[^\n]*(%zmm[0-9]+|%k[0-7])[^\n]*" avx512_registers "${code}")
  string(REGEX MATCHALL "\n *[0-9a-f]+:\t62 [0-9a-f ]+\t[^b\n][^\n]*" evex "${code_bytes}")
  if(avx512_registers OR evex)
    list(APPEND avx512_registers ${evex})
    list(LENGTH avx512_registers count)
    list(SUBLIST avx512_registers 0 5 first)
    message(FATAL_ERROR "AVX-512 code in the module (${count} instructions), e.g.: ${first}")
  endif()
  if(NOT code MATCHES "%ymm[0-9]+")
    message(FATAL_ERROR "no AVX2 code found in the module: its disassembly was not read as expected")
  endif()
endif()

message(STATUS "exports: ${exports}; imports: ${import_lines}")
