/// \file
/// The whole library: counted handles on engine strings and
/// tables, and the by-value engine value.
#pragma once

#include "ZendRefCounted.h"
#include "ZendString.h"
#include "ZendArray.h"
#include "ZVal.h"
