#include "pool_hash.hpp"
