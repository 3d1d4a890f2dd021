#include "entropy_engine/horner_domain.hpp"
