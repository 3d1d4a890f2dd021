#include "stats_report.hpp"
