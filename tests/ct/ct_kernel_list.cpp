// Lists the functions that must run in constant time, for the instruction
// check (check_ct_instructions.cmake): the single fiber projection and every
// row kernel of its family's table.
#include "engine/fiber_row_kernels.hpp"
#include "entropy_engine/fiber_projection.hpp"
#include "kernel_listing.hpp"

int main() {
  using kavor::engine::InstructionSet;
  kavor::test_support::list_function("ct_fiber_50050", InstructionSet::portable,
                                     kavor::engine::ct_fiber_50050);
  kavor::test_support::list_kernels("fiber_row", kavor::engine::FIBER_ROW_KERNELS);
  return 0;
}
