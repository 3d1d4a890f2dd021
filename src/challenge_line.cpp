#include "challenge_line.hpp"
