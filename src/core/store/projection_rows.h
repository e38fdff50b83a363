#pragma once

// The record types live in the model library; this header keeps the store's
// older include path working.
#include "model/projection_rows.h"
