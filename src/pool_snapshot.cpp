#include "pool_snapshot.hpp"
