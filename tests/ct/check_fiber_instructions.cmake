# Run as: cmake -DOBJDUMP=... -DLIBRARY=... -P check_fiber_instructions.cmake
#
# memcheck catches branches and addresses that depend on the projection's
# inputs, but it follows a conditional move without complaint and does not
# look at divisions, whose latency depends on the operands. This looks for
# both in the compiled projection: the single one and every row kernel.
execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn -C "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()

# The functions' own headings, not mentions of them in other functions.
string(REGEX MATCHALL
       "[0-9a-f]+ <kavor::(ct_fiber_50050|\\(anonymous namespace\\)::project_row_[a-z0-9]+)\\([^\n]*>:\n"
       headings "${listing}")
list(LENGTH headings count)
if(count LESS 2)
  message(FATAL_ERROR "the fiber projection's functions were not found in ${LIBRARY}")
endif()

foreach(heading IN LISTS headings)
  string(FIND "${listing}" "${heading}" start)
  string(SUBSTRING "${listing}" ${start} -1 body)
  string(FIND "${body}" "\n\n" end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${body}" 0 ${end} body)
  endif()
  string(REGEX MATCH "<[^>]*>" name "${heading}")
  string(REGEX MATCHALL "\t(i?div|cmov|csel|csinc|csneg|[su]div)[a-z]*[ \t][^\n]*" found "${body}")
  if(found)
    string(REPLACE ";" "\n" found "${found}")
    message(FATAL_ERROR "${name} contains data-dependent instructions:\n${found}")
  endif()
  message(STATUS "${name}: no division, no conditional move")
endforeach()
