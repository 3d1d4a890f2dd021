#include "challenge.hpp"
