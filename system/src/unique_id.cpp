// The process-wide id counter, made by the library's static initialisation
// and closed at process exit or unload.
#include "atoms.h"

namespace {
zvLongAtom processIds;
}

int zvNextUniqueID() { return processIds.next(); }
