#pragma once
// The one way into Asio and Beast. Boost 1.74's awaitable.hpp uses std::exchange
// without including <utility>, so it must come first. Only the listener includes
// this: the headers are slow to compile.

#include <utility>

// Boost 1.74 coroutine frames trip a false positive of g++ 12.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
