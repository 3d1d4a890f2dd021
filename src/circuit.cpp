#include "circuit.hpp"
