// Everything zvParser exports.
#pragma once

#include <zvParser/command.h>
#include <zvParser/libinfo.h>
#include <zvParser/preparser.h>
#include <zvParser/property.h>
