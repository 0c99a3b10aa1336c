// Everything a stack source file needs: the framework's includes and the
// stack's shared headers. Define OXEL_ID before including it.
#pragma once

#include "oxel_includes.h"

#include "pn_def.h"
#include "pn_status.h"
#include "pn_types.h"

#include "pn_oal.h"
