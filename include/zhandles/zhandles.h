/// \file
/// The whole library: counted handles on engine strings and
/// tables, the by-value engine value, and the borrowed views of all three.
#pragma once

#include "ZendRefCounted.h"
#include "ZendString.h"
#include "ZendArray.h"
#include "ZVal.h"
#include "Borrowed.h"
