# Run as: cmake -DOBJDUMP=... -DLISTER=... -P check_ct_instructions.cmake
#
# LISTER is a program linked against the engine that prints the functions to
# inspect, one line each: name, instruction set and address (see
# kernel_listing.hpp). The rows come from the kernel families' own tables,
# so a kernel added to a table is inspected without a change here. Each
# function is found in LISTER's own disassembly by its address.
#
# memcheck catches branches and addresses that depend on the inputs, but it
# follows a conditional move without complaint and does not look at
# divisions, whose latency depends on the operands. This looks for both in
# every listed function.
#
# valgrind cannot run 512-bit code at all (it hides those instructions from
# the program), so a kernel compiled for an instruction set valgrind does not
# offer never runs under memcheck. Such a kernel is straight-line code
# instead, and is held to it here: no conditional jump of any kind, no
# flag-setting test of vector or mask registers, nothing that moves vector or
# mask contents into a general register, no gather or scatter, and no indexed
# address. Its inputs go from memory straight into vector registers at fixed
# offsets of its arguments, so no branch and no address can depend on them.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
set(UNWATCHED_INSTRUCTION_SETS "avx512" "avx512vbmi")

execute_process(COMMAND "${LISTER}" OUTPUT_VARIABLE rows RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${LISTER} failed")
endif()
string(REGEX MATCHALL "[^\n]+" rows "${rows}")
list(LENGTH rows count)
if(count EQUAL 0)
  message(FATAL_ERROR "${LISTER} listed no function")
endif()

execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn -C "${LISTER}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LISTER}")
endif()

foreach(row IN LISTS rows)
  if(NOT row MATCHES "^([^ ]+) ([a-z0-9]+) ([0-9a-f]+)$")
    message(FATAL_ERROR "not a listing line: ${row}")
  endif()
  set(label "${CMAKE_MATCH_1}")
  set(instruction_set "${CMAKE_MATCH_2}")
  set(address "${CMAKE_MATCH_3}")

  # The function's body: from its heading at that address to the blank line
  # that ends it.
  string(FIND "${listing}" "\n${address} <" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${label}: no function at ${address} in ${LISTER}")
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${listing}" ${start} -1 body)
  string(FIND "${body}" "\n\n" end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${body}" 0 ${end} body)
  endif()
  string(REGEX MATCH "^[0-9a-f]+ <[^\n]*>" heading "${body}")
  set(name "${label} ${heading}")

  string(REGEX MATCHALL "\t(i?div|cmov|csel|csinc|csneg|[su]div)[a-z]*[ \t][^\n]*" found "${body}")
  if(found)
    string(REPLACE ";" "\n" found "${found}")
    message(FATAL_ERROR "${name} contains data-dependent instructions:\n${found}")
  endif()

  if(instruction_set IN_LIST UNWATCHED_INSTRUCTION_SETS)
    # Conditional and indirect jumps (everything of the j family but the
    # plain jmp to a fixed place) and flag-to-register moves; tests of vector
    # and mask registers; moves from mask or vector registers to general
    # ones; gathers and scatters; and any memory operand with an index
    # register.
    set(forbidden
        "\t(j[a-ln-z][a-z]*|jmp[a-z]+|set[a-z]+|loop[a-z]*|kortest[a-z]|ktest[a-z]|v?ptest|vtestp[sd])[ \t][^\n]*"
        "\tjmp[ \t]+\\*[^\n]*"
        "\tkmov[bwdq][ \t]+%k[0-7],%[re]?[a-z0-9]+[^\n]*"
        "\t(v?movd|v?movq|v?pextr[bwdq]|v?p?movmsk[a-z]*|vpmovmskb|v?cvt[a-z0-9]*2si)[ \t]+%[xyz]mm[0-9]+,%[re]?[a-z0-9]+[^\n]*"
        "\tv?p?(gather|scatter)[a-z]*[ \t][^\n]*"
        "\t[a-z0-9]+[ \t][^\n]*\\((%[a-z0-9]+)?,%[a-z0-9]+(,[1248])?\\)[^\n]*")
    # Alignment padding addresses nothing. The assembler's long forms carry
    # segment and operand-size prefixes ("cs nopw 0x0(%rax,%rax,1)"), which
    # objdump prints before the nop; their operand only looks like an
    # indexed address.
    string(REGEX REPLACE "\t((cs|ds|data16) )*nop[a-z]*[^\n]*" "" code "${body}")
    set(offending "")
    foreach(pattern IN LISTS forbidden)
      string(REGEX MATCHALL "${pattern}" found "${code}")
      list(APPEND offending ${found})
    endforeach()
    if(offending)
      string(REPLACE ";" "\n" offending "${offending}")
      message(FATAL_ERROR "Not straight-line code on its inputs: ${name}\n${offending}")
    endif()
    message(STATUS "${name}: no division, no conditional move, straight-line on its inputs")
  else()
    message(STATUS "${name}: no division, no conditional move")
  endif()
endforeach()
