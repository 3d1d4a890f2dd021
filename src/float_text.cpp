#include "float_text.hpp"
