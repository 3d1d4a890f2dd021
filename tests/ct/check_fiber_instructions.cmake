# Run as: cmake -DOBJDUMP=... -DLIBRARY=... [-DMIN_FUNCTIONS=n] -P check_fiber_instructions.cmake
#
# memcheck catches branches and addresses that depend on the projection's
# inputs, but it follows a conditional move without complaint and does not
# look at divisions, whose latency depends on the operands. This looks for
# both in the compiled projection: the single one and every row kernel.
#
# valgrind cannot run 512-bit code at all (it hides those instructions from
# the program), so the 512-bit row kernel never runs under memcheck. That
# kernel is straight-line code instead, and is held to it here: no
# conditional jump of any kind, no flag-setting test of vector or mask
# registers, nothing that moves vector or mask contents into a general
# register, no gather or scatter, and no indexed address. Its inputs go from
# memory straight into vector registers at fixed offsets of its arguments,
# so no branch and no address can depend on them.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
if(NOT DEFINED MIN_FUNCTIONS)
  set(MIN_FUNCTIONS 2)
endif()
set(STRAIGHT_LINE_KERNELS "project_row_avx512")

execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn -C "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()

# The functions' own headings, not mentions of them in other functions.
string(REGEX MATCHALL
       "[0-9a-f]+ <kavor::engine::(ct_fiber_50050|\\(anonymous namespace\\)::project_row_[a-z0-9]+)\\([^\n]*>:\n"
       headings "${listing}")
list(LENGTH headings count)
if(count LESS MIN_FUNCTIONS)
  message(FATAL_ERROR "the fiber projection's functions were not found in ${LIBRARY}")
endif()

set(straight_line_seen "")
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

  string(REGEX MATCH "::(project_row_[a-z0-9]+)\\(" kernel "${name}")
  set(kernel "${CMAKE_MATCH_1}")
  if(kernel AND kernel IN_LIST STRAIGHT_LINE_KERNELS)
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
    # Alignment padding addresses nothing.
    string(REGEX REPLACE "\tnop[a-z]*[^\n]*" "" code "${body}")
    set(offending "")
    foreach(pattern IN LISTS forbidden)
      string(REGEX MATCHALL "${pattern}" found "${code}")
      list(APPEND offending ${found})
    endforeach()
    if(offending)
      string(REPLACE ";" "\n" offending "${offending}")
      message(FATAL_ERROR "Not straight-line code on its inputs: ${name}\n${offending}")
    endif()
    list(APPEND straight_line_seen "${kernel}")
    message(STATUS "${name}: no division, no conditional move, straight-line on its inputs")
  else()
    message(STATUS "${name}: no division, no conditional move")
  endif()
endforeach()

# A kernel that should be held to straight-line code but has vanished from
# the listing (renamed, or inlined into its caller) would leave the rule
# above idle; only the x86 build has it.
if(listing MATCHES "x86-64")
  foreach(kernel IN LISTS STRAIGHT_LINE_KERNELS)
    if(NOT kernel IN_LIST straight_line_seen)
      message(FATAL_ERROR "${kernel} was not found in ${LIBRARY}")
    endif()
  endforeach()
endif()
