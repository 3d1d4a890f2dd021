#include "decimal.hpp"
