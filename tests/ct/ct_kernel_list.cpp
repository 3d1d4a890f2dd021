// Lists the functions that must run in constant time, for the instruction
// check (check_ct_instructions.cmake): the single fiber projection, every
// row kernel of its family's table, and the secret path after it: the
// masked permutation, the proof comparison and every kernel of the
// permutation's table.
#include "engine/fiber_row_kernels.hpp"
#include "engine/permutation_row_kernels.hpp"
#include "entropy_engine/ct_permutation.hpp"
#include "entropy_engine/fiber_projection.hpp"
#include "kernel_listing.hpp"

int main() {
  using kavor::engine::InstructionSet;
  kavor::test_support::list_function("ct_fiber_50050", InstructionSet::portable,
                                     kavor::engine::ct_fiber_50050);
  kavor::test_support::list_kernels("fiber_row", kavor::engine::FIBER_ROW_KERNELS);
  kavor::test_support::list_function("ct_permute_masked_columns", InstructionSet::portable,
                                     kavor::engine::ct_permute_masked_columns);
  kavor::test_support::list_function("ct_masked_columns_match", InstructionSet::portable,
                                     kavor::engine::ct_masked_columns_match);
  kavor::test_support::list_kernels("permutation_row", kavor::engine::PERMUTATION_ROW_KERNELS);
  return 0;
}
