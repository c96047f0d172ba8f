// Everything zvSystem exports.
#pragma once

#include <zvSystem/atoms.h>
#include <zvSystem/channel.h>
#include <zvSystem/eventbus.h>
#include <zvSystem/libinfo.h>
#include <zvSystem/process.h>
#include <zvSystem/shared_mem.h>
#include <zvSystem/sync.h>
#include <zvSystem/thread.h>
