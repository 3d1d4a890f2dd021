#include "double_text.hpp"
