#include "entropy_engine/fiber_projection.hpp"
