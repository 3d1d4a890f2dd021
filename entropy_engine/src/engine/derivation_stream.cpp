#include "entropy_engine/derivation_stream.hpp"
