#include "entropy_engine/poisson.hpp"
