#include "entropy_engine/keyed_stream.hpp"
