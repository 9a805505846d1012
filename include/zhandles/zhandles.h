/// \file
/// The whole library: counted handles on engine strings, tables and
/// objects, the by-value engine value, the borrowed views of all four, calls
/// and the walk over iterables.
///
/// The headers include one another only downward, in this order; each one
/// compiles alone. A class whose inline members need a class declared after it
/// has them in an `-inl` part that comes after that class: ZendArray's element
/// operations need the complete ZVal and the borrowed views, so they are in
/// ZendArray-inl.h, last. Include this header (or ZendArray-inl.h) to use the
/// tables' edits and lookups.
#pragma once

#include "version.h"
#include "ZendRefCounted.h"
#include "StringQueries.h"
#include "ZendString.h"
#include "BorrowedString.h"
#include "ValueQueries.h"
#include "ZendArray.h"
#include "ZVal.h"
#include "Borrowed.h"
#include "ZendArray-inl.h"
#include "ZendObject.h"
#include "Call.h"
#include "Iterable.h"
