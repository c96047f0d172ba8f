// Everything zvLogger exports.
#pragma once

#include <zvLogger/appender.h>
#include <zvLogger/event.h>
#include <zvLogger/filter.h>
#include <zvLogger/libinfo.h>
#include <zvLogger/logger.h>
