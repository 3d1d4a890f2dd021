# Run as: cmake -DOBJDUMP=... -DLIBRARY=... -P check_fiber_instructions.cmake
#
# memcheck catches branches and addresses that depend on the projection's
# inputs, but it follows a conditional move without complaint and does not
# look at divisions, whose latency depends on the operands. This looks for
# both in the compiled projection.
execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn -C "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()

# The function's own heading, not a mention of it in another function.
string(REGEX MATCH "[0-9a-f]+ <kavor::ct_fiber_50050\\([^\n]*>:\n" heading "${listing}")
if(NOT heading)
  message(FATAL_ERROR "ct_fiber_50050 not found in ${LIBRARY}")
endif()
string(FIND "${listing}" "${heading}" start)
string(SUBSTRING "${listing}" ${start} -1 body)
string(FIND "${body}" "\n\n" end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${body}" 0 ${end} body)
endif()

string(REGEX MATCHALL "\t(i?div|cmov|csel|csinc|csneg|[su]div)[a-z]*[ \t][^\n]*" found "${body}")
if(found)
  string(REPLACE ";" "\n" found "${found}")
  message(FATAL_ERROR "ct_fiber_50050 contains data-dependent instructions:\n${found}")
endif()
message(STATUS "ct_fiber_50050: no division, no conditional move")
