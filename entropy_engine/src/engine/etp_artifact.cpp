#include "entropy_engine/etp_artifact.hpp"
