// ZVal.cpp - the refusal of the values' typed access.
#include <zhandles/ValueQueries.h>

#include <stdexcept>

void zhandles::detail::throwNotA(char const* message) { throw std::runtime_error(message); }
