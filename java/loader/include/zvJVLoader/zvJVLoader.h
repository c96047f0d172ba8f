// Everything zvJVLoader exports.
#pragma once

#include <zvJVLoader/globalrefs.h>
#include <zvJVLoader/libinfo.h>
