// The warnings of the correlation routines, all under one label.
#pragma once

#include "report.h"

namespace mtr::corr {

inline void warnNotEnoughValues() {
  report(kOwnText, kWarning, "mtr::corr", "pearson", "Not enough input values, correlation is undefined.");
}

inline void warnConstantVectors() {
  report(kOwnText, kWarning, "mtr::corr", "pearson", "Constant vectors, correlation is undefined.");
}

}  // namespace mtr::corr
