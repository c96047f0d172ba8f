// Everything zvParser exports.
#pragma once

#include <zvParser/command.h>
#include <zvParser/environment.h>
#include <zvParser/libinfo.h>
#include <zvParser/message.h>
#include <zvParser/packer.h>
#include <zvParser/packing.h>
#include <zvParser/preparser.h>
#include <zvParser/property.h>
