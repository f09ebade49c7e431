#pragma once

// The one rich-text escape lives in util, so that the models below the
// widgets (a table's tooltip) use it too.
#include "util/RichText.h"
