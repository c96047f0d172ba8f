// The process-wide id counter, part of the library's static data.
#include "atoms.h"

namespace {
zvLongAtom processIds;
}

int zvNextUniqueID() { return processIds.next(); }
