// The compiled part of Boost.Process v2, built once for the program.
#include <boost/process/v2/src.hpp>
