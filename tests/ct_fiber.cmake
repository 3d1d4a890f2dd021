# Constant-time checks of the secret path: the fiber projection of the
# credential's symbols, the permutation and mask that make the witnesses of
# them, and the proof check that undoes both.
#
# Both look at the path as the tool ships it. A sanitizer build is not
# that code (its checks add branches of their own), and valgrind cannot run
# AddressSanitizer binaries at all, so such builds leave the checks to the
# normal build.
if(KAVOR_SANITIZE)
  message(STATUS "sanitizer build: the constant-time checks run in the normal build only")
  return()
endif()

# The compiled path holds no division and no conditional move; the kernels
# valgrind cannot run are straight-line code. The functions come from
# a program that lists the kernel tables with their addresses, linked at
# fixed addresses so that objdump shows them at the same ones.
if(CMAKE_OBJDUMP)
  add_executable(ct_kernel_list ${CMAKE_CURRENT_SOURCE_DIR}/ct/ct_kernel_list.cpp)
  target_include_directories(ct_kernel_list PRIVATE ${PROJECT_SOURCE_DIR}/entropy_engine/src)
  # Linked against the engine exactly as shipped, with the same flags, so the
  # check sees the code the tool runs.
  target_link_libraries(ct_kernel_list PRIVATE entropy_engine)
  target_link_options(ct_kernel_list PRIVATE -no-pie)
  add_test(NAME ct_fiber_instructions
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
                   -DLISTER=$<TARGET_FILE:ct_kernel_list>
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/ct/check_ct_instructions.cmake)

  # The check itself, on kernels that break the straight-line rule: each must
  # be refused, with the reason: a conditional jump, an indexed read, a mask
  # moved into a general register, and the permutation read at each position.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    set(reason_branch "\tj[a-ln-z][a-z]* ")
    set(reason_lookup "\\(%?[a-z0-9]*,%[a-z0-9]+,4\\)")
    set(reason_mask "\tkmov[bwdq] +%k[0-7],")
    set(reason_indexed "\\(%?[a-z0-9]*,%[a-z0-9]+,1\\)")
    foreach(decoy IN ITEMS branch lookup mask indexed)
      add_executable(ct_decoy_${decoy} ${CMAKE_CURRENT_SOURCE_DIR}/ct/straight_line_decoys.cpp)
      string(TOUPPER ${decoy} upper)
      target_compile_definitions(ct_decoy_${decoy} PRIVATE KAVOR_DECOY_${upper})
      target_include_directories(ct_decoy_${decoy} PRIVATE ${PROJECT_SOURCE_DIR}/entropy_engine/src)
      target_link_libraries(ct_decoy_${decoy} PRIVATE entropy_engine)
      target_link_options(ct_decoy_${decoy} PRIVATE -no-pie)
      add_test(NAME ct_fiber_instructions_refuse_${decoy}
               COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
                       -DLISTER=$<TARGET_FILE:ct_decoy_${decoy}>
                       -P ${CMAKE_CURRENT_SOURCE_DIR}/ct/check_ct_instructions.cmake)
      set_tests_properties(ct_fiber_instructions_refuse_${decoy} PROPERTIES
        PASS_REGULAR_EXPRESSION "Not straight-line code on its inputs:[^$]*${reason_${decoy}}")
    endforeach()
  endif()
endif()

# memcheck runs the projection on inputs marked undefined and fails on any
# branch or memory address that depends on them. Needs valgrind and its
# client-request header.
find_path(VALGRIND_INCLUDE_DIR valgrind/memcheck.h)
if(VALGRIND_EXECUTABLE AND VALGRIND_INCLUDE_DIR)
  add_executable(ct_fiber_probe ${CMAKE_CURRENT_SOURCE_DIR}/ct/ct_fiber_probe.cpp)
  target_include_directories(ct_fiber_probe PRIVATE ${VALGRIND_INCLUDE_DIR})
  # Linked against the engine exactly as shipped, with the same flags, so the
  # check sees the code the tool runs.
  target_link_libraries(ct_fiber_probe PRIVATE entropy_engine)
  target_include_directories(ct_fiber_probe PRIVATE ${PROJECT_SOURCE_DIR}/entropy_engine/src)
  add_test(NAME ct_fiber_memcheck
           COMMAND ${VALGRIND_EXECUTABLE} --tool=memcheck --error-exitcode=1 -q
                   $<TARGET_FILE:ct_fiber_probe>)
  set_tests_properties(ct_fiber_memcheck PROPERTIES
    FAIL_REGULAR_EXPRESSION "uninitialised;Invalid read;Invalid write")

  # The probe again with the obvious form of a step in place of the engine's
  # (tests/ct/path_decoys.hpp): memcheck must report it, with the reason. The
  # permutation read at each position makes an address of a secret; the
  # comparison that stops early makes a jump of one.
  set(memcheck_reason_indexed "Use of uninitialised value of size [0-9]+.*indexed_permutation")
  set(memcheck_reason_early_exit
      "Conditional jump or move depends on uninitialised value.*early_exit_match")
  foreach(decoy IN ITEMS indexed early_exit)
    add_executable(ct_probe_decoy_${decoy} ${CMAKE_CURRENT_SOURCE_DIR}/ct/ct_fiber_probe.cpp)
    string(TOUPPER ${decoy} upper)
    target_compile_definitions(ct_probe_decoy_${decoy} PRIVATE KAVOR_DECOY_${upper})
    target_include_directories(ct_probe_decoy_${decoy} PRIVATE ${VALGRIND_INCLUDE_DIR}
                               ${PROJECT_SOURCE_DIR}/entropy_engine/src)
    target_link_libraries(ct_probe_decoy_${decoy} PRIVATE entropy_engine)
    add_test(NAME ct_fiber_memcheck_refuse_${decoy}
             COMMAND ${VALGRIND_EXECUTABLE} --tool=memcheck --error-exitcode=1 -q
                     $<TARGET_FILE:ct_probe_decoy_${decoy}>)
    set_tests_properties(ct_fiber_memcheck_refuse_${decoy} PROPERTIES
      PASS_REGULAR_EXPRESSION "${memcheck_reason_${decoy}}")
  endforeach()
else()
  message(STATUS "valgrind or valgrind/memcheck.h not found: "
                 "the memcheck run of the fiber projection is not registered")
endif()
