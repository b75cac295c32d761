// Boost.URL's compiled part, built into the demo: Debian ships the library as headers only
// (url.cpp is its one user).
#include <boost/url/src.hpp>
