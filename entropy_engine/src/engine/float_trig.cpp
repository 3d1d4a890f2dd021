#include "entropy_engine/float_trig.hpp"
